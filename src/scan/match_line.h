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
// in [pos, end], else at end. Requires 0 <= pos <= end; buffer[0..end] must
// be readable. Searched with memrchr and memchr, so long lines cost little.
line_span match_line(const unsigned char* buffer, std::int64_t pos, std::int64_t end);

}  // namespace zorafind
