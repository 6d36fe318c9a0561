// A large file is mapped, its pages set up by threads of their own, and one
// pattern's lines are first searched without exact stops: the program must
// print the same as when it reads the same bytes as standard input, which it
// reads in order, in full blocks, with exact stops. (From a pipe the blocks
// are what its reads return, which depends on how fast its writer is.)

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace zorafind::e2e {
namespace {

// About 6 MiB of short lines of words, some of them "needle" and "Needle";
// with long_line_at, one line of 30 000 bytes there (in MiB from the start).
std::string large_text(std::mt19937& rng, int long_line_at) {
    const std::vector<std::string> words = {"needle", "Needle", "hay", "stack", "nee", "dle", "x"};
    std::string text;
    while (text.size() < (6u << 20)) {
        if (long_line_at >= 0 && text.size() >= (static_cast<std::size_t>(long_line_at) << 20)) {
            text += std::string(15000, 'y') + "needle" + std::string(15000, 'z') + "\n";
            long_line_at = -1;
        }
        for (std::size_t n = rng() % 12; n > 0; --n) text += words[rng() % words.size()] + " ";
        text += "\n";
    }
    return text;
}

TEST(large_file, prints_what_the_same_bytes_as_standard_input_print) {
    std::mt19937 rng(5);
    const std::vector<std::vector<std::string>> option_sets = {
        {"/h", "/m", "needle"}, {"/h", "/n", "needle"}, {"/h", "/m", "/c", "needle"},
        {"/h", "/m", "needle\nstack"}, {"/h", "/l", "needle"},
    };
    for (const int long_line_at : {-1, 0, 3}) {
        temp_dir dir;
        const std::string text = large_text(rng, long_line_at);
        const auto path = dir.write("big.txt", text);
        for (auto args : option_sets) {
            std::vector<std::string> from_file = args;
            from_file.push_back(path.string());
            args.push_back("-");
            const run_result file = run_zorafind(from_file);
            const run_result input =
                run_command({"sh", "-c", zorafind_command_line(args) + " < " + shell_quote(path.string())});
            ASSERT_FALSE(file.timed_out || input.timed_out);
            EXPECT_EQ(file.status, input.status) << args[2] << ", long line at " << long_line_at;
            EXPECT_EQ(file.err, input.err) << args[2] << ", long line at " << long_line_at;
            if (args[1] == "/l") continue;  // the names differ
            EXPECT_TRUE(file.out == input.out) << args[1] << " " << args[2] << ", long line at " << long_line_at
                                               << ": " << file.out.size() << " bytes from the file, "
                                               << input.out.size() << " from standard input";
        }
    }
}

// Under a limit on the address space that leaves no room for the mapping,
// or for the threads that set up its pages, the search reads the file.
TEST(large_file, is_searched_whole_when_it_cannot_be_mapped) {
#ifdef ZORAFIND_ADDRESS_SANITIZED
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limits";
#endif
    std::mt19937 rng(6);
    temp_dir dir;
    const auto path = dir.write("big.txt", large_text(rng, 2));
    const std::string search = zorafind_command_line({"/h", "/m", "needle", path.string()});
    const run_result free = run_command({"sh", "-c", search});
    ASSERT_EQ(free.status, 0);
    for (const char* limit : {"20000", "30000", "45000"}) {
        const run_result limited = run_command({"sh", "-c", std::string("ulimit -v ") + limit + " && " + search});
        EXPECT_EQ(limited.status, 0) << "ulimit -v " << limit << ": " << limited.err;
        EXPECT_TRUE(limited.out == free.out) << "ulimit -v " << limit;
    }
}

// A file that shrinks while it is searched (the program waits meanwhile on
// the full pipe of its output) ends where it ends now, as if a read had
// returned less: no bus error, and what is printed is what the file now
// holds prints through a pipe.
TEST(large_file, that_shrinks_while_searched_ends_where_it_ends_now) {
    temp_dir dir;
    std::string text;
    for (int i = 0; text.size() < (8u << 20); ++i) text += "line " + std::to_string(i) + "\n";
    const auto path = dir.write("big.txt", text);
    const auto out = dir.path() / "out";
    const std::string search = zorafind_command_line({"/h", "/m", "line", path.string()});
    // dd takes the first 64 KiB exactly; until cat takes the rest, the
    // program is at most a pipe and a buffer further on in its output.
    const auto status = dir.path() / "status";
    const run_result shrunk = run_command(
        {"sh", "-c",
         "{ " + search + "; echo $? > " + shell_quote(status.string()) + "; } | " +
             "{ dd bs=65536 count=1 iflag=fullblock status=none && truncate -s 3000007 " +
             shell_quote(path.string()) + " && cat; } > " + shell_quote(out.string())});
    ASSERT_FALSE(shrunk.timed_out);
    ASSERT_EQ(std::filesystem::file_size(path), 3000007u);
    const run_result now = run_command(
        {"sh", "-c", "cat " + shell_quote(path.string()) + " | " +
                         zorafind_command_line({"/h", "/m", "line", "-"})});
    const std::string printed = read_file_bytes(out);
    EXPECT_TRUE(printed == now.out) << printed.size() << " bytes printed, " << now.out.size()
                                    << " from the file as it is now";
    EXPECT_EQ(shrunk.err, "");
    EXPECT_EQ(read_file_bytes(status), "0\n");  // not 135, a bus error
}

// Large files cut short or rewritten while their search waits on the full
// pipe of its output: what is printed is the output of the files as they
// were, up to some line (the last perhaps cut where the file ends now), with
// not one byte the files did not have (the bytes of a mapped file that went
// read as zeros). The second file is searched ahead while the first one's
// output waits.
TEST(large_file, cut_short_or_rewritten_while_its_output_waits_prints_only_lines_it_had) {
    temp_dir dir;
    std::string text;
    for (int i = 0; text.size() < (6u << 20); ++i) text += "line " + std::to_string(i) + " of many\n";
    std::string other = text;
    for (std::size_t at = other.find("line"); at != std::string::npos; at = other.find("line", at))
        other[at + 2] = 'm';  // "lime", of the same size, which does not match
    const auto first = dir.write("a.txt", text);
    const auto second = dir.write("b.txt", text);
    dir.write("other", other);
    const std::string search = zorafind_command_line({"/h", "/m", "line", (dir.path() / "*.txt").string()});
    // The output of one file as it was.
    const run_result whole = run_zorafind({"/h", "/m", "line", first.string()});
    ASSERT_EQ(whole.status, 0);
    const std::string other_path = shell_quote((dir.path() / "other").string());
    struct change {
        const char* what;
        bool of_first;
        std::string command;  // run with the file's name as $1
    };
    const change changes[] = {
        {"first cut to nothing", true, "truncate -s 0 \"$1\""},
        {"first cut short", true, "truncate -s 100003 \"$1\""},
        {"first rewritten", true, "truncate -s 0 \"$1\" && cat " + other_path + " > \"$1\""},
        {"second cut short", false, "truncate -s 100003 \"$1\""},
        {"second rewritten", false, "truncate -s 0 \"$1\" && cat " + other_path + " > \"$1\""},
    };
    const auto out = dir.path() / "out";
    const auto status = dir.path() / "status";
    for (int round = 0; round < 3; ++round) {
        for (const change& c : changes) {
            dir.write("a.txt", text);
            dir.write("b.txt", text);
            // dd takes the first 64 KiB exactly; until cat takes the rest, the
            // program waits on its output.
            const run_result changed = run_command(
                {"sh", "-c",
                 "{ " + search + "; echo $? > " + shell_quote(status.string()) + "; } | " +
                     "{ dd bs=65536 count=1 iflag=fullblock status=none && sh -c " + shell_quote(c.command) +
                     " sh " + shell_quote((c.of_first ? first : second).string()) + " && cat; } > " +
                     shell_quote(out.string())});
            ASSERT_FALSE(changed.timed_out) << c.what;
            const std::string printed = read_file_bytes(out);
            const std::string what = std::string(c.what) + ", round " + std::to_string(round);
            EXPECT_EQ(printed.find('\0'), std::string::npos) << what;
            // The changed file's output as far as it got; the other's whole.
            ASSERT_GE(printed.size(), c.of_first ? whole.out.size() : 65536u) << what;
            const std::string changed_part = c.of_first ? printed.substr(0, printed.size() - whole.out.size())
                                                        : printed.substr(whole.out.size());
            EXPECT_TRUE(c.of_first ? printed.ends_with(whole.out) : printed.starts_with(whole.out)) << what;
            // Its last line may end where the file ends now.
            ASSERT_TRUE(changed_part.empty() || changed_part.back() == '\n') << what;
            EXPECT_TRUE(whole.out.starts_with(std::string_view(changed_part).substr(0, changed_part.size() - 1)))
                << what << ": " << changed_part.size() << " bytes printed of the file, not the start of its "
                << whole.out.size();
            EXPECT_EQ(changed.err, "") << what;
            EXPECT_EQ(read_file_bytes(status), "0\n") << what;
        }
    }
}

}  // namespace
}  // namespace zorafind::e2e
