// One large file searched in chunks while memory runs out on the threads
// that search them (the library failing_allocations, preloaded, fails
// every allocation there once the first output is written, when the
// first chunk was searched whole): the run ends with "Zorafind: out of
// memory" once and status 2, after whole lines of what the program kept
// on one processor prints, the first chunk's among them, in their order,
// and not all of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace zorafind::e2e {
namespace {

// Lines numbered from 0, three of every four holding "needle": 16 MiB.
std::string lines_with_needles() {
    std::string text;
    for (int i = 0; text.size() < (16u << 20); ++i)
        text.append(i % 4 == 0 ? "hay " : "needle ").append(std::to_string(i)).append(" stack\n");
    return text;
}

// The size of a program's output and its last bytes, for failure messages.
std::string ending(const std::string& out) {
    const std::size_t shown = std::min<std::size_t>(out.size(), 200);
    return std::to_string(out.size()) + " bytes, ending:\n" + out.substr(out.size() - shown);
}

// How a case takes the program's standard output.
const std::string INTO_FILE = " > out";
const std::string THROUGH_PIPE = " | cat > out";

// sh -c "prefix... zorafind args redirection" in dir: its output (taken
// from the file out), messages and status, under the time limit.
program_outcome run(const std::vector<std::string>& prefix, const std::vector<std::string>& args,
                    const std::string& redirection, const temp_dir& dir) {
    std::string command;
    for (const auto& word : prefix) command.append(shell_quote(word)).append(" ");
    // set -o pipefail is not in dash: the program's status is taken before
    // cat's, and none is left of the run before.
    command = "rm -f status; { " + command + zorafind_command_line(args) + "; echo $? > status; }" + redirection;
    const run_result r = run_command({"sh", "-c", command}, dir.path().string(), std::nullopt, 60s);
    EXPECT_FALSE(r.timed_out) << command;
    const std::string status = dir.read("status");
    return {dir.read("out"), r.err, status.empty() ? -1 : std::stoi(status)};
}

TEST(chunk_out_of_memory, ends_after_the_chunks_before_the_failed_one) {
#if defined(ZORAFIND_ADDRESS_SANITIZED) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer takes malloc and operator new itself, and runs with no other malloc preloaded";
#endif
    // On two processors, where the file is searched in chunks on two
    // threads, the output they may hold ahead of its turn (two budgets)
    // is a small part of what the file prints: once the first of it is
    // written, the threads still search, and allocate.
    if (usable_processors() < 2) GTEST_SKIP() << "one processor: the file is not searched in chunks";
    temp_dir dir;
    dir.write("big.txt", lines_with_needles());
    const std::vector<std::string> failing = {"taskset", "-c", first_processors(2), "env",
                                              "LD_PRELOAD=" FAILING_ALLOCATIONS_LIBRARY};
    const std::vector<std::string> one_thread = {"taskset", "-c", first_processor()};
    struct case_ {
        std::vector<std::string> args;
        std::string redirection;
    };
    const case_ cases[] = {
        {{"needle", "big.txt"}, INTO_FILE},
        {{"/n", "needle", "big.txt"}, THROUGH_PIPE},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(zorafind_command_line(c.args) + c.redirection);
        const program_outcome whole = run(one_thread, c.args, c.redirection, dir);
        ASSERT_EQ(whole.status, 0) << whole;
        const program_outcome failed = run(failing, c.args, c.redirection, dir);
        EXPECT_EQ(failed.status, 2) << failed;
        EXPECT_EQ(failed.err, "Zorafind: out of memory\n");
        // The first chunk's lines at least: they were written before anything
        // failed.
        EXPECT_NE(failed.out.find("needle"), std::string::npos) << failed;
        EXPECT_LT(failed.out.size(), whole.out.size()) << failed;
        EXPECT_TRUE(whole.out.starts_with(failed.out)) << ending(failed.out);
        EXPECT_TRUE(failed.out.ends_with("\n")) << ending(failed.out);
    }
}

}  // namespace
}  // namespace zorafind::e2e
