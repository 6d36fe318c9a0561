#pragma once
// Where the scanner's bytes come from: an open file, or memory in tests.

#include <cassert>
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
    // How many bytes the source expects to deliver, or 0 when it cannot
    // tell; a guide for how to read, not a limit.
    virtual std::int64_t expected_size() const { return 0; }
    // Starts the data again from its first byte, for a second look; false
    // when the source cannot (it then delivers as before).
    virtual bool rewind() { return false; }
    // Whether read_at serves, and may be called from several threads at once
    // (while read is not called).
    virtual bool reads_at_offsets() const { return false; }
    // Delivers up to max bytes from the given offset of the data into dst;
    // 0 bytes at or past its end. Only where reads_at_offsets().
    virtual read_result read_at(unsigned char*, std::size_t, std::int64_t) {
        assert(!"read_at of a source that does not read at offsets");
        return {0, 0};
    }
};

}  // namespace zorafind
