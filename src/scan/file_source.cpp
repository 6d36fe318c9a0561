#include "scan/file_source.h"

#include "platform/files.h"

namespace zorafind {

read_result file_source::read(unsigned char* dst, std::size_t max) {
    int err = 0;
    const std::int64_t n = platform::read_some(fd_, dst, max, err);
    return n < 0 ? read_result{0, err} : read_result{n, 0};
}

}  // namespace zorafind
