#include "scan/match_line.h"

#include <cassert>
#include <cstring>

namespace zorafind {

line_span match_line(const unsigned char* buffer, std::int64_t pos, std::int64_t end) {
    assert(0 <= pos && pos <= end);
    const void* before = memrchr(buffer, '\n', static_cast<std::size_t>(pos + 1));
    const void* after = std::memchr(buffer + pos, '\n', static_cast<std::size_t>(end - pos + 1));
    return {before ? static_cast<const unsigned char*>(before) - buffer + 1 : 0,
            after ? static_cast<const unsigned char*>(after) - buffer : end};
}

}  // namespace zorafind
