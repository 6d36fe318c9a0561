#pragma once
// The line around a match, as the printer shows it.

#include <cstdint>

namespace zorafind {

struct line_span {
    std::int64_t start;  // first byte of the line
    std::int64_t last;   // its newline, or end when the line goes on past end
};

// The line that holds buffer[pos]: it starts after the last newline at or
// before pos (at buffer[0] when there is none) and ends at the first newline
// in [pos, end], else at end. Requires 0 <= pos <= end; reads buffer[pos..end]
// and, before pos, no byte more than line_lookup_reach(start, pos) bytes
// back from pos + 1 (nor before buffer[0]). Searched with memrchr and
// memchr, so long lines cost little.
line_span match_line(const unsigned char* buffer, std::int64_t pos, std::int64_t end);

// How far back from pos + 1 match_line reads at most, for a line that
// starts at line_start (after a newline at line_start - 1, or at 0).
std::int64_t line_lookup_reach(std::int64_t line_start, std::int64_t pos);

}  // namespace zorafind
