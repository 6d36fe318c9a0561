#pragma once
// Where the scanner's bytes come from: an open file, or memory in tests.

#include <cstddef>
#include <cstdint>

namespace zorafind {

struct read_result {
    std::int64_t count = 0;  // bytes delivered; 0 at the end of the data
    int error = 0;           // errno of a failed read; count is 0 then
};

class byte_source {
public:
    virtual ~byte_source() = default;
    // Delivers up to max bytes into dst.
    virtual read_result read(unsigned char* dst, std::size_t max) = 0;
};

}  // namespace zorafind
