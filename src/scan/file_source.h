#pragma once

#include "scan/byte_source.h"

namespace zorafind {

// The bytes of an open file descriptor, read as they are.
class file_source : public byte_source {
public:
    explicit file_source(int fd) : fd_(fd) {}
    read_result read(unsigned char* dst, std::size_t max) override;

private:
    int fd_;
};

}  // namespace zorafind
