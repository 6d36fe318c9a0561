// The fast search step and the fast scanner against their plain forms
// (bm_search, reference_search_file) on random and adversarial inputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pattern/bm_walk.h"
#include "pattern/fast_search.h"
#include "pattern/multi_search.h"
#include "pattern/nibble_filter.h"
#include "pattern/together_search.h"
#include "reference_scan.h"
#include "scan/search_limits.h"
#include "scan_compare.h"
#include "scan_fakes.h"

namespace zorafind {
namespace {

const std::vector<std::string> ALPHABETS = {
    "ab\n", "aAbB\n", "aaab\n", "\x80\xff\xe9z\n", "xyz XYZ\t\n", "abcdefghijklmnopqrstuvwxyzABCXYZ \n",
};

std::string random_bytes(std::mt19937& rng, std::size_t n, const std::string& alphabet) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
}

std::size_t skewed_length(std::mt19937& rng, std::size_t max) {
    // Mostly short, sometimes up to max.
    return 1 + (rng() % 4 == 0 ? rng() % max : rng() % std::min<std::size_t>(max, 8));
}

// A needle: a piece of the data (so that it occurs), a random string, or a
// repetitive one, in random letter case; never a newline.
std::string random_needle(std::mt19937& rng, const std::string& data, const std::string& alphabet,
                          std::size_t max_len) {
    const std::size_t len = skewed_length(rng, max_len);
    std::string n;
    switch (rng() % 3) {
    case 0:
        if (data.size() > len) {
            n = data.substr(rng() % (data.size() - len), len);
            break;
        }
        [[fallthrough]];
    case 1: n = random_bytes(rng, len, alphabet); break;
    default: n = std::string(len - 1, alphabet[rng() % alphabet.size()]) + alphabet[rng() % alphabet.size()];
    }
    for (char& c : n) {
        if (c == '\n') c = 'a';
        if (rng() % 4 == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
    }
    return n;
}

// Data built from pieces: random runs, copies of the needles and of their
// prefixes (repeated prefixes defeat naive shifts), newlines, and now and
// then a line longer than the block.
std::string random_data(std::mt19937& rng, const std::vector<std::string>& needles,
                        const std::string& alphabet, std::size_t size, std::size_t block) {
    std::string d;
    while (d.size() < size) {
        switch (rng() % 6) {
        case 0: d += random_bytes(rng, rng() % 40, alphabet); break;
        case 1: d += needles[rng() % needles.size()]; break;
        case 2: {
            const std::string& n = needles[rng() % needles.size()];
            d += n.substr(0, rng() % (n.size() + 1));
            break;
        }
        case 3: d += '\n'; break;
        case 4: d += random_bytes(rng, rng() % 8, alphabet) + '\n'; break;
        default:
            if (rng() % 8 == 0) d += std::string(block + rng() % (2 * block), alphabet[0]);
        }
    }
    return d;
}

scan_case random_case(std::mt19937& rng, std::size_t block, std::size_t data_size) {
    scan_case c;
    c.block = block;
    c.fold = rng() % 2;
    const std::string& alphabet = ALPHABETS[rng() % ALPHABETS.size()];
    const std::size_t count = rng() % 10 == 0 ? 1 + rng() % 100 : 1 + rng() % 4;
    const std::string seed = random_bytes(rng, 2000, alphabet);
    // Now and then one long enough for the table-driven step.
    const std::size_t longest = rng() % 20 == 0 ? TABLE_SEARCH_MIN_LENGTH + 300 : 300;
    for (std::size_t i = 0; i < count; ++i) c.needles.push_back(random_needle(rng, seed, alphabet, longest));
    c.data = random_data(rng, c.needles, alphabet, rng() % (data_size + 1), block);
    c.counting = rng() % 3 == 0;
    switch (rng() % 8) {
    case 0: c.mode.status_only = true; break;
    case 1: c.mode.list_only = true; break;
    default: break;
    }
    c.read_chunk = rng() % 3 == 0 ? 1 + rng() % 50 : SIZE_MAX;
    switch (rng() % 3) {
    case 0: c.area_extra = 0; break;
    case 1: c.area_extra = rng() % (3 * block + 5000); break;
    default: c.area_extra = read_area_size(block) - block;
    }
    c.fail_errno = rng() % 10 == 0 ? 5 : 0;
    c.rewindable = rng() % 4 != 0;
    c.mapped = c.fail_errno == 0 && rng() % 4 == 0;
    if (c.mapped && rng() % 4 == 0) c.shrinks_to = rng() % (c.data.size() + 1);
    return c;
}

TEST(differential, fast_scanner_prints_what_the_plain_one_prints_with_tiny_blocks) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 20000; ++round) {
        const scan_case c = random_case(rng, 2 + rng() % 80, 600);
        const std::string d = scan_difference(c);
        ASSERT_TRUE(d.empty()) << "round " << round << ": " << d;
    }
}

TEST(differential, fast_scanner_prints_what_the_plain_one_prints_with_full_blocks) {
    std::mt19937 rng(777);
    for (int round = 0; round < 300; ++round) {
        const scan_case c = random_case(rng, SEARCH_BUF_SIZE, 6 * SEARCH_BUF_SIZE);
        const std::string d = scan_difference(c);
        ASSERT_TRUE(d.empty()) << "round " << round << ": " << d;
    }
}

// The case read from a pipe instead: the reads return pieces of random
// sizes, mostly a few bytes, or about a block, or more than one (the rest
// of such a piece comes with the next read), until the data is used up.
scan_case from_a_pipe(std::mt19937& rng, scan_case c) {
    c.read_chunk = SIZE_MAX;
    c.rewindable = false;
    c.mapped = false;
    c.shrinks_to = SIZE_MAX;
    for (std::size_t piped = 0; piped < c.data.size();) {
        const std::size_t size = rng() % 2 ? 1 + rng() % 8 : 1 + rng() % (2 * c.block);
        c.live_pieces.push_back(size);
        piped += size;
    }
    return c;
}

// Each block is what is carried and what one read returned, which may end
// anywhere in a line or an occurrence.
TEST(differential, fast_scanner_prints_what_the_plain_one_prints_from_a_pipe) {
    std::mt19937 rng(2020);
    for (int round = 0; round < 3000; ++round) {
        const bool full_blocks = round % 20 == 0;
        const scan_case c = full_blocks ? from_a_pipe(rng, random_case(rng, SEARCH_BUF_SIZE, 6 * SEARCH_BUF_SIZE))
                                        : from_a_pipe(rng, random_case(rng, 2 + rng() % 80, 600));
        const std::string d = scan_difference(c);
        ASSERT_TRUE(d.empty()) << "round " << round << ": " << d;
    }
}

// data with a newline put in wherever a line would be longer than limit
// bytes, its newline included.
std::string with_lines_cut_to(const std::string& data, std::size_t limit) {
    std::string cut;
    std::size_t line = 0;  // bytes of the line so far
    for (const char byte : data) {
        if (line + 1 == limit) {
            cut += '\n';
            line = 0;
        }
        cut += byte;
        line = byte == '\n' ? 0 : line + 1;
    }
    return cut;
}

// The oracle's own rule for a pipe: one pattern's lines come out as from a
// regular file of the same bytes, wherever the reads end, while every line
// is short enough for a block to hold the next line's end after the bytes
// it kept ((block - 2 length) / 2 bytes).
TEST(differential, the_plain_scanner_prints_from_a_pipe_what_it_prints_from_a_file) {
    std::mt19937 rng(2021);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t block = 40 + rng() % 80;
        scan_case c = from_a_pipe(rng, random_case(rng, block, 600));
        const std::string needle = c.needles[0].substr(0, block / 4);
        const std::string data = with_lines_cut_to(c.data, (block - 2 * needle.size()) / 2);
        std::vector<printed_line> printed[2];
        for (const bool live : {false, true}) {
            std::vector<bm_pattern> patterns{compile_pattern(needle, c.fold)};
            memory_source source(data);
            if (live) source.deliver_in_pieces(c.live_pieces);
            recording_sink sink(patterns, false);
            std::vector<unsigned char> buffer(block);
            reference_search_file(patterns, source, sink, {}, buffer);
            printed[live] = printed_lines(sink.matches);
        }
        ASSERT_EQ(printed[true], printed[false]) << "round " << round << ", needle '" << needle << "', data '"
                                                 << data << "'";
    }
}

// One pattern set and one scanner over many files, as a run searches them:
// each file prints what the plain scanner prints for it alone, whatever the
// files before left in the scanner, and the set stays as compiled.
TEST(differential, one_scanner_over_many_files_prints_what_the_plain_one_prints) {
    std::mt19937 rng(99);
    for (int run = 0; run < 60; ++run) {
        const scan_case first = random_case(rng, 2 + rng() % 80, 600);
        std::vector<bm_pattern> compiled;
        for (const auto& n : first.needles) compiled.push_back(compile_pattern(n, first.fold));
        const pattern_set set(compiled);
        pattern_scanner scanner(set);
        for (int file = 0; file < 30; ++file) {
            scan_case c = random_case(rng, 2 + rng() % 80, 600);
            c.needles = first.needles;
            c.fold = first.fold;
            const std::string alphabet = ALPHABETS[rng() % ALPHABETS.size()];
            c.data = random_data(rng, c.needles, alphabet, rng() % 600, c.block);
            if (c.shrinks_to != SIZE_MAX) c.shrinks_to = rng() % (c.data.size() + 1);
            const std::string d = scan_difference(c, scanner);
            ASSERT_TRUE(d.empty()) << "run " << run << " file " << file << ": " << d;
        }
        for (std::size_t slot = 0; slot < compiled.size(); ++slot) {
            const bm_pattern& kept = set.patterns()[slot];
            EXPECT_EQ(kept.resume_pos, 0);
            EXPECT_FALSE(kept.match_pending);
            EXPECT_TRUE(kept.pending.empty());
            EXPECT_EQ(kept.text, compiled[slot].text);
        }
    }
}

TEST(differential, fast_scanner_keeps_blocks_across_read_pieces) {
    // Lines of many lengths, so that the edges of the read pieces and of the
    // blocks fall inside lines and inside occurrences.
    std::string data;
    for (int i = 0; data.size() < 3 * READ_PIECE_SIZE; ++i)
        data += std::string(static_cast<std::size_t>(i % 97), 'x') + "needle" + std::string(i % 13, 'y') + "\n";
    for (const bool counting : {false, true}) {
        scan_case c;
        c.data = data;
        c.needles = {"needle", "xneedley", "e\xe9"};
        c.block = SEARCH_BUF_SIZE;
        c.counting = counting;
        c.area_extra = read_area_size(SEARCH_BUF_SIZE) - SEARCH_BUF_SIZE;
        EXPECT_EQ(scan_difference(c), "");
    }
}

// One pattern's lines are searched first without exact stops while every
// line is short enough for that to print the same, and from the start again
// with exact stops at the first longer line, passing over what came out.
TEST(differential, one_pattern_starts_again_with_exact_stops_at_the_first_long_line) {
    struct long_line_case {
        const char* name;
        std::size_t long_line_at;  // index of the short line it replaces, or SIZE_MAX
        bool unterminated;         // the data ends in the long line, with no newline
    };
    const long_line_case cases[] = {
        {"short lines only", SIZE_MAX, false},
        {"a long line first", 0, false},
        {"a long line after many matches", 700, false},
        {"an unterminated long last line", 999, true},
    };
    for (const std::size_t block : {std::size_t{64}, SEARCH_BUF_SIZE}) {
        const std::size_t limit = (block - 2 * 6) / 2;
        for (const auto& lc : cases) {
            std::string data;
            for (std::size_t i = 0; i < 1000; ++i) {
                std::string line = i == lc.long_line_at ? std::string(limit + 1, 'n') + "needle" : "a needle b";
                line.resize(i == lc.long_line_at ? line.size() : 1 + i % (limit - 1));
                data += line;
                if (!(lc.unterminated && i == lc.long_line_at)) data += '\n';
                if (lc.unterminated && i == lc.long_line_at) break;
            }
            for (const bool rewindable : {false, true}) {
                scan_case c;
                c.data = data;
                c.needles = {"needle"};
                c.block = block;
                c.rewindable = rewindable;
                c.area_extra = read_area_size(block) - block;
                EXPECT_EQ(scan_difference(c), "") << lc.name << ", block " << block;
            }
            const pattern_set set({compile_pattern("needle", false)});
            pattern_scanner scanner(set);
            memory_source source(data, SIZE_MAX, 0, true);
            recording_sink sink(scanner.patterns(), false);
            std::vector<unsigned char> area(read_area_size(block));
            search_file(scanner, source, sink, {}, block, area);
            EXPECT_EQ(source.rewinds, lc.long_line_at == SIZE_MAX ? 1 : 2) << lc.name << ", block " << block;
        }
    }
}

// Lines of every length from 0 to past the block, made of pieces of the
// needles and filler, so that block ends, windows and the lines' newlines
// meet in every way: a block's last window ending on its newline, an
// occurrence cut by the block's end, lines carried twice.
std::string lines_of_all_lengths(std::mt19937& rng, const std::vector<std::string>& needles,
                                 std::size_t block) {
    std::string data;
    for (std::size_t length = 0; length <= block + block / 2; ++length) {
        std::string line;
        while (line.size() < length) {
            const std::string& n = needles[rng() % needles.size()];
            line += rng() % 3 == 0 ? n.substr(0, 1 + rng() % n.size()) : rng() % 2 ? n : "x";
        }
        line.resize(length);
        data += line + '\n';
    }
    return data;
}

TEST(differential, several_patterns_over_lines_of_all_lengths_come_out_in_the_plain_scanners_order) {
    std::mt19937 rng(12);
    const std::vector<std::vector<std::string>> searches = {
        {"abc", "bca"}, {"ab", "abab", "b"}, {"needle", "eed", "dle"}, {"aa", "a", "aaa"}, {"xab", "abx"},
    };
    for (const auto& needles : searches) {
        for (const std::size_t block : {8u, 13u, 16u, 31u, 64u, 257u}) {
            for (const bool counting : {false, true}) {
                scan_case c;
                c.needles = needles;
                c.block = block;
                c.counting = counting;
                c.fold = rng() % 2;
                c.data = lines_of_all_lengths(rng, needles, block);
                c.area_extra = rng() % 2 ? 0 : 3 * block;
                EXPECT_EQ(scan_difference(c), "");
            }
        }
    }
}

// Text over the patterns' own bytes, where failed walks shift little and
// meet late, cut into lines of a few bytes up to a few pattern lengths: the
// newlines before a block's limit lie where the last windows of failed
// searches stop, and patterns of different lengths stop in different lines.
// Now and then a line longer than the block starts or ends near a limit,
// or (one shape) no newline comes at all.
std::string lines_near_the_stops(std::mt19937& rng, const std::vector<std::string>& needles,
                                 std::size_t block, bool newlines) {
    std::string bytes;
    for (const auto& n : needles) bytes += n;
    std::size_t longest = 0;
    for (const auto& n : needles) longest = std::max(longest, n.size());
    std::string data;
    while (data.size() < 12 * block) {
        const std::size_t length = rng() % 16 == 0 ? block + rng() % block : rng() % (2 * longest + 2);
        std::string line;
        while (line.size() < length) {
            const std::string& n = needles[rng() % needles.size()];
            line += rng() % 2 ? n.substr(rng() % n.size()) : std::string(1, bytes[rng() % bytes.size()]);
        }
        line.resize(length);
        data += line;
        if (newlines) data += '\n';
    }
    return data;
}

TEST(differential, carried_lines_follow_the_stops_near_a_limit) {
    std::mt19937 rng(2718);
    const std::vector<std::vector<std::string>> searches = {
        {"abcab", "ba", "cabcabcabca"}, {"aab", "aaaaaaab", "b"}, {"xyzzy", "zz", "yzzyxyzzyxyzzyx"},
        {"needle"}, {"bab", "abababababababababab"},
    };
    for (const auto& needles : searches) {
        for (const std::size_t block : {9u, 17u, 24u, 40u, 100u}) {
            for (const bool newlines : {true, false}) {
                for (int round = 0; round < 6; ++round) {
                    scan_case c;
                    c.needles = needles;
                    c.block = block;
                    c.fold = rng() % 2;
                    c.data = lines_near_the_stops(rng, needles, block, newlines);
                    c.mapped = rng() % 2;
                    c.rewindable = rng() % 2;
                    c.area_extra = rng() % 2 ? 0 : read_area_size(block) - block;
                    EXPECT_EQ(scan_difference(c), "") << "block " << block << " round " << round;
                }
            }
        }
    }
}

// The system's own headers, several megabytes of them with full blocks:
// two and three ordinary words at once.
TEST(differential, several_words_over_system_headers_come_out_in_the_plain_scanners_order) {
    std::string data;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             "/usr/include", std::filesystem::directory_options::skip_permission_denied)) {
        if (data.size() > 4'000'000) break;
        if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        data.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (data.empty()) GTEST_SKIP() << "no headers in /usr/include";
    struct search {
        std::vector<std::string> needles;
        bool also_counting;
    };
    const std::vector<search> searches = {
        {{"struct", "define"}, false},
        {{"int", "return", "const"}, false},
        {{"size_t", "extern"}, false},
        {{"__attribute__", "void", "if"}, false},
        {{"unsigned", "char"}, false},
        // Enough words for the literal set, two of them on nearly every line:
        // far more occurrences in a block than it keeps per pattern. A count
        // asks for every occurrence, not one a line, so that the questions
        // reach just past the last ones kept.
        {{"e", " ", "struct", "define", "int", "return", "const", "(", "_t", "x"}, true},
    };
    for (const auto& [needles, also_counting] : searches) {
        for (const bool fold : {false, true}) {
            for (const bool counting : {false, true}) {
                if (counting && !also_counting) continue;
                scan_case c;
                c.needles = needles;
                c.block = SEARCH_BUF_SIZE;
                c.fold = fold;
                c.counting = counting;
                c.data = data;
                c.area_extra = read_area_size(SEARCH_BUF_SIZE) - SEARCH_BUF_SIZE;
                EXPECT_EQ(scan_difference(c).substr(0, 2000), "")
                    << needles.size() << " words" << (fold ? ", folded" : "") << (counting ? ", counting" : "");
            }
        }
    }
}

// The plain Boyer-Moore step's answer (reference_bm_search) for a search
// from from to end: the match
// start or -1, and the resume position it leaves.
std::pair<std::int64_t, std::int64_t> table_answer(bm_pattern p, const unsigned char* buffer,
                                                   std::int64_t from, std::int64_t end, bool cuts = false) {
    p.resume_pos = from;
    const bool found = reference_bm_search(p, buffer, end, cuts);
    return {found ? p.resume_pos - p.length : -1, p.resume_pos};
}

TEST(differential, fast_search_agrees_with_bm_search) {
    std::vector<pair_scan_fn> scans = {pair_scan_sse2};
    if (__builtin_cpu_supports("avx2")) scans.push_back(pair_scan_avx2);
    std::mt19937 rng(99);
    for (int round = 0; round < 30000; ++round) {
        const std::string& alphabet = ALPHABETS[rng() % ALPHABETS.size()];
        const std::string hay = random_bytes(rng, rng() % 300, alphabet);
        const bool fold = rng() % 2;
        const bm_pattern p = compile_pattern(random_needle(rng, hay, alphabet, 80), fold);
        const auto* buf = reinterpret_cast<const unsigned char*>(hay.data());
        const auto size = static_cast<std::int64_t>(hay.size());
        const std::int64_t end = size == 0 ? -1 : static_cast<std::int64_t>(rng() % size);
        for (std::int64_t from = 0; from <= end + 1;) {
            const auto [want_at, want_resume] = table_answer(p, buf, from, end);
            bm_pattern fast = p;
            fast.resume_pos = from;
            const bool found = fast_search(fast, buf, end);
            ASSERT_EQ(found, want_at >= 0) << "hay '" << hay << "' needle '" << p.text << "' from " << from << " end " << end;
            ASSERT_EQ(fast.resume_pos, want_resume) << "hay '" << hay << "' needle '" << p.text << "' from " << from;
            for (const auto scan : scans) {
                if (end - p.length + 1 < from) continue;
                ASSERT_EQ(find_occurrence(p, buf, from, end - p.length + 1, scan), want_at)
                    << "hay '" << hay << "' needle '" << p.text << "' from " << from << " end " << end;
            }
            from = want_at >= 0 ? want_at + 1 : end + 2;
        }
    }
}

// Texts where Boyer-Moore walks are long and meet late: periodic runs,
// near-misses of the pattern, small alphabets, lines.
std::string adversarial_text(std::mt19937& rng, const std::string& needle, std::size_t size) {
    const std::string alphabet = needle + "xy\n";
    std::string t;
    while (t.size() < size) {
        switch (rng() % 4) {
        case 0: t += needle.substr(0, rng() % (needle.size() + 1)); break;
        case 1: t += needle.substr(rng() % needle.size()); break;
        case 2: t += random_bytes(rng, rng() % 50, alphabet); break;
        default: t += std::string(rng() % 30, needle[rng() % needle.size()]);
        }
    }
    t.resize(size);
    return t;
}

std::string periodic_needle(std::mt19937& rng) {
    const std::string unit = random_bytes(rng, 1 + rng() % 4, "abAB");
    std::string n;
    const std::size_t length = 1 + rng() % 40;
    while (n.size() < length) n += unit;
    n.resize(length);
    return n;
}

TEST(differential, failed_searches_stop_where_bm_search_stops_from_any_position) {
    std::mt19937 rng(31);
    for (int round = 0; round < 3000; ++round) {
        const bool fold = rng() % 2;
        const std::string needle = rng() % 2 ? periodic_needle(rng) : random_bytes(rng, 1 + rng() % 60, "abcAB\x80");
        const std::string hay = rng() % 2 ? adversarial_text(rng, needle, 100 + rng() % 6000)
                                          : random_bytes(rng, 100 + rng() % 6000, ALPHABETS[rng() % ALPHABETS.size()]);
        const bm_pattern p = compile_pattern(needle, fold);
        const auto* buf = reinterpret_cast<const unsigned char*>(hay.data());
        const auto size = static_cast<std::int64_t>(hay.size());
        for (int probe = 0; probe < 20; ++probe) {
            const std::int64_t end = static_cast<std::int64_t>(rng() % size);
            const std::int64_t from = static_cast<std::int64_t>(rng() % (end + 2));
            const bool cuts = rng() % 2;
            const auto [want_at, want_resume] = table_answer(p, buf, from, end, cuts);
            bm_pattern fast = p;
            fast.resume_pos = from;
            const bool found = fast_search(fast, buf, end, cuts);
            ASSERT_EQ(found, want_at >= 0) << "needle '" << needle << "' from " << from << " end " << end;
            ASSERT_EQ(fast.resume_pos, want_resume)
                << "needle '" << needle << "' fold " << fold << " from " << from << " end " << end << " cuts " << cuts;
            if (want_at < 0) {
                ASSERT_EQ(failed_search_stop(p, buf, from, end), table_answer(p, buf, from, end).second)
                    << "needle '" << needle << "' from " << from << " end " << end;
            }
        }
    }
}

// Passes over the patterns as the scanner runs them, each call of the
// several-pattern search against the plain Boyer-Moore step alone on a
// copy; a match moves the pattern to the next line, or just past the match.
TEST(differential, several_pattern_searches_answer_every_call_as_bm_search_does) {
    multi_search probe;
    if (!probe.prepare({compile_pattern("ab", false), compile_pattern("cd", false)}))
        GTEST_SKIP() << "the several-pattern search does not run here";
    std::mt19937 rng(8);
    for (int round = 0; round < 3000; ++round) {
        const bool fold = rng() % 2;
        const std::string& alphabet = ALPHABETS[rng() % ALPHABETS.size()];
        const std::size_t count = 2 + rng() % (rng() % 5 == 0 ? 60 : 6);
        const std::string seed = random_bytes(rng, 3000, alphabet);
        std::vector<bm_pattern> patterns;
        std::vector<std::string> needles;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string n = rng() % 10 == 0 ? "" : rng() % 3 == 0 ? periodic_needle(rng)
                                                                         : random_needle(rng, seed, alphabet, 30);
            needles.push_back(n);
            patterns.push_back(compile_pattern(n, fold));
        }
        const std::string hay = rng() % 2 ? random_data(rng, needles.back().empty() ? std::vector<std::string>{"ab"} : needles,
                                                        alphabet, 100 + rng() % 5000, 64)
                                          : adversarial_text(rng, needles[0].empty() ? "ab" : needles[0], 100 + rng() % 5000);
        if (hay.empty()) continue;
        const auto* buf = reinterpret_cast<const unsigned char*>(hay.data());
        const auto end = static_cast<std::int64_t>(rng() % hay.size());
        const bool cuts = rng() % 2;
        const bool next_line = rng() % 2;
        // The nibble filter for a few, the literal set for many; either
        // serves two or more patterns that are not empty.
        together_search together;
        const auto filled = count - static_cast<std::size_t>(std::count(needles.begin(), needles.end(), ""));
        ASSERT_EQ(together.prepare(patterns), filled >= 2);
        if (filled < 2) continue;
        for (auto& p : patterns) p.resume_pos = static_cast<std::int64_t>(rng() % (end + 2));
        for (bool quiet = false; !quiet;) {
            quiet = true;
            for (std::size_t slot = 0; slot < patterns.size(); ++slot) {
                bm_pattern want = patterns[slot];
                const std::int64_t before = want.resume_pos;
                const bool want_found = reference_bm_search(want, buf, end, cuts);
                const bool found = together.search(patterns, slot, buf, end, cuts);
                ASSERT_EQ(found, want_found) << "round " << round << " slot " << slot << " '" << needles[slot]
                                             << "' from " << before << " end " << end << " fold " << fold
                                             << " count " << count << " at " << want.resume_pos - want.length
                                             << " hay '" << hay.substr(0, 300) << "'";
                ASSERT_EQ(patterns[slot].resume_pos, want.resume_pos)
                    << "round " << round << " slot " << slot << " '" << needles[slot] << "' end " << end;
                if (!found) continue;
                quiet = false;
                if (next_line) {
                    std::int64_t last = patterns[slot].resume_pos - 1;
                    while (last < end && buf[last] != '\n') ++last;
                    patterns[slot].resume_pos = last + 1;
                }
            }
        }
    }
}

TEST(differential, nibble_filter_agrees_with_a_look_up_per_window) {
    if (!__builtin_cpu_supports("avx2")) {
        GTEST_SKIP() << "no AVX2";
    }
    std::mt19937 rng(5);
    const std::string alphabet = "abcAB\x80\xffxyz";
    for (int round = 0; round < 20000; ++round) {
        nibble_tables tables;
        tables.width = 1 + static_cast<int>(rng() % NIBBLE_MAX_WIDTH);
        for (int k = 0; k < 6; ++k)
            for (int i = 0; i < tables.width; ++i)
                tables.allow(i, static_cast<unsigned char>(alphabet[rng() % 6]), static_cast<int>(rng() % NIBBLE_BUCKETS));
        const std::string text = random_bytes(rng, rng() % 200, alphabet);
        const auto* b = reinterpret_cast<const unsigned char*>(text.data());
        const auto size = static_cast<std::int64_t>(text.size());
        const std::int64_t from = static_cast<std::int64_t>(rng() % (text.size() + 1));
        const std::int64_t last = size - tables.width;
        const unsigned wanted = rng() % 4 == 0 ? 0xff : static_cast<unsigned>(rng() % 256);
        std::int64_t want = -1;
        unsigned want_buckets = 0;
        for (std::int64_t s = from; s <= last && want < 0; ++s) {
            unsigned passed = wanted;
            for (int i = 0; i < tables.width; ++i)
                passed &= tables.low[i][b[s + i] & 15] & tables.high[i][b[s + i] >> 4];
            if (passed != 0) {
                want = s;
                want_buckets = passed;
            }
        }
        nibble_candidates found;
        next_candidates_avx2(tables, b, from, last, wanted, found);
        const std::int64_t got = found.bits == 0 ? -1 : found.start + __builtin_ctz(found.bits);
        ASSERT_EQ(got, want) << "round " << round << " width " << tables.width << " from " << from;
        if (got >= 0) {
            EXPECT_EQ(found.buckets[got - found.start], want_buckets) << "round " << round;
        }
    }
}

}  // namespace
}  // namespace zorafind
