// One large file searched alone on several threads against the program
// kept on one processor (where it searches on one thread): standard output,
// standard error and the exit status are the same byte for byte, for
// counts, lists, the status alone, offsets and printed lines, with lines of
// every length around the block and of a megabyte; and what the terminal
// shows at every pause of the pager is the same.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

namespace zorafind::e2e {
namespace {

constexpr std::size_t BLOCK = 20480;  // the program's block

std::vector<std::string> on_one_processor() { return {"taskset", "-c", first_processor()}; }

// The shapes of the lines of a large file.
struct text_shape {
    const char* name;
    // Lines of about the block's length, or of half of it, where the cut
    // between what one pattern's lines may skip and what they may not lies,
    // come from this offset on (before it, lines are short enough).
    std::size_t long_from = SIZE_MAX;
    bool megabyte_lines = false;  // some of the long lines are a megabyte long
};

// Lines of words, "needle" and "Needle" among them, and now and then a
// long line as shape says; several megabytes, so that the file is mapped
// and cut into chunks.
std::string large_text(std::mt19937& rng, std::size_t size, const text_shape& shape) {
    const std::vector<std::string> words = {"needle", "Needle", "hay", "stack", "nee", "dle", "x", "\t"};
    std::string text;
    while (text.size() < size) {
        const unsigned kind = text.size() >= shape.long_from ? rng() % 2000 : 3 + rng() % 2000;
        std::size_t length = rng() % 80;
        if (kind == 0) length = BLOCK - 8 + rng() % 16;
        else if (kind == 1) length = BLOCK / 2 - 16 + rng() % 32;
        else if (kind == 2) length = shape.megabyte_lines ? (1u << 20) + rng() % 64 : BLOCK + rng() % BLOCK;
        else if (kind == 3) length = BLOCK / 2 - 64;
        std::string line;
        while (line.size() < length) line += words[rng() % words.size()] + " ";
        line.resize(length);
        if (rng() % 8 == 0) line.replace(rng() % (line.size() + 1), 0, "needle");
        text += line + "\n";
    }
    if (rng() % 2 == 0) text.pop_back();
    return text;
}

program_outcome run(const std::vector<std::string>& prefix, const std::vector<std::string>& args,
                    const temp_dir& dir) {
    std::string command = "exec ";
    for (const auto& word : prefix) command.append(shell_quote(word)).append(" ");
    command.append(zorafind_command_line(args)).append(" > out");
    const run_result r = run_command({"sh", "-c", command}, dir.path().string(), std::nullopt, 60s);
    EXPECT_FALSE(r.timed_out);
    return {dir.read("out"), r.err, r.status};
}

std::string describe(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args) text += "[" + a + "] ";
    return text;
}

// Each run of runs over a large file of each shape, on every processor
// against on one.
void expect_runs_match_one_thread(const std::vector<std::vector<std::string>>& runs, unsigned seed) {
    const text_shape shapes[] = {
        {"short lines", SIZE_MAX, false},
        {"long lines from 3 MiB on", 3u << 20, false},
        {"megabyte lines", 0, true},
    };
    std::mt19937 rng(seed);
    for (const text_shape& shape : shapes) {
        temp_dir dir;
        dir.write("big.txt", large_text(rng, (5u << 20) + rng() % (1u << 20), shape));
        for (std::vector<std::string> args : runs) {
            args.push_back("big.txt");
            const program_outcome single = run(on_one_processor(), args, dir);
            const program_outcome several = run({}, args, dir);
            ASSERT_EQ(several, single) << describe(args) << shape.name;
        }
    }
}

TEST(huge_file, output_messages_and_status_match_one_thread) {
    if (usable_processors() < 2) GTEST_SKIP() << "one processor: every run is on one thread";
    // Counts of one and of several patterns, the status alone and the list
    // (found and not), offsets, printed lines with and without the name,
    // exact and folding, rare and common.
    expect_runs_match_one_thread(
        {
            {"/c", "needle"},  {"/m", "/c", "Needle"}, {"/c", "needle\nhay\nstack"}, {"/c", "x"},
            {"/s", "needle"},  {"/s", "absent"},        {"/l", "NEEDLE"},             {"/l", "absent"},
            {"/n", "needle"},  {"needle"},               {"/m", "/h", "/n", "Needle"}, {"/m", "/b", "hay"},
            {"/n", "absent"},
        },
        21);
}

// Several patterns' lines: their occurrences are found ahead on threads,
// the blocks walked on one; few and many patterns, with offsets.
TEST(huge_file, several_patterns_lines_match_one_thread) {
    if (usable_processors() < 2) GTEST_SKIP() << "one processor: every run is on one thread";
    expect_runs_match_one_thread(
        {{"/m", "needle\nstack"}, {"/n", "needle\nhay\nx"}, {"/m", "/h", "/b", "nee\ndle\nhay\nstack\nx\nNeedle\n\t"}},
        22);
}

// A few dozen matching lines spread over the chunks, on the terminal or
// into a file while the console shows the header and the prompts.
TEST(huge_file, pager_pauses_match_one_thread) {
    if (usable_processors() < 2) GTEST_SKIP() << "one processor: every run is on one thread";
    temp_dir dir;
    std::mt19937 rng(22);
    std::string text;
    const std::string hay = std::string(70, 'h') + "\n";
    for (int i = 0; text.size() < (7u << 20); ++i) {
        if (rng() % 3000 == 0) text.append("the needle ").append(std::to_string(i)).append("\n");
        else text += hay;
    }
    dir.write("big.txt", text);
    for (const bool to_file : {false, true})
        for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"/n"}, {"/c"}, {"/l"}}) {
            std::vector<std::string> args = options;
            args.push_back("needle");
            args.push_back("big.txt");
            const std::string command = zorafind_command_line(args) + (to_file ? " > out" : "");
            std::string one;
            for (const auto& word : on_one_processor()) one.append(shell_quote(word)).append(" ");
            std::optional<std::filesystem::path> out_path;
            if (to_file) out_path = dir.path() / "out";
            const auto single = pager_pauses_seen(one + command, dir.path().string(), out_path);
            const auto several = pager_pauses_seen(command, dir.path().string(), out_path);
            ASSERT_FALSE(single.empty());
            EXPECT_EQ(several, single) << describe(args) << (to_file ? "> out" : "");
        }
}

// The output of chunks searched ahead of their turn is held to a budget:
// with standard output a pipe nobody reads, the program holds no more than
// the budget of its most threads (16 × 2 MiB) and some, far from the 100 MB
// or so the events of every line of the file take. A slow machine only
// leaves it further behind, holding less.
TEST(huge_file, output_held_for_its_turn_stays_within_a_budget) {
#if defined(ZORAFIND_ADDRESS_SANITIZED) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own memory counts as the program's";
#endif
    if (usable_processors() < 2) GTEST_SKIP() << "one processor: every run is on one thread";
    temp_dir dir;
    std::string text;
    for (int i = 0; text.size() < (40u << 20); ++i) text += "needle\n";
    dir.write("big.txt", text);
    const std::string script =
        "mkfifo fifo && { " + zorafind_command_line({"/m", "needle", "big.txt"}) +
        " > fifo & } && exec 3< fifo && pid=$! && sleep 2 && grep RssAnon /proc/$pid/status && "
        "cat <&3 > /dev/null && wait $pid";
    const run_result r = run_command({"sh", "-c", script}, dir.path().string(), std::nullopt, 60s);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t at = r.out.find("RssAnon:");
    ASSERT_NE(at, std::string::npos) << r.out;
    const long kib = std::stol(r.out.substr(at + 8));
    EXPECT_LT(kib, 64 * 1024) << "resident anonymous memory while the output waits";
}

}  // namespace
}  // namespace zorafind::e2e
