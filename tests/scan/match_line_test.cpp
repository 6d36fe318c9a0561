#include "scan/match_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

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

// Lines of many lengths, around the first stretch looked back over and its
// doublings; at each position, the bytes from as far back as the reach are
// copied alone to memory of their own, so that a read further back is one
// out of bounds (which the sanitizer build reports), and the line is
// checked against a walk over the bytes one at a time.
TEST(match_line, reads_back_no_further_than_its_reach) {
    std::string text;
    for (const int length : {0, 1, 5, 62, 63, 64, 65, 127, 128, 129, 300}) text += std::string(length, 'x') + "\n";
    text += std::string(200, 'y');
    const auto size = static_cast<std::int64_t>(text.size());
    for (std::int64_t pos = 0; pos < size; ++pos) {
        std::int64_t start = pos + 1;
        while (start > 0 && text[static_cast<std::size_t>(start - 1)] != '\n') --start;
        std::int64_t last = pos;
        while (last < size - 1 && text[static_cast<std::size_t>(last)] != '\n') ++last;
        const std::int64_t first = std::max<std::int64_t>(0, pos + 1 - line_lookup_reach(start, pos));
        const std::vector<unsigned char> own(text.begin() + first, text.end());
        const auto origin = reinterpret_cast<std::uintptr_t>(own.data()) - static_cast<std::uintptr_t>(first);
        const line_span line = match_line(reinterpret_cast<const unsigned char*>(origin), pos, size - 1);
        ASSERT_EQ(line.start, start) << "at " << pos;
        ASSERT_EQ(line.last, last) << "at " << pos;
    }
}

TEST(match_line, a_position_past_end_is_refused_in_checked_builds) {
    const auto* bytes = reinterpret_cast<const unsigned char*>("abc\n");
    EXPECT_DEBUG_DEATH(match_line(bytes, 3, 2), "pos <= end");
}

}  // namespace
}  // namespace zorafind
