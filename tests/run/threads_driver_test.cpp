// The driver in process on several threads against itself on one: on random
// files in memory (some that cannot be opened or read, one that is standard
// output, directories that fail part way), options, patterns and
// specifications, with and without a console, everything the fake terminal
// logs (standard output, standard error, console text, keys and erasures, in
// order), what was opened (up to a specification that names nothing) and the
// exit status are the same. Under ThreadSanitizer this is also the stress run of
// the driver's threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "output/fake_device.h"
#include "pattern/together_search.h"
#include "run/driver.h"
#include "run/fake_files.h"

namespace zorafind {
namespace {

using strings = std::vector<std::string>;

const strings WORDS = {"money", "Money", "MONEY", "cash", "mo", "z"};

class generator {
public:
    explicit generator(unsigned seed) : rng_(seed) {}
    std::size_t below(std::size_t n) { return rng_() % n; }
    bool one_in(std::size_t n) { return below(n) == 0; }
    const std::string& word() { return WORDS[below(WORDS.size())]; }

    std::string text(std::size_t bytes) {
        std::string t;
        while (t.size() < bytes) {
            t += one_in(12) ? std::string(1, "\r\x01\xe9"[below(3)]) : word();
            t += one_in(3) ? "\n" : " ";
        }
        return t;
    }

    // Empty, small, several blocks, a line longer than a block, or no line
    // break at the end.
    std::string content() {
        switch (below(6)) {
        case 0: return "";
        case 1: return text(40000 + below(40000));
        case 2: return text(below(2000)) + std::string(25000, 'x') + word() + "\n" + text(below(200));
        case 3: return text(below(300)) + "last " + word();
        default: return text(below(3000));
        }
    }

    fake_file file(const std::string& path) {
        fake_file f{path, content()};
        if (one_in(15)) f.open_errno = EACCES;
        else if (one_in(15)) f.read_errno = EIO;
        else if (one_in(20)) f.is_standard_output = true;
        return f;
    }

private:
    std::mt19937 rng_;
};

struct run_outcome {
    int status = -1;
    std::string log;
    strings opened;
    bool operator==(const run_outcome&) const = default;
};

// The terminal a run sees.
struct terminal_case {
    bool console = false;  // a console and keyboard
    int rows = 25;
    int columns = 80;
    bool stdout_is_terminal = false;  // the pager counts the rows lines wrap to
    int typed_ahead = 0;
};

run_outcome run(const strings& args, fake_files files, int threads, const terminal_case& terminal,
                std::size_t budget = file_pool<int>::BUDGET) {
    fake_device device;
    device.present = terminal.console;
    device.typed_ahead = terminal.typed_ahead;
    run_environment environment{files, device, [](int) {}, terminal.rows, terminal.stdout_is_terminal};
    environment.terminal_columns = terminal.columns;
    environment.search_threads = threads;
    environment.output_budget = budget;
    strings line = {"zorafind"};
    line.insert(line.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : line) argv.push_back(arg.data());
    argv.push_back(nullptr);
    run_outcome r;
    r.status = run_zorafind(static_cast<int>(line.size()), argv.data(), environment);
    r.log = device.log;
    r.opened = files.opened;
    // Threads open files in their own order: which files, not when.
    std::sort(r.opened.begin(), r.opened.end());
    return r;
}

std::string described(const strings& args) {
    std::string text;
    for (const auto& a : args) text += "[" + a + "] ";
    return text;
}

// A random run: its files, arguments and terminal.
struct random_run {
    fake_files files;
    strings args;
    terminal_case terminal;
};

// Specifications with wildcards (listed on the main thread, some with a
// directory that fails part way), and of one name each, as a shell's
// expansion gives them (expanded where they are searched): one names a
// file, one nothing, one a directory.
const strings LISTED_SPECS = {"*.txt", "*.c", "d/*", "none*"};
const strings NAMED_SPECS = {"one.txt", "two.txt", "gone.txt", "sub"};

random_run random_run_of(unsigned seed) {
    generator g(seed);
    random_run r;
    for (const auto& spec : LISTED_SPECS) {
        const std::size_t count = spec == "none*" ? 0 : g.below(30);
        const std::string stem = spec.substr(0, spec.find('*'));
        for (std::size_t i = 0; i < count; ++i) r.files.specs[spec].push_back(g.file(stem + std::to_string(i) + ".f"));
        if (g.one_in(6)) r.files.directory_errors[spec] = g.one_in(2) ? EACCES : EIO;
    }
    for (const char* spec : {"one.txt", "two.txt"}) r.files.specs[spec].push_back(g.file(spec));
    r.files.kinds["sub"] = platform::name_kind::directory;
    for (const char* option : {"/m", "/c", "/n", "/h", "/l", "/b", "/s"})
        if (g.one_in(5)) r.args.push_back(option);
    r.args.push_back(g.one_in(6) ? g.word() + "\n" + g.word() : g.word());
    // Mostly runs of names, which end at the first that names nothing.
    for (std::size_t count = 1 + g.below(12); count > 0; --count) {
        const bool named = !g.one_in(4);
        const strings& specs = named ? NAMED_SPECS : LISTED_SPECS;
        r.args.push_back(specs[named && !g.one_in(8) ? g.below(2) : g.below(specs.size())]);
    }
    r.terminal.console = g.one_in(2);
    r.terminal.rows = 3 + static_cast<int>(g.below(30));
    r.terminal.columns = 10 + static_cast<int>(g.below(80));
    r.terminal.stdout_is_terminal = r.terminal.console && g.one_in(2);
    r.terminal.typed_ahead = static_cast<int>(g.below(3));
    return r;
}

bool ended_at_unmatched(const run_outcome& outcome) {
    return outcome.log.find("No files matching") != std::string::npos;
}

// Every file one thread opens is opened on several; past a specification
// that names nothing, where one thread stops, workers may open more.
void expect_opened_as_one_thread(const run_outcome& several, const run_outcome& single, const std::string& what) {
    if (!ended_at_unmatched(single)) {
        ASSERT_EQ(several.opened, single.opened) << what;
        return;
    }
    ASSERT_TRUE(std::includes(several.opened.begin(), several.opened.end(), single.opened.begin(),
                              single.opened.end()))
        << what;
}

TEST(threads_driver, output_and_status_match_one_thread) {
    for (unsigned seed = 1; seed <= 150; ++seed) {
        const random_run r = random_run_of(seed);
        const run_outcome single = run(r.args, r.files, 1, r.terminal);
        const run_outcome several = run(r.args, r.files, 8, r.terminal);
        ASSERT_EQ(several.status, single.status) << "seed " << seed << ": " << described(r.args);
        ASSERT_EQ(several.log, single.log) << "seed " << seed << ": " << described(r.args);
        expect_opened_as_one_thread(several, single, "seed " + std::to_string(seed) + ": " + described(r.args));
    }
}

// The random runs meet what they are there to compare: directory errors
// (whose messages have their place among the files' output), runs that end
// at a specification that names nothing, and the line after it for a
// directory.
TEST(threads_driver, random_runs_meet_every_kind_of_message) {
    std::size_t directory_errors = 0, unmatched = 0, directories = 0;
    for (unsigned seed = 1; seed <= 150; ++seed) {
        const random_run r = random_run_of(seed);
        const std::string log = run(r.args, r.files, 1, r.terminal).log;
        directory_errors += log.find("cannot read directory") != std::string::npos;
        unmatched += log.find("No files matching") != std::string::npos;
        directories += log.find("is a directory") != std::string::npos;
    }
    EXPECT_GE(directory_errors, 10u);
    EXPECT_GE(unmatched, 20u);
    EXPECT_GE(directories, 5u);
}

// A file whose search runs out of memory on a worker ends the run in its
// turn: what one thread prints up to the point where that file's message
// would go, then "Zorafind: out of memory", status 2. The one thread's run
// to compare with meets a failure to open the file there instead.
TEST(threads_driver, out_of_memory_on_a_worker_ends_the_run_in_its_turn) {
    int ended_by_it = 0;
    for (unsigned seed = 1; seed <= 150; ++seed) {
        random_run r = random_run_of(seed);
        // Runs on this thread would let the exception out.
        const auto pattern =
            std::find_if(r.args.begin(), r.args.end(), [](const std::string& a) { return a[0] != '/'; });
        const bool status_only = std::find(r.args.begin(), pattern, "/s") != pattern;
        if (status_only || r.args.end() - pattern < 3) continue;
        std::vector<fake_file*> files;
        for (auto& [spec, named] : r.files.specs)
            for (fake_file& f : named) files.push_back(&f);
        fake_file& failing = *files[generator(seed).below(files.size())];
        failing.open_errno = ENOMEM;
        failing.read_errno = 0;
        failing.is_standard_output = false;
        const run_outcome single = run(r.args, r.files, 1, r.terminal);
        failing.open_runs_out_of_memory = true;
        const run_outcome several = run(r.args, r.files, 8, r.terminal);
        const std::string what = "seed " + std::to_string(seed) + ": " + described(r.args) + failing.path;
        const std::size_t at = single.log.find("[e:Zorafind: cannot open " + failing.path + ":");
        if (at == std::string::npos) {
            ASSERT_EQ(several.log, single.log) << what;
            ASSERT_EQ(several.status, single.status) << what;
            continue;
        }
        ++ended_by_it;
        ASSERT_EQ(several.log, single.log.substr(0, at) + "[e:Zorafind: out of memory\n]") << what;
        ASSERT_EQ(several.status, 2) << what;
    }
    EXPECT_GE(ended_by_it, 20);
}

// With budgets smaller than most files' output, threads wait for their
// turn and give up most files they searched ahead, which are searched again
// in their turn: the output is still that of one thread, and every file one
// thread opens is opened, some of them twice.
TEST(threads_driver, tiny_budgets_change_nothing_printed) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        const random_run r = random_run_of(seed);
        run_outcome single = run(r.args, r.files, 1, r.terminal);
        run_outcome several = run(r.args, r.files, 8, r.terminal, 300);
        ASSERT_EQ(several.status, single.status) << "seed " << seed << ": " << described(r.args);
        ASSERT_EQ(several.log, single.log) << "seed " << seed << ": " << described(r.args);
        for (run_outcome* outcome : {&single, &several})
            outcome->opened.erase(std::unique(outcome->opened.begin(), outcome->opened.end()), outcome->opened.end());
        expect_opened_as_one_thread(several, single, "seed " + std::to_string(seed) + ": " + described(r.args));
    }
}

// The patterns are compiled once per run, whatever the number of files and
// threads: many files, a few patterns (the nibble filter) and many (the
// literal set), on one thread and on eight, print the same.
TEST(threads_driver, compiles_the_patterns_once_per_run) {
    for (const std::string search : {"money\ncash", "money\nMoney\nMONEY\ncash\nmo\nz\nash"}) {
        for (const char* option : {"/m", "/c"}) {
            generator g(7);
            fake_files files;
            for (int i = 0; i < 60; ++i) files.specs["*.txt"].push_back(g.file(std::to_string(i) + ".txt"));
            const strings args = {option, search, "*.txt"};
            const long before = together_plan::compilations();
            const run_outcome single = run(args, files, 1, {});
            EXPECT_EQ(together_plan::compilations(), before + 1) << described(args);
            const run_outcome several = run(args, files, 8, {});
            EXPECT_EQ(together_plan::compilations(), before + 2) << described(args);
            EXPECT_EQ(several.log, single.log) << described(args);
            EXPECT_EQ(several.status, single.status) << described(args);
        }
    }
}

}  // namespace
}  // namespace zorafind
