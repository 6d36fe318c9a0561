#include "scan/file_source.h"

#include "platform/files.h"

namespace zorafind {

read_result file_source::read(unsigned char* dst, std::size_t max) {
    if (ended_) return {0, 0};
    int err = 0;
    const std::int64_t n = platform::read_some(fd_, dst, max, err);
    if (n < 0) return {0, err};
    delivered_ += n;
    ended_ = n > 0 && n < static_cast<std::int64_t>(max) && delivered_ == expected_size_;
    return {n, 0};
}

bool file_source::rewind() {
    if (expected_size_ <= 0) return false;
    // A file opened for the search and not read yet is at its start.
    int err = 0;
    if ((delivered_ > 0 || ended_) && !platform::seek_to_start(fd_, err)) return false;
    delivered_ = 0;
    ended_ = false;
    return true;
}

read_result file_source::read_at(unsigned char* dst, std::size_t max, std::int64_t offset) {
    int err = 0;
    const std::int64_t n = platform::read_some_at(fd_, dst, max, offset, err);
    if (n < 0) return {0, err};
    return {n, 0};
}

}  // namespace zorafind
