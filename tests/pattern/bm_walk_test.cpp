#include "pattern/bm_walk.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zorafind {
namespace {

std::string repeated(const std::string& unit, std::size_t size) {
    std::string t;
    while (t.size() < size) t += unit;
    t.resize(size);
    return t;
}

std::string random_text(std::size_t size, const std::string& alphabet, unsigned seed) {
    std::mt19937 rng(seed);
    std::string t(size, ' ');
    for (char& c : t) c = alphabet[rng() % alphabet.size()];
    return t;
}

std::string code_lines(std::size_t size) {
    return repeated("#include <stdio.h>\n  static int posix_fadvis(int fd, long len);\n\treturn 0; }\n", size);
}

struct stop_case {
    const char* name;
    std::string text;
    std::string needle;  // occurs nowhere in text
    bool fold;
};

// Every span of every case, from each start to each limit on a grid, against
// the walk of the search itself: periodic texts, where walks begun at
// neighbouring window ends never meet and the search is followed from its
// start; runs of one byte, where every window compares its last byte whole;
// patterns long against the span; spans shorter than a few windows.
TEST(failed_search_stop, is_where_the_whole_walk_stops) {
    const std::vector<stop_case> cases = {
        {"period two", repeated("ab", 4000), "abb", false},
        {"period three, folded", repeated("abC", 4000), "CBAA", true},
        {"period of the pattern's length", repeated("xyz", 4000), "xyzz", false},
        {"one byte", repeated("a", 3000), "ba", false},
        {"one byte, long pattern", repeated("a", 3000), std::string(1, 'b').append(40, 'a'), false},
        {"random letters", random_text(6000, "abcd", 1), "abcdabcdabcd", false},
        {"random bytes, folded", random_text(6000, "aAbB\x80\xff", 2), "ABBAABAB", true},
        {"long pattern", random_text(6000, "abcdefgh", 3), random_text(70, "abcdefgh", 4), false},
        {"longer than a byte's step", random_text(6000, "ab", 5), repeated("ab", 300).append(1, 'c'), false},
        {"code, folded", code_lines(8000), "POSIX_FADVISE", true},
        {"code, exact", code_lines(8000), "posix_fadvise", false},
    };
    for (const auto& c : cases) {
        const bm_pattern p = compile_pattern(c.needle, c.fold);
        const auto* buf = reinterpret_cast<const unsigned char*>(c.text.data());
        const auto size = static_cast<std::int64_t>(c.text.size());
        for (std::int64_t end = size - 1; end >= 0; end -= 97) {
            for (std::int64_t from = 0; from <= end + 1; from += (end - from > 300 ? 61 : 1)) {
                const bm_walk_result walk = bm_walk(p, buf, from, end);
                ASSERT_EQ(walk.found, -1) << c.name;
                ASSERT_EQ(failed_search_stop(p, buf, from, end), walk.stop)
                    << c.name << ": from " << from << " end " << end;
            }
        }
    }
}


// The mark a carry-over needs of position x: the last newline at or before
// it, or x itself when none precedes it.
std::int64_t mark_of(const std::string& text, std::int64_t x) {
    const std::size_t newline = text.rfind('\n', static_cast<std::size_t>(x));
    return newline == std::string::npos ? x : static_cast<std::int64_t>(newline);
}

// compiled with lazy stops after searches failed searches of buf up to end,
// the first from `from`.
bm_pattern lazily_failed(const bm_pattern& compiled, const unsigned char* buf, std::int64_t from,
                         std::int64_t end, int searches) {
    bm_pattern p = compiled;
    p.stops = stop_rule::lazy;
    p.resume_pos = from;
    for (int k = 0; k < searches; ++k) leave_failed_search(p, buf, end, false);
    return p;
}

// A lazy failed search from each start to each limit on a grid, once or
// made again (a repeat goes on from where the one before stopped), against
// the whole walk (searches that find nothing): where raise_to_stop_line answers, the pattern is left on
// the line of the exact stop and not past it, and exactly on it where the
// stops are settled; and it answers for most of them.
TEST(raise_to_stop_line, leaves_the_pattern_on_the_line_of_the_exact_stop) {
    const std::vector<stop_case> cases = {
        {"code", code_lines(6000), "posix_fadvise", false},
        {"code, folded, short pattern", code_lines(6000), "FADVISEX", true},
        {"short lines", random_text(6000, "ab\n", 6), "abba", false},
        {"lines of a few windows", random_text(6000, "abcd\n abcd abcd ab", 7), "abcdd", false},
        {"no newline", random_text(6000, "abcd", 8), "abcdabcdabcd", false},
        {"period two with lines", repeated("ab\nabab\nba", 6000), "abb", false},
    };
    for (const auto& c : cases) {
        const bm_pattern compiled = compile_pattern(c.needle, c.fold);
        const auto* buf = reinterpret_cast<const unsigned char*>(c.text.data());
        const std::int64_t m = compiled.length;
        int asked = 0;
        int answered = 0;
        for (std::int64_t end = static_cast<std::int64_t>(c.text.size()) - 1; end >= 2 * m; end -= 89) {
            const std::size_t newline = c.text.rfind('\n', static_cast<std::size_t>(end));
            const std::int64_t last_newline = newline == std::string::npos ? -1 : static_cast<std::int64_t>(newline);
            for (std::int64_t from = 0; from + m - 1 <= end; from += (end - from > 200 ? 37 : 1)) {
                if (bm_walk(compiled, buf, from, end).found >= 0) continue;  // failed searches only
                for (const int searches : {1, 2}) {
                    bm_pattern p = lazily_failed(compiled, buf, from, end, searches);
                    std::int64_t exact = from;
                    for (int k = 0; k < searches; ++k)
                        if (exact + m - 1 <= end) exact = bm_walk(compiled, buf, exact, end).stop;
                    ++asked;
                    if (!raise_to_stop_line(p, buf, last_newline)) continue;
                    ++answered;
                    ASSERT_LE(p.resume_pos, exact) << c.name << ": from " << from << " end " << end;
                    ASSERT_EQ(mark_of(c.text, p.resume_pos), mark_of(c.text, exact))
                        << c.name << ": from " << from << " end " << end << " searches " << searches;
                    if (p.pending.empty()) {
                        ASSERT_EQ(p.resume_pos, exact) << c.name;
                    }
                }
            }
        }
        EXPECT_GT(answered, asked / 2) << c.name;
    }
}


// Failed searches of one pattern block after block, as a scan's carry-over
// moves them on, far more of them in a row than a pattern keeps pending:
// settled at points along the way, the lazy pattern resumes where the
// whole walk of each search (made once, or again) leaves it. In a periodic
// text no search's stop is settled by its own last window ends, so each
// settle goes back through every search still pending.
TEST(settle_stop, after_many_failed_searches_in_a_row_is_the_exact_stop) {
    const std::vector<stop_case> cases = {
        {"period two", repeated("ab", 200000), "abb", false},
        {"code", code_lines(200000), "posix_fadvise", false},
        {"random letters, folded", random_text(200000, "abcdABCD\n", 9), "ABCDDCBAX", true},
    };
    constexpr std::int64_t WINDOW = 300;
    for (const auto& c : cases) {
        const bm_pattern compiled = compile_pattern(c.needle, c.fold);
        const std::int64_t m = compiled.length;
        const auto* text = reinterpret_cast<const unsigned char*>(c.text.data());
        std::mt19937 rng(11);
        bm_pattern lazy = compiled;
        lazy.stops = stop_rule::lazy;
        std::int64_t exact = 0;
        std::int64_t base = 0;
        for (int block = 1; base + WINDOW <= static_cast<std::int64_t>(c.text.size()); ++block) {
            const unsigned char* buf = text + base;
            const std::int64_t end = WINDOW - 1 - static_cast<std::int64_t>(rng() % 8);
            const int searches = block % 5 == 0 ? 2 : 1;
            for (int k = 0; k < searches; ++k) {
                leave_failed_search(lazy, buf, end, false);
                if (exact + m - 1 <= end) {
                    const bm_walk_result walk = bm_walk(compiled, buf, exact, end);
                    ASSERT_EQ(walk.found, -1) << c.name;
                    exact = walk.stop;
                }
            }
            const std::int64_t step = WINDOW / 2 + static_cast<std::int64_t>(rng() % (WINDOW / 2 - 2 * m));
            lazy.resume_pos = std::max<std::int64_t>(0, lazy.resume_pos - step);
            exact = std::max<std::int64_t>(0, exact - step);
            base += step;
            if (block % 450 == 0) {
                settle_stop(lazy, text + base);
                ASSERT_EQ(lazy.resume_pos, exact) << c.name << ": block " << block;
            }
        }
        settle_stop(lazy, text + base);
        EXPECT_EQ(lazy.resume_pos, exact) << c.name;
    }
}

// A failed search up to a newline, forecast before it was made, from the
// buffer's start: where take_stop_line takes the forecast for the search
// as made (from each start on a grid, once or made again), the pattern is
// left as raise_to_stop_line leaves it, on the line of the exact stop
// after every repeat; searches made again take it only where the forecast
// says it holds for them. The walks may go through occurrences of the
// pattern below where the search began.
TEST(take_stop_line, leaves_the_pattern_as_raise_to_stop_line_does) {
    const std::vector<stop_case> cases = {
        {"code", code_lines(6000), "posix_fadvise", false},
        {"code holding the pattern", code_lines(3000) + "  posix_fadvise(fd, 0, 0, 1);\n" + code_lines(3000), "posix_fadvise", false},
        {"short lines", random_text(6000, "ab\n", 9), "abba", false},
        {"lines of a few windows, folded", random_text(6000, "ABCD\n abcd ABCD ab", 10), "ABCDD", true},
    };
    int taken_repeated = 0;
    for (const auto& c : cases) {
        const bm_pattern compiled = compile_pattern(c.needle, c.fold);
        const auto* buf = reinterpret_cast<const unsigned char*>(c.text.data());
        const std::int64_t m = compiled.length;
        int taken = 0;
        for (std::size_t nl = c.text.find('\n', 2 * m); nl != std::string::npos; nl = c.text.find('\n', nl + 53)) {
            const auto end = static_cast<std::int64_t>(nl);
            const stop_line_forecast forecast = forecast_stop_line(compiled, buf, end);
            for (std::int64_t from = 0; from + m - 1 <= end; from += (end - from > 200 ? 41 : 1)) {
                if (bm_walk(compiled, buf, from, end).found >= 0) continue;  // failed searches only
                for (const int searches : {1, 2, 3}) {
                    bm_pattern raised = lazily_failed(compiled, buf, from, end, searches);
                    bm_pattern took = raised;
                    if (!take_stop_line(took, buf, end, forecast)) continue;
                    ASSERT_TRUE(searches == 1 || forecast.repeats_alike) << c.name;
                    ++taken;
                    taken_repeated += searches > 1;
                    ASSERT_TRUE(raise_to_stop_line(raised, buf, end)) << c.name << ": from " << from << " end " << end;
                    ASSERT_EQ(took.resume_pos, raised.resume_pos)
                        << c.name << ": from " << from << " end " << end << " searches " << searches;
                    ASSERT_EQ(took.pending.size(), raised.pending.size()) << c.name;
                    std::int64_t exact = from;
                    for (int k = 0; k < searches; ++k)
                        if (exact + m - 1 <= end) exact = bm_walk(compiled, buf, exact, end).stop;
                    ASSERT_EQ(mark_of(c.text, took.resume_pos), mark_of(c.text, exact)) << c.name;
                }
            }
        }
        EXPECT_GT(taken, 100) << c.name;
    }
    EXPECT_GT(taken_repeated, 100);
}

}  // namespace
}  // namespace zorafind
