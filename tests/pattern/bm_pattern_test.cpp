/*
 * Checks the Boyer-Moore tables, the splitting of a search argument into patterns, and the search
 * itself, against fixed values and a plain scan. Compiling a pattern folds its text if asked and
 * fills both shift tables; the search then uses them on a buffer whose end is given as the index
 * of the last byte, not as a length. The pattern also carries the position: a search starts at
 * resume_pos and, on a match, leaves it one past the last matched byte, so repeated calls walk
 * through the occurrences. Tests that need another start set resume_pos first, and those that need
 * a fresh walk compile a new pattern.
 */
#include "pattern/bm_pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zorafind {
namespace {

struct table_case {
    std::string text;
    std::vector<std::int32_t> shift;
};

// Entry i is how far the read position moves after a mismatch at index i, so it includes the bytes
// already matched to its right. ABC failing at index 0 has matched 2 bytes and moves the window by
// 3: 5. ABAB failing at index 1 has matched AB, which occurs again 2 places to the left: 2 + 2 =
// 4.
TEST(build_tables, gives_the_known_good_suffix_shifts) {
    const std::vector<table_case> cases = {
        {"ABC", {5, 4, 1}},
        {"ABAB", {5, 4, 5, 1}},
        {"AAA", {3, 3, 2}},
        {"MONEY", {9, 8, 7, 6, 1}},
        {"X", {1}},
    };
    for (const auto& c : cases) {
        const bm_pattern p = compile_pattern(c.text, false);
        EXPECT_EQ(p.shift_table, c.shift) << c.text;
    }
}

// Each entry is the distance from a byte's last place in the pattern to the pattern's end, and the
// full length for bytes that do not occur.
TEST(build_tables, gives_the_known_bad_character_shifts) {
    const bm_pattern abc = compile_pattern("ABC", false);
    EXPECT_EQ(abc.skip_table['A'], 2);
    EXPECT_EQ(abc.skip_table['B'], 1);
    EXPECT_EQ(abc.skip_table['C'], 0);
    // Lowercase a counts as absent because the pattern was compiled without folding; 200 and 255
    // show that the table covers the upper half of the byte range.
    for (int b : {0, int('D'), int('a'), 200, 255}) EXPECT_EQ(abc.skip_table[b], 3) << b;

    const bm_pattern money = compile_pattern("MONEY", false);
    const std::string letters = "MONEY";
    // The formula 4 - i works because no letter of MONEY occurs twice. The cast keeps the index
    // from going negative where char is signed.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(money.skip_table[static_cast<unsigned char>(letters[i])], 4 - i);
}

// The largest shift here is 79999, which does not fit in 16 bits, signed or unsigned, so narrower
// table entries would fail.
TEST(build_tables, handles_patterns_longer_than_sixteen_bits) {
    std::string text(40000, 'a');
    text.back() = 'b';
    const bm_pattern p = compile_pattern(text, false);
    EXPECT_EQ(p.skip_table['x'], 40000);
    EXPECT_EQ(p.shift_table.back(), 1);
    // A mismatch at index 0 follows 39999 matched bytes, and the window then moves by its full
    // 40000.
    EXPECT_EQ(p.shift_table.front(), 2 * 40000 - 1);
    std::string hay = "zz" + text;
    const auto* buf = reinterpret_cast<const unsigned char*>(hay.data());
    // The search writes resume_pos, so it needs a copy of the const pattern.
    bm_pattern q = p;
    EXPECT_TRUE(bm_search(q, buf, static_cast<std::int64_t>(hay.size()) - 1));
    EXPECT_EQ(q.resume_pos, static_cast<std::int64_t>(hay.size()));
}

// A newline ends a piece, so one at the very end adds no empty slot, while a leading or doubled
// one does: "\na\n\nb" gives four slots, two of them empty. The expected texts are in capitals
// because folding is on.
TEST(split_patterns, splits_at_newlines_and_gives_empty_pieces_their_slots) {
    struct split_case {
        std::string arg;
        std::vector<std::string> texts;
    };
    const std::vector<split_case> cases = {
        {"a\nb", {"A", "B"}},
        {"a\n", {"A"}},
        {"\na\n\nb", {"", "A", "", "B"}},
        {"", {}},
        {"\n", {""}},
        {"\n\n", {"", ""}},
        {"Money", {"MONEY"}},
    };
    for (const auto& c : cases) {
        const auto patterns = split_patterns(c.arg, true, 100);
        std::vector<std::string> texts;
        for (const auto& p : patterns) texts.push_back(p.text);
        EXPECT_EQ(texts, c.texts) << "argument: " << c.arg;
    }
}

// Gives w0, w1 and so on, each ended by a newline; the last newline opens no further piece, so the
// count of patterns equals count.
std::string numbered_words(int count) {
    std::string arg;
    for (int i = 0; i < count; ++i) {
        arg += 'w';
        arg += std::to_string(i);
        arg += '\n';
    }
    return arg;
}

TEST(split_patterns, keeps_at_most_the_limit) {
    const auto patterns = split_patterns(numbered_words(101), false, 100);
    ASSERT_EQ(patterns.size(), 100u);
    EXPECT_EQ(patterns.back().text, "w99");
}

// The three empty pieces take slots 0 to 2, which leaves 97 of the 100 slots for words: w0 to w96.
TEST(split_patterns, empty_pieces_count_towards_the_limit) {
    const auto patterns = split_patterns("\n\n\n" + numbered_words(101), false, 100);
    ASSERT_EQ(patterns.size(), 100u);
    for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(patterns[slot].length, 0) << slot;
    EXPECT_EQ(patterns[3].text, "w0");
    EXPECT_EQ(patterns.back().text, "w96");
}

// A match of length 0 would leave resume_pos where it was, and a loop that searches until failure
// would never end.
TEST(bm_search, an_empty_pattern_never_matches_and_stays_put) {
    const std::string hay = "abc\n";
    bm_pattern p = compile_pattern("", false);
    p.resume_pos = 1;
    for (const bool cuts : {false, true}) {
        EXPECT_FALSE(bm_search(p, reinterpret_cast<const unsigned char*>(hay.data()), 3, cuts));
        EXPECT_EQ(p.resume_pos, 1);
    }
}

TEST(compile_pattern, folds_only_ascii_letters) {
    const bm_pattern p = compile_pattern("mOney\xe4z1", true);
    // The byte 0xE4 must pass unchanged although it is a letter in Latin-1.
    EXPECT_EQ(p.text, "MONEY\xe4Z1");
    EXPECT_EQ(compile_pattern("mOney", false).text, "mOney");
}

// Leftmost occurrence starting at or after from whose last byte is at or
// before end, as a plain scan finds it; -1 when there is none.
std::int64_t naive_find(const std::string& hay, const std::string& needle, std::int64_t from,
                        std::int64_t end, bool fold) {
    const auto m = static_cast<std::int64_t>(needle.size());
    // The end is inclusive, so a match must have its last byte, s + m - 1, at or before it; an end
    // of -1 leaves no start at all.
    for (std::int64_t s = from; s + m - 1 <= end; ++s) {
        bool same = true;
        for (std::int64_t k = 0; k < m && same; ++k)
            same = fold_byte(static_cast<unsigned char>(hay[s + k]), fold) ==
                   fold_byte(static_cast<unsigned char>(needle[k]), fold);
        if (same) return s;
    }
    return -1;
}

TEST(bm_search, agrees_with_a_naive_search_on_random_texts) {
    // A fixed seed, and plain remainders instead of a library distribution, give the same texts on
    // every run.
    std::mt19937 rng(12345);
    // Few distinct bytes make full and partial matches frequent. Both cases exercise folding, and
    // the bytes above 0x7F catch signed char mistakes.
    const std::string alphabet = "abAB\x80\xff";
    auto random_text = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        const bool fold = round % 2 == 0;
        const std::string hay = random_text(rng() % 60);
        // At least one byte long: the plain scan would find an empty needle everywhere, while
        // bm_search never matches one.
        const std::string needle = random_text(1 + rng() % 6);
        bm_pattern p = compile_pattern(needle, fold);
        const auto size = static_cast<std::int64_t>(hay.size());
        // An empty text gets -1, the inclusive end of nothing, which also avoids a remainder by
        // zero.
        const std::int64_t end = size == 0 ? -1 : static_cast<std::int64_t>(rng() % size);
        std::int64_t from = 0;
        // Walk the text as the scanner does: every occurrence in turn.
        for (;;) {
            p.resume_pos = from;
            const std::int64_t want = naive_find(hay, needle, from, end, fold);
            const bool got = bm_search(p, reinterpret_cast<const unsigned char*>(hay.data()), end);
            ASSERT_EQ(got, want >= 0) << "hay=" << hay << " needle=" << needle << " from=" << from
                                      << " end=" << end << " fold=" << fold;
            if (!got) {
                // Where the walk stopped: before the first window that reaches past end.
                EXPECT_GE(p.resume_pos, from);
                // A start already beyond the end is left alone, hence the larger of the two.
                EXPECT_LE(p.resume_pos, std::max(from, end));
                break;
            }
            ASSERT_EQ(p.resume_pos, want + p.length) << "hay=" << hay << " needle=" << needle;
            // Going on after the match skips overlapping ones in both searches, and the walk ends
            // because each match moves the start by at least one byte.
            from = p.resume_pos;
        }
    }
}

TEST(bm_search, matches_case_as_the_mode_says) {
    const std::string hay = "xx MONEY Money mOnEy money";
    const auto* buf = reinterpret_cast<const unsigned char*>(hay.data());
    const auto end = static_cast<std::int64_t>(hay.size()) - 1;
    auto count = [&](bool fold) {
        // Compiled anew for each mode, so that the second count does not start where the first one
        // stopped.
        bm_pattern p = compile_pattern("money", fold);
        int n = 0;
        while (bm_search(p, buf, end)) ++n;
        return n;
    };
    EXPECT_EQ(count(true), 4);
    EXPECT_EQ(count(false), 1);
}

TEST(bm_search, finds_non_overlapping_occurrences_and_leaves_short_spans_alone) {
    const std::string hay = "aaaaaa";
    const auto* buf = reinterpret_cast<const unsigned char*>(hay.data());
    bm_pattern p = compile_pattern("aaa", false);
    ASSERT_TRUE(bm_search(p, buf, 5));
    // The match at 0 takes bytes 0 to 2, so the next starts at 3; the overlapping ones at 1 and 2
    // are not reported.
    EXPECT_EQ(p.resume_pos, 3);
    ASSERT_TRUE(bm_search(p, buf, 5));
    EXPECT_EQ(p.resume_pos, 6);
    EXPECT_FALSE(bm_search(p, buf, 5));
    EXPECT_EQ(p.resume_pos, 6);

    p.resume_pos = 2;  // span of two bytes, pattern of three
    EXPECT_FALSE(bm_search(p, buf, 3));
    EXPECT_EQ(p.resume_pos, 2);
}

// After a failed search at a line end, resume_pos may rest on the last mismatch. When the limit
// cuts a line, a match could still begin before the limit and end after it, so resume_pos must not
// pass the first start whose window crosses it, end - length + 2. For ABC with end 5 that is 4,
// while the last mismatch was at 5. A start too late for any window stays as it is in both modes.
TEST(bm_search, stops_at_the_last_mismatching_byte_unless_the_limit_cuts_a_line) {
    struct stop_case {
        std::string hay, needle;
        std::int64_t from, end;
        std::int64_t at_line_end, at_cut;  // resume_pos after the failed search
    };
    const std::vector<stop_case> cases = {
        // Windows end at 2 and 5, both mismatch at their last byte.
        {"XXXXXX", "ABC", 0, 5, 5, 4},
        // No window fits: the start stays.
        {"XXXXXX", "ABC", 4, 5, 4, 4},
        {"XXXXXX", "ABC", 5, 3, 5, 5},
        // B shifts by 1: windows end at 2 and 3; 3 is the last mismatch.
        {"XXBXXX", "ABC", 0, 5, 3, 3},
        // The mismatch inside the window: A B matched, X at 1 mismatches.
        {"XXABXX", "ABAB", 0, 5, 5, 3},
        // Folding is not on: abc is not ABC.
        {"xxabcx", "ABC", 0, 5, 5, 4},
    };
    for (const auto& c : cases) {
        for (const bool cuts : {false, true}) {
            // Each mode gets its own pattern, since the failed search of the first would have
            // moved the start.
            bm_pattern p = compile_pattern(c.needle, false);
            p.resume_pos = c.from;
            EXPECT_FALSE(bm_search(p, reinterpret_cast<const unsigned char*>(c.hay.data()), c.end, cuts));
            EXPECT_EQ(p.resume_pos, cuts ? c.at_cut : c.at_line_end)
                << c.hay << " " << c.needle << " from " << c.from << " end " << c.end << " cuts " << cuts;
        }
    }
}

}  // namespace
}  // namespace zorafind
