// The program on several threads against itself on one: on random trees of
// files, options and patterns, standard output, standard error and the exit
// status are the same byte for byte, and so is what the terminal shows at
// every pause of the pager. The run on one thread is the program started on
// one processor (its affinity mask), which makes it search on one thread.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

namespace zorafind::e2e {
namespace {

const std::vector<std::string> WORDS = {"money", "Money", "MONEY", "cash", "bank", "mo", "z"};

// taskset's arguments that keep a command on the first processor this
// process may use.
std::vector<std::string> on_one_processor() { return {"taskset", "-c", first_processor()}; }

bool several_processors() { return usable_processors() > 1; }

class generator {
public:
    explicit generator(unsigned seed) : rng_(seed) {}

    std::size_t below(std::size_t n) { return rng_() % n; }
    bool one_in(std::size_t n) { return below(n) == 0; }
    const std::string& word() { return WORDS[below(WORDS.size())]; }

    // A line of words and now and then a byte the terminal would not show.
    std::string line(std::size_t min_bytes = 0) {
        std::string text;
        do {
            if (!text.empty()) text += one_in(8) ? "\t" : " ";
            text += one_in(10) ? std::string(1, "\r\x01\xe9\x1b"[below(4)]) : word();
        } while (text.size() < min_bytes || !one_in(4));
        return text;
    }

    std::string lines(std::size_t bytes) {
        std::string text;
        while (text.size() < bytes) text += line() + "\n";
        return text;
    }

    // Empty, small, several blocks, a line longer than a block, or no line
    // break at the end.
    std::string content() {
        switch (below(6)) {
        case 0: return "";
        case 1: return lines(1 + below(200));
        case 2: return lines(40000 + below(60000));
        case 3: return lines(below(3000)) + line(20000 + below(30000)) + "\n" + lines(below(3000));
        case 4: return lines(below(500)) + line();
        default: return lines(below(8000));
        }
    }

    // Up to six options, each alone or in a group with the one before.
    std::vector<std::string> options(const std::string& letters) {
        std::vector<std::string> groups;
        for (char c : letters) {
            if (!one_in(4)) continue;
            if (!groups.empty() && one_in(2)) groups.back() += c;
            else groups.push_back(std::string("/") + c);
        }
        return groups;
    }

    std::string pattern() {
        if (one_in(20)) return "";
        std::string text = one_in(8) ? "absent" : word();
        if (one_in(4)) text += "\n" + word();
        return text;
    }

private:
    std::mt19937 rng_;
};

struct tree {
    temp_dir dir;
    std::vector<std::string> names;
};

// Files in the top folder and in sub/, some unreadable (for a run as a
// user other than root).
void fill(tree& t, generator& g) {
    const std::vector<std::string> names = {"a.txt", "b.c", "c.txt", "d.txt", "e.c", "f.txt", "g.txt",
                                            "h", "i.txt", "j.c", "sub/k.txt", "sub/l.c", "sub/m.txt"};
    for (const auto& name : names) {
        if (g.one_in(4)) continue;
        t.dir.write(name, g.content());
        if (g.one_in(10)) std::filesystem::permissions(t.dir.path() / name, std::filesystem::perms::none);
        t.names.push_back(name);
    }
    t.dir.make_dir("empty");
}

std::vector<std::string> specs(generator& g) {
    // The same folder under several names, read once.
    const std::vector<std::string> choices = {"*", "*.txt", "*.c", "sub/*", "a.txt", "sub/*.c", "*",
                                              "*.txt", "nope*", "empty/*", "./*.c", "sub/../sub/*.txt"};
    std::vector<std::string> chosen;
    do chosen.push_back(choices[g.below(choices.size())]);
    while (g.one_in(3));
    return chosen;
}

// The command that runs the program as another user when this runs as root (so
// that unreadable files are), after prefix.
std::vector<std::string> as_user(std::vector<std::string> prefix) {
    const std::vector<std::string> user = unprivileged_prefix();
    prefix.insert(prefix.end(), user.begin(), user.end());
    return prefix;
}

std::string quoted(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& w : words) {
        if (!text.empty()) text += ' ';
        text += shell_quote(w);
    }
    return text;
}

// One run with standard output into out_path (which may be one of the
// files searched).
program_outcome run_into_file(const std::vector<std::string>& prefix, const std::vector<std::string>& args,
                              const tree& t, const std::filesystem::path& out_path) {
    std::vector<std::string> argv = as_user(prefix);
    argv.push_back(program_path());
    argv.insert(argv.end(), args.begin(), args.end());
    const run_result r = run_command({"sh", "-c", "exec " + quoted(argv) + " > " + shell_quote(out_path.string())},
                                     t.dir.path().string());
    EXPECT_FALSE(r.timed_out);
    return {read_file_bytes(out_path), r.err, r.status};
}

std::string describe(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args) text += "[" + a + "] ";
    return text;
}

TEST(threads_differential, output_messages_and_status_match_one_thread) {
    if (!several_processors()) GTEST_SKIP() << "one processor: every run is on one thread";
    if (!can_run_unprivileged()) GTEST_SKIP() << "cannot run as another user";
    const auto one = on_one_processor();
    for (unsigned seed = 1; seed <= 60; ++seed) {
        generator g(seed);
        tree t;
        fill(t, g);
        temp_dir outside;
        for (int round = 0; round < 5; ++round) {
            std::vector<std::string> args = g.options("mcnshlb");
            args.push_back(g.pattern());
            for (const auto& s : specs(g)) args.push_back(s);
            // Standard output into a file among those searched, or elsewhere.
            const bool inside = g.one_in(3);
            const auto out_path = inside ? t.dir.path() / "out.txt" : outside.path() / "out.txt";
            const program_outcome single = run_into_file(one, args, t, out_path);
            const program_outcome several = run_into_file({}, args, t, out_path);
            ASSERT_EQ(several, single) << "seed " << seed << " round " << round << ": " << describe(args)
                                       << (inside ? "> out.txt" : "> elsewhere");
        }
    }
}

// Files as large as those that map, several at once: on several threads
// those searched among others are read, on one each is mapped, and the
// lines, offsets and counts are the same, also about lines longer than a
// block and a last line without its end.
TEST(threads_differential, large_files_searched_together_match_one_thread) {
    if (!several_processors()) GTEST_SKIP() << "one processor: every run is on one thread";
    if (!can_run_unprivileged()) GTEST_SKIP() << "cannot run as another user";
    constexpr std::size_t LARGE = 4 * 1024 * 1024;
    generator g(7);
    tree t;
    for (int i = 0; i < 8; ++i) {
        std::string text;
        // Mostly lines without a word, so that little is printed.
        while (text.size() < LARGE) {
            text += g.one_in(50) ? g.line(g.one_in(20) ? 30000 : 0) + "\n" : "";
            text += std::string(g.below(200), '.') + "\n";
        }
        if (i % 3 == 0) text += g.line();
        const std::string name = "big" + std::to_string(i) + ".txt";
        t.dir.write(name, text);
        t.names.push_back(name);
    }
    temp_dir outside;
    const auto out_path = outside.path() / "out.txt";
    const std::vector<std::vector<std::string>> cases = {
        {"/c", "money"}, {"/m", "money"}, {"/n", "cash"}, {"/m", "/n", "Money\nbank"}, {"/l", "z"}, {"/h", "/c", "mo\nz"}};
    for (std::vector<std::string> args : cases) {
        args.push_back("*");
        const program_outcome single = run_into_file(on_one_processor(), args, t, out_path);
        const program_outcome several = run_into_file({}, args, t, out_path);
        ASSERT_EQ(several, single) << describe(args);
    }
}

TEST(threads_differential, pager_pauses_match_one_thread) {
    if (!several_processors()) GTEST_SKIP() << "one processor: every run is on one thread";
    const auto one = on_one_processor();
    for (unsigned seed = 100; seed < 108; ++seed) {
        generator g(seed);
        tree t;
        for (const char* name : {"f0.txt", "f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt"})
            t.dir.write(name, g.lines(g.below(1200)));
        std::vector<std::string> args = g.options("mcnhl");
        args.push_back(g.word());
        args.push_back("*.txt");
        // Standard output on the terminal, or into a file while the console
        // shows the headers and the prompts.
        const bool to_file = g.one_in(2);
        const std::string into = to_file ? " > out.txt" : "";
        const std::string command = zorafind_command_line(args) + into;
        std::optional<std::filesystem::path> out_path;
        if (to_file) out_path = t.dir.path() / "out.txt";
        const auto single = pager_pauses_seen(quoted(one) + " " + command, t.dir.path().string(), out_path);
        const auto several = pager_pauses_seen(command, t.dir.path().string(), out_path);
        ASSERT_FALSE(single.empty());
        EXPECT_EQ(several.size(), single.size()) << "seed " << seed << ": " << describe(args) << into;
        for (std::size_t i = 0; i < std::min(several.size(), single.size()); ++i)
            EXPECT_EQ(several[i], single[i]) << "seed " << seed << ": " << describe(args) << into << ", pause " << i;
    }
}

}  // namespace
}  // namespace zorafind::e2e
