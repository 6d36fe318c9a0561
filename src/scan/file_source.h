#pragma once

#include "scan/byte_source.h"

namespace zorafind {

// The bytes of an open file descriptor, read as they are. expected_size is
// the file's size when it was opened, or 0 when not known. A read that stops
// short exactly at that size is taken as the end, which saves the read that
// would only confirm it; a file whose size changed meanwhile does not stop
// there and is read on to its end. live: the descriptor delivers what has
// come so far, and a read may wait for more (not a regular file).
class file_source : public byte_source {
public:
    explicit file_source(int fd, std::int64_t expected_size = 0, bool live = false)
        : fd_(fd), expected_size_(expected_size), live_(live) {}
    read_result read(unsigned char* dst, std::size_t max) override;
    bool live() const override { return live_; }
    bool read_may_wait() override;
    std::int64_t expected_size() const override { return expected_size_; }
    // A file of known size (a regular file) can be read again.
    bool rewind() override;
    // A file of known size maps.
    std::unique_ptr<mapped_bytes> map() override;

private:
    int fd_;
    std::int64_t expected_size_;
    bool live_;
    std::int64_t delivered_ = 0;
    bool ended_ = false;
};

}  // namespace zorafind
