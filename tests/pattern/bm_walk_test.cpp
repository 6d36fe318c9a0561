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

}  // namespace
}  // namespace zorafind
