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

}  // namespace zorafind
