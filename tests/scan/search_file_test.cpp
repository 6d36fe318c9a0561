/*
 * Checks search_file against simple line and count searches on random data, and against worked
 * cases for long lines, report order, early stops, mapping, read errors and empty input. Most
 * tests go through one helper that builds the patterns, scanner, sink and buffer anew, runs a
 * single scan and returns the recorded lines with the outcome. The random tests use fixed seeds,
 * so a failing round comes back on the next run. The last test calls carry_partial_line directly
 * and follows the resume positions as the bytes move.
 */
#include "scan/search_file.h"

#include "scan/search_limits.h"
#include "scan_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace zorafind {
namespace {

// Holds what a match prints and leaves out the block it came in, so the expected values need not
// know where blocks fall.
struct reported {
    std::size_t pattern;       // slot of the pattern
    std::int64_t match_start;  // file offset of the match's first byte
    std::int64_t line_start;   // file offset of the printed text's first byte
    std::string text;          // the printed bytes
    bool operator==(const reported&) const = default;
};

// Lets the test library print a readable line when an expectation on these values fails.
std::ostream& operator<<(std::ostream& os, const reported& r) {
    return os << "{pattern " << r.pattern << " match " << r.match_start << " line "
              << r.line_start << " text '" << r.text << "'}";
}

struct scan_run {
    std::vector<reported> lines;
    std::int64_t count = 0;
    scan_outcome outcome;
    int reads = 0;
};

// With source given, data is not scanned and the caller can look at the source's counters
// afterwards. counting replaces whatever mode says, so the sink and the scanner agree on it.
scan_run scan(const std::string& data, std::vector<bm_pattern> patterns, std::size_t block,
              bool counting = false, scan_mode mode = {}, memory_source* source = nullptr) {
    memory_source own(data);
    memory_source& src = source ? *source : own;
    const pattern_set set(std::move(patterns));
    pattern_scanner scanner(set);
    recording_sink sink(scanner.patterns(), counting);
    std::vector<unsigned char> buffer(block);
    scan_run run;
    mode.counting = counting;
    run.outcome = search_file(scanner, src, sink, mode, buffer);
    for (const auto& m : sink.matches) run.lines.push_back({m.slot, m.match_start, m.line_start, m.text});
    run.count = static_cast<std::int64_t>(sink.matches.size());
    // The source counts its reads from its construction, so this is the number for one scan only
    // if the source is new.
    run.reads = src.reads;
    return run;
}

// The caller must make sure that needle.size() bytes follow at. Both sides are folded, so the
// needle may be given in either case.
bool same_folded(const std::string& text, std::size_t at, const std::string& needle, bool fold) {
    for (std::size_t k = 0; k < needle.size(); ++k)
        if (fold_byte(static_cast<unsigned char>(text[at + k]), fold) !=
            fold_byte(static_cast<unsigned char>(needle[k]), fold))
            return false;
    return true;
}

// Each line holding the needle, once, at its first occurrence, in file order.
std::vector<reported> naive_lines(const std::string& data, const std::string& needle, bool fold) {
    std::vector<reported> out;
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find('\n', start);
        // The newline belongs to its line. A last line without one runs to the end of the data,
        // and data ending in a newline has no empty line after it.
        const std::size_t stop = end == std::string::npos ? data.size() : end + 1;
        const std::string line = data.substr(start, stop - start);
        // Adding to i rather than subtracting from line.size() keeps the unsigned arithmetic from
        // wrapping when the line is shorter than the needle.
        for (std::size_t i = 0; i + needle.size() <= line.size(); ++i) {
            if (same_folded(line, i, needle, fold)) {
                out.push_back({0, static_cast<std::int64_t>(start + i), static_cast<std::int64_t>(start), line});
                // One report per line: for the needle b, the line abb is listed once, with its
                // match at offset 1 of the line.
                break;
            }
        }
        start = stop;
    }
    return out;
}

// Non-overlapping occurrences, left to right.
std::int64_t naive_count(const std::string& data, const std::string& needle, bool fold) {
    std::int64_t n = 0;
    for (std::size_t i = 0; i + needle.size() <= data.size();) {
        if (same_folded(data, i, needle, fold)) {
            ++n;
            // Steps over the whole match, as the counting sink does by resuming just past it, so
            // aaaa holds aa twice, not three times. An empty needle would stay here for ever;
            // random_word gives at least one byte.
            i += needle.size();
        } else {
            ++i;
        }
    }
    return n;
}

std::string random_file(std::mt19937& rng, std::size_t lines, std::size_t max_line,
                        const std::string& alphabet, bool final_newline) {
    std::string data;
    for (std::size_t l = 0; l < lines; ++l) {
        // The length is at most max_line - 1, so a line with its newline takes at most max_line
        // bytes. max_line must not be 0.
        const std::size_t len = rng() % max_line;  // bytes before the newline
        for (std::size_t i = 0; i < len; ++i) data += alphabet[rng() % alphabet.size()];
        data += '\n';
    }
    // When the last line is empty, dropping its newline leaves data that still ends in the newline
    // of the line before.
    if (!final_newline && !data.empty()) data.pop_back();
    return data;
}

std::string random_word(std::mt19937& rng, const std::string& alphabet, std::size_t max_len) {
    std::string w;
    const std::size_t len = 1 + rng() % max_len;
    for (std::size_t i = 0; i < len; ++i) w += alphabet[rng() % alphabet.size()];
    return w;
}

TEST(search_file, reports_each_matching_line_once_like_a_line_filter) {
    std::mt19937 rng(2024);
    // The two bytes above 0x7f check that bytes are handled as unsigned, where a plain char may be
    // negative.
    const std::string alphabet = "abAB \x80\xe9";
    for (int round = 0; round < 3000; ++round) {
        const std::size_t block = 8 + rng() % 120;
        const bool fold = rng() % 2;
        // Lines, newline included, no longer than half the block.
        const std::string data =
            random_file(rng, rng() % 40, block / 2, alphabet, rng() % 2);
        // A block of 8 allows lines of 3 bytes and a newline, and needles of up to 3, so even the
        // longest needle can occur in a line.
        const std::string needle = random_word(rng, alphabet, std::min<std::size_t>(4, block / 2 - 1));
        const auto got = scan(data, {compile_pattern(needle, fold)}, block);
        const auto want = naive_lines(data, needle, fold);
        // Whole lines are compared. This works because the lines are short against the block; a
        // line cut into pieces could be reported more than once, which naive_lines never does.
        ASSERT_EQ(got.lines, want) << "block " << block << " fold " << fold << " needle '" << needle
                                   << "' data '" << data << "'";
        EXPECT_EQ(got.outcome.found, !want.empty());
    }
}

TEST(search_file, counts_every_occurrence_whatever_the_line_lengths) {
    std::mt19937 rng(77);
    // Newlines fall at random, so lines may be longer than the block. The data has no capitals, so
    // a needle with an A can match only when folding.
    const std::string alphabet = "aab\n";
    for (int round = 0; round < 3000; ++round) {
        const std::size_t block = 4 + rng() % 60;
        const bool fold = rng() % 2;
        std::string data;
        const std::size_t size = rng() % 400;
        for (std::size_t i = 0; i < size; ++i) data += alphabet[rng() % alphabet.size()];
        // The needle is never longer than the block, since a longer one could not lie whole in the
        // buffer.
        std::string needle = random_word(rng, "aAb", std::min<std::size_t>(5, block));
        const auto got = scan(data, {compile_pattern(needle, fold)}, block, true);
        ASSERT_EQ(got.count, naive_count(data, needle, fold))
            << "block " << block << " needle '" << needle << "' data '" << data << "'";
    }
}

TEST(search_file, finds_matches_in_lines_longer_than_the_block) {
    std::string long_line(100000, 'x');
    long_line.replace(50000, 5, "money");
    // The second match ends on the last byte before the newline, so the end of the long line must
    // be searched as well.
    long_line.replace(long_line.size() - 5, 5, "money");
    const std::string data = "short\n" + long_line + "\nmoney one\nand money two\n";
    const auto at = [&](const std::string& what, std::size_t from) {
        return static_cast<std::int64_t>(data.find(what, from));
    };
    // The 6 is the length of the first line with its newline: the matches in the long line start
    // at 50006 and 100001.
    const std::int64_t middle = 6 + 50000;
    const std::int64_t tail = 6 + 100000 - 5;

    const auto run = scan(data, {compile_pattern("money", true)}, SEARCH_BUF_SIZE);
    std::vector<std::int64_t> starts;
    for (const auto& r : run.lines) starts.push_back(r.match_start);
    // The long line appears twice, as its two matches come in different pieces of it, while each
    // short line appears once.
    EXPECT_EQ(starts, (std::vector<std::int64_t>{middle, tail, at("money one", 0), at("money two", 0)}));
    // Each piece of the long line is printed as far as its block holds it.
    for (const auto& r : run.lines)
        EXPECT_EQ(data.compare(r.line_start, r.text.size(), r.text), 0) << r;
    EXPECT_EQ(run.lines.back().text, "and money two\n");

    EXPECT_EQ(scan(data, {compile_pattern("money", true)}, SEARCH_BUF_SIZE, true).count, 4);
}

TEST(search_file, moves_on_when_an_unfinished_line_fills_the_buffer) {
    // A line shorter than the pattern, then one longer than the block: the
    // first failed search cannot move past the start of the buffer.
    for (const std::size_t block : {16u, 20u, 64u}) {
        // With a block of 16, the first block holds the short line and 13 bytes of x. The needles
        // start at 51 and 58, and moving on too far or too little would change the count of 2.
        const std::string data = "ab\n" + std::string(3 * block, 'x') + "needle" + "\nneedle\n";
        const auto run = scan(data, {compile_pattern("needle", false)}, block, true);
        EXPECT_EQ(run.count, 2) << "block " << block;
    }
}

TEST(search_file, reports_in_passes_over_the_patterns_in_slot_order) {
    const std::string data = "one B\ntwo A\nthree B\n";
    const auto run = scan(data, {compile_pattern("A", false), compile_pattern("B", false)}, 64);
    std::vector<std::string> texts;
    for (const auto& r : run.lines) texts.push_back(r.text);
    // The first pass takes one match from each pattern, A before B, and the second takes the
    // remaining B. Sorted by file offset, the first line would be the one with B.
    EXPECT_EQ(texts, (std::vector<std::string>{"two A\n", "one B\n", "three B\n"}));
}

TEST(search_file, stops_at_the_first_match_for_status_and_list) {
    const std::string data = "money\n" + std::string(100, 'y') + "\nmoney\n";
    for (const scan_mode mode : {scan_mode{true, false}, scan_mode{false, true}}) {
        memory_source source(data, 16);
        const auto run = scan(data, {compile_pattern("money", true)}, 16, false, mode, &source);
        EXPECT_TRUE(run.outcome.found);
        // The first read returns 16 bytes, which already hold the match, so a second read would
        // mean that the scan went on.
        EXPECT_EQ(run.reads, 1);
        // A status scan stops before the sink is called, so found is set but no line is recorded;
        // a list scan reports one match and then stops.
        EXPECT_EQ(run.lines.size(), mode.list_only ? 1u : 0u);
    }
}

// A source that expects MAP_MIN_SIZE bytes or more is searched where it lies
// mapped, with no read; a smaller one, or one that cannot map, is read.
TEST(search_file, searches_a_large_source_where_it_lies_mapped) {
    const std::string data = "hay\nmoney\n" + std::string(100, 'y') + "\nmoney here\n";
    struct map_case {
        std::int64_t announced;
        bool mappable;
        bool mapped;
    };
    // The data is just 122 bytes long: what decides is the announced size. MAP_MIN_SIZE itself is
    // enough, and one byte less is not.
    for (const map_case mc : {map_case{MAP_MIN_SIZE, true, true}, map_case{MAP_MIN_SIZE, false, false},
                              map_case{MAP_MIN_SIZE - 1, true, false}}) {
        memory_source source(data, SIZE_MAX, 0, false, mc.announced, mc.mappable);
        const auto run = scan(data, {compile_pattern("money", true)}, 32, false, {}, &source);
        EXPECT_EQ(source.maps, mc.mapped ? 1 : 0) << mc.announced << " " << mc.mappable;
        // A mapped run must make no read at all, and a run without a mapping must make at least
        // one.
        EXPECT_EQ(run.reads == 0, mc.mapped) << mc.announced << " " << mc.mappable;
        ASSERT_EQ(run.lines.size(), 2u);
        EXPECT_EQ(run.lines[1].text, "money here\n");
    }
}

TEST(search_file, ends_the_file_on_a_read_error_after_searching_what_was_read) {
    // The reads deliver 4, 4 and 1 bytes, and the fourth fails with error 5. The match spans the
    // first two reads, and the unfinished mon at the end must not match.
    memory_source source("money\nmon", 4, 5 /* EIO */);
    const auto run = scan("", {compile_pattern("money", true)}, 32, false, {}, &source);
    EXPECT_EQ(run.outcome.read_error, 5);
    EXPECT_TRUE(run.outcome.found);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0].text, "money\n");
}

TEST(search_file, handles_empty_files_and_no_patterns) {
    EXPECT_FALSE(scan("", {compile_pattern("a", true)}, 16).outcome.found);
    EXPECT_FALSE(scan("aaa\n", {}, 16).outcome.found);
    const auto last = scan("x\nend money", {compile_pattern("money", true)}, 16);
    ASSERT_EQ(last.lines.size(), 1u);
    // Without a final newline, the line printed ends with the data.
    EXPECT_EQ(last.lines[0].text, "end money");
}

TEST(carry_partial_line, keeps_the_line_where_the_earliest_pattern_resumes) {
    struct carry_case {
        std::string buffer;
        std::vector<std::int64_t> resume;  // per pattern, before the carry
        std::string kept;
        std::vector<std::int64_t> resume_after;
    };
    // In the second case the earliest resume is 5, whose line starts at 4, so 4 is taken off both
    // positions and 5 and 10 become 1 and 6. Without a newline the bytes are kept from the resume
    // position itself. Positions of 11 lie past the last byte, 9, so the line of that byte is
    // kept, from 8 on, and they become 3.
    const std::vector<carry_case> cases = {
        {"abc\ndef\ngh", {9}, "gh", {1}},
        {"abc\ndef\ngh", {5, 10}, "def\ngh", {1, 6}},
        {"abc\ndef\ngh", {8}, "gh", {0}},        // a newline just before the stop
        {"abcdefgh", {6}, "gh", {0}},            // no newline before the stop
        {"abc\ndef\ngh", {11, 11}, "gh", {3, 3}},  // all beyond the last byte
    };
    for (const auto& c : cases) {
        std::vector<bm_pattern> patterns;
        for (const auto r : c.resume) {
            // The text of the pattern plays no part here; the test sets resume_pos by hand as if a
            // search had left it there.
            patterns.push_back(compile_pattern("z", false));
            patterns.back().resume_pos = r;
        }
        std::vector<unsigned char> buffer(c.buffer.begin(), c.buffer.end());
        const auto kept = carry_partial_line(patterns, buffer, static_cast<std::int64_t>(buffer.size()) - 1);
        // The buffer keeps its size after the carry, so just the first kept bytes mean anything.
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + kept), c.kept) << c.buffer;
        std::vector<std::int64_t> after;
        for (const auto& p : patterns) after.push_back(p.resume_pos);
        EXPECT_EQ(after, c.resume_after) << c.buffer;
    }
}

}  // namespace
}  // namespace zorafind
