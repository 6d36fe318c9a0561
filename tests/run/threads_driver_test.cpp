// The driver in process on several threads against itself on one: on random
// files in memory (some that cannot be opened or read, one that is standard
// output), options, patterns and specifications, with and without a console,
// everything the fake terminal logs (standard output, standard error,
// console text, keys and erasures, in order), what was opened and the exit
// status are the same. Under ThreadSanitizer this is also the stress run of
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

random_run random_run_of(unsigned seed) {
    generator g(seed);
    random_run r;
    const std::vector<std::string> spec_names = {"*.txt", "*.c", "d/*", "one.txt", "none*"};
    for (const auto& spec : spec_names) {
        if (spec == "none*") continue;
        const std::size_t count = spec == "one.txt" ? 1 : g.below(30);
        for (std::size_t i = 0; i < count; ++i)
            r.files.specs[spec].push_back(g.file(spec.substr(0, spec.find('*')) + std::to_string(i) + ".f"));
    }
    for (const char* option : {"/m", "/c", "/n", "/h", "/l", "/b", "/s"})
        if (g.one_in(5)) r.args.push_back(option);
    r.args.push_back(g.one_in(6) ? g.word() + "\n" + g.word() : g.word());
    do r.args.push_back(spec_names[g.below(spec_names.size())]);
    while (g.one_in(3));
    r.terminal.console = g.one_in(2);
    r.terminal.rows = 3 + static_cast<int>(g.below(30));
    r.terminal.columns = 10 + static_cast<int>(g.below(80));
    r.terminal.stdout_is_terminal = r.terminal.console && g.one_in(2);
    r.terminal.typed_ahead = static_cast<int>(g.below(3));
    return r;
}

TEST(threads_driver, output_and_status_match_one_thread) {
    for (unsigned seed = 1; seed <= 150; ++seed) {
        const random_run r = random_run_of(seed);
        const run_outcome single = run(r.args, r.files, 1, r.terminal);
        const run_outcome several = run(r.args, r.files, 8, r.terminal);
        ASSERT_EQ(several.status, single.status) << "seed " << seed << ": " << described(r.args);
        ASSERT_EQ(several.log, single.log) << "seed " << seed << ": " << described(r.args);
        ASSERT_EQ(several.opened, single.opened) << "seed " << seed << ": " << described(r.args);
    }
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
        ASSERT_EQ(several.opened, single.opened) << "seed " << seed << ": " << described(r.args);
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
