#include "scan/match_line.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace zorafind {
namespace {

// The newline before pos is looked for in stretches that double, so that
// no byte more than twice as far back as it is read.
constexpr std::int64_t FIRST_STRETCH = 64;

std::int64_t line_start_at(const unsigned char* buffer, std::int64_t pos) {
    std::int64_t to = pos + 1;  // the stretch looked at ends before it
    for (std::int64_t stretch = FIRST_STRETCH; to > 0; stretch *= 2) {
        const std::int64_t from = std::max<std::int64_t>(0, pos + 1 - stretch);
        if (const void* before = memrchr(buffer + from, '\n', static_cast<std::size_t>(to - from)))
            return static_cast<const unsigned char*>(before) - buffer + 1;
        to = from;
    }
    return 0;
}

}  // namespace

line_span match_line(const unsigned char* buffer, std::int64_t pos, std::int64_t end) {
    assert(0 <= pos && pos <= end);
    const void* after = std::memchr(buffer + pos, '\n', static_cast<std::size_t>(end - pos + 1));
    return {line_start_at(buffer, pos), after ? static_cast<const unsigned char*>(after) - buffer : end};
}

std::int64_t line_lookup_reach(std::int64_t line_start, std::int64_t pos) {
    return std::max(FIRST_STRETCH, 2 * (pos + 2 - line_start));
}

}  // namespace zorafind
