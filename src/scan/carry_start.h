#pragma once
// Where the bytes a block keeps for the next one start.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pattern/bm_pattern.h"
#include "pattern/bm_walk.h"

namespace zorafind {

// Position of the last newline among the first valid bytes, or -1.
inline std::int64_t last_newline(const unsigned char* buffer, std::int64_t valid) {
    const void* hit = memrchr(buffer, '\n', static_cast<std::size_t>(valid));
    return hit ? static_cast<const unsigned char*>(hit) - buffer : -1;
}

// First byte that must be kept for the next block: the start of the line in
// which the earliest pattern resumes, or that resume position itself when no
// newline precedes it. Patterns longer than longest hold nothing back. A
// pending stop is looked at only where it may decide that line: each
// resumes at or past its resume_pos, so one that holds no newline after it
// up to the earliest known position cannot move the line's start. Of one
// that may, only the line it leaves the pattern on is worked out where
// that is cheaper than the exact stop: raise(pattern) does what
// raise_to_stop_line(pattern, buffer, newline) does, or returns false and
// changes nothing (the stop is then settled). newline is the last newline
// at or before last, or -1: no byte is looked at twice for it.
template <class Raise>
std::int64_t carry_start(std::vector<bm_pattern>& patterns, const unsigned char* buffer, std::int64_t longest,
                         std::int64_t last, std::int64_t newline, Raise&& raise) {
    const auto newline_up_to = [&](std::int64_t at) {
        return at >= newline ? newline : last_newline(buffer, at + 1);
    };
    const auto holds_back = [&](const bm_pattern& p) { return p.length > 0 && p.length <= longest; };
    std::int64_t earliest = last;
    for (const auto& pattern : patterns)
        if (holds_back(pattern) && pattern.pending.empty()) earliest = std::min(earliest, pattern.resume_pos);
    for (;;) {
        bm_pattern* lowest = nullptr;
        for (auto& pattern : patterns)
            if (holds_back(pattern) && !pattern.pending.empty() && (!lowest || pattern.resume_pos < lowest->resume_pos))
                lowest = &pattern;
        if (!lowest || lowest->resume_pos >= earliest) break;
        const std::int64_t before = newline_up_to(earliest);
        if (before >= 0 && before <= lowest->resume_pos) break;
        if (!raise(*lowest)) settle_stop(*lowest, buffer);
        earliest = std::min(earliest, lowest->resume_pos);
    }
    const std::int64_t line_end = newline_up_to(earliest);
    return line_end >= 0 ? line_end + 1 : earliest;
}

}  // namespace zorafind
