#include "scan/match_line.h"

#include <gtest/gtest.h>

#include <string>

namespace zorafind {
namespace {

struct line_case {
    const char* name;
    std::string buffer;
    std::int64_t pos, end;
    std::int64_t start, last;
};

TEST(match_line, the_line_around_a_position) {
    const line_case cases[] = {
        {"first line, from the buffer's start to its newline", "abc\ndef\n", 1, 7, 0, 3},
        {"a middle line", "abc\ndef\nghi\n", 5, 11, 4, 7},
        {"the position on the line's first byte", "abc\ndef\n", 4, 7, 4, 7},
        {"a newline at the position: the line after it, empty", "abc\ndef\n", 3, 7, 4, 3},
        {"no newline up to end: the line ends at end", "abc\ndefgh", 5, 6, 4, 6},
        {"a newline past end does not count", "abc\ndef\n", 5, 6, 4, 6},
        {"the whole buffer one line", "abcdef", 2, 5, 0, 5},
        {"position and end at the buffer's first byte", "a\n", 0, 0, 0, 0},
        {"a newline just before the position", "ab\n\ncd\n", 4, 6, 4, 6},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.name);
        const line_span line =
            match_line(reinterpret_cast<const unsigned char*>(c.buffer.data()), c.pos, c.end);
        EXPECT_EQ(line.start, c.start);
        EXPECT_EQ(line.last, c.last);
    }
}

TEST(match_line, a_long_line_in_a_large_buffer) {
    std::string buffer = "head\n" + std::string(1 << 20, 'x') + "\ntail\n";
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    const std::int64_t end = static_cast<std::int64_t>(buffer.size()) - 1;
    const line_span line = match_line(bytes, 5 + (1 << 19), end);
    EXPECT_EQ(line.start, 5);
    EXPECT_EQ(line.last, 5 + (1 << 20));
}

TEST(match_line, a_position_past_end_is_refused_in_checked_builds) {
    const auto* bytes = reinterpret_cast<const unsigned char*>("abc\n");
    EXPECT_DEBUG_DEATH(match_line(bytes, 3, 2), "pos <= end");
}

}  // namespace
}  // namespace zorafind
