// A count of one file's matches on several threads, in chunks, against the
// one-thread search_file and the plain scanner over the whole file.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "reference_scan.h"
#include "scan/chunked_search.h"
#include "scan/search_file.h"
#include "scan/search_limits.h"
#include "scan_fakes.h"

namespace zorafind {
namespace {

struct count_case {
    std::string data;
    std::vector<std::string> needles;
    bool fold = false;
    std::size_t block = 16;
    int chunks = 1;
    int threads = 1;
};

std::vector<bm_pattern> compiled(const count_case& c) {
    std::vector<bm_pattern> patterns;
    for (const std::string& needle : c.needles) patterns.push_back(compile_pattern(needle, c.fold));
    return patterns;
}

std::span<const unsigned char> bytes_of(const std::string& data) {
    return {reinterpret_cast<const unsigned char*>(data.data()), data.size()};
}

// What one thread counts: the plain scanner and search_file over the whole
// data; they must agree before either stands for the truth.
chunked_count one_thread_count(const count_case& c, bool plain) {
    std::vector<bm_pattern> patterns = compiled(c);
    memory_source source(c.data);
    recording_sink sink(patterns, true);
    scan_mode mode;
    mode.counting = true;
    std::vector<unsigned char> area(plain ? c.block : read_area_size(c.block));
    const scan_outcome outcome = plain ? reference_search_file(patterns, source, sink, mode, area)
                                       : search_file(patterns, source, sink, mode, c.block, area);
    return {static_cast<std::int64_t>(sink.matches.size()), outcome.found};
}

// Empty when the chunked count is one thread's, else what differs.
std::string count_difference(const count_case& c) {
    const chunked_count plain = one_thread_count(c, true);
    const chunked_count fast = one_thread_count(c, false);
    const chunked_count chunked = count_in_chunks(compiled(c), bytes_of(c.data), c.chunks, c.threads, c.block);
    if (plain.matches == fast.matches && fast.matches == chunked.matches && plain.found == fast.found &&
        fast.found == chunked.found)
        return "";
    std::string needles;
    for (const std::string& n : c.needles) needles += "[" + n + "]";
    return "plain " + std::to_string(plain.matches) + ", one thread " + std::to_string(fast.matches) +
           ", chunked " + std::to_string(chunked.matches) + "; block " + std::to_string(c.block) + ", " +
           std::to_string(c.chunks) + " chunks, " + std::to_string(c.threads) + " threads, fold " +
           std::to_string(c.fold) + ", needles " + needles + ", " + std::to_string(c.data.size()) + " bytes";
}

std::string random_text(std::mt19937& rng, std::size_t n, const std::string& alphabet) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
}

// Lines of every length around the block (none, short, near it, past it),
// built of needles, their prefixes and filler, so that chunk ends, block
// ends and occurrences fall on each other; now and then no last newline.
std::string random_lines(std::mt19937& rng, const std::vector<std::string>& needles, const std::string& alphabet,
                         std::size_t size, std::size_t block) {
    std::string d;
    while (d.size() < size) {
        const std::size_t length = rng() % 4 == 0 ? block - 2 + rng() % 5 : rng() % (rng() % 8 == 0 ? 3 * block : 12);
        std::string line;
        while (line.size() < length) {
            const std::string& n = needles[rng() % needles.size()];
            switch (rng() % 3) {
            case 0: line += n; break;
            case 1: line += n.substr(0, rng() % (n.size() + 1)); break;
            default: line += random_text(rng, 1 + rng() % 6, alphabet);
            }
        }
        line.resize(length);
        d += line + '\n';
    }
    if (rng() % 4 == 0 && !d.empty()) d.pop_back();
    return d;
}

count_case random_case(std::mt19937& rng, std::size_t block, std::size_t size) {
    static const std::vector<std::string> alphabets = {"ab", "aAbB", "aaab", "\x80\xff\xe9z", "xyz XYZ\t"};
    const std::string& alphabet = alphabets[rng() % alphabets.size()];
    count_case c;
    c.block = block;
    c.fold = rng() % 2;
    // One to a hundred patterns, some longer than the block (never found),
    // some empty (never found either).
    const std::size_t count = rng() % 12 == 0 ? 1 + rng() % 100 : 1 + rng() % 5;
    for (std::size_t i = 0; i < count; ++i)
        c.needles.push_back(rng() % 40 == 0 ? "" : random_text(rng, 1 + rng() % (rng() % 10 == 0 ? block + 3 : 6), alphabet));
    c.data = random_lines(rng, c.needles, alphabet, rng() % (size + 1), block);
    c.chunks = 1 + static_cast<int>(rng() % 24);
    c.threads = 1 + static_cast<int>(rng() % 4);
    return c;
}

TEST(chunked_count, counts_what_one_thread_counts_on_random_lines_and_patterns) {
    std::mt19937 rng(2121);
    for (int round = 0; round < 1000; ++round) {
        const count_case c = random_case(rng, 2 + rng() % 60, 1500);
        const std::string d = count_difference(c);
        ASSERT_TRUE(d.empty()) << "round " << round << ": " << d;
    }
}

TEST(chunked_count, counts_what_one_thread_counts_with_full_blocks) {
    std::mt19937 rng(1818);
    for (int round = 0; round < 12; ++round) {
        count_case c = random_case(rng, SEARCH_BUF_SIZE, 12 * SEARCH_BUF_SIZE);
        c.chunks = 2 + static_cast<int>(rng() % 30);
        const std::string d = count_difference(c);
        ASSERT_TRUE(d.empty()) << "round " << round << ": " << d;
    }
}

// Cut inside a line, a count would differ: "aa" occurs once in "aaa" from
// its start and once more from its second byte. Chunks start only at line
// starts, and a file without newlines stays one chunk.
TEST(chunked_count, chunks_start_only_at_line_starts) {
    const struct {
        const char* name;
        std::string data;
    } shapes[] = {
        {"one line, no newline", std::string(999, 'a')},
        {"one line and its newline", std::string(999, 'a') + "\n"},
        {"odd runs on short lines", [] {
             std::string d;
             for (int i = 0; i < 300; ++i) d += std::string(static_cast<std::size_t>(1 + i % 7), 'a') + "\n";
             return d;
         }()},
        {"empty", ""},
        {"newlines only", std::string(50, '\n')},
    };
    for (const auto& shape : shapes)
        for (const int chunks : {1, 2, 7, 64, 1000}) {
            count_case c;
            c.data = shape.data;
            c.needles = {"aa", "aaa"};
            c.block = 64;
            c.chunks = chunks;
            c.threads = 3;
            EXPECT_EQ(count_difference(c), "") << shape.name;
        }
}

}  // namespace
}  // namespace zorafind
