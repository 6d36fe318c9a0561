/*
 * Delivers a descriptor's bytes either through successive reads or as one mapping. The reads keep
 * a running count, which can show the end without a further read and which rewind sets back;
 * mapping neither looks at it nor changes it.
 */
#include "scan/file_source.h"

#include "platform/file_mapping.h"
#include "platform/files.h"

namespace zorafind {
namespace {

class mapped_file : public mapped_bytes {
public:
    explicit mapped_file(std::unique_ptr<platform::file_mapping> mapping) : mapping_(std::move(mapping)) {}
    const unsigned char* data() const override { return mapping_->data(); }
    std::int64_t size() const override { return mapping_->size(); }
    void prepare(std::int64_t offset, std::int64_t length) override { mapping_->prepare(offset, length); }
    std::int64_t lost_from() const override { return mapping_->lost_from(); }
    int error_at(std::int64_t offset) override { return mapping_->error_at(offset); }
    void release(std::int64_t offset, std::int64_t length) override { mapping_->release(offset, length); }
    std::int64_t size_now() override { return mapping_->size_now(); }

private:
    std::unique_ptr<platform::file_mapping> mapping_;
};

}  // namespace

std::unique_ptr<mapped_bytes> file_source::map() {
    // A size of 0 means unknown, so there is no length to map; the caller gets nullptr, as when
    // the mapping fails.
    if (expected_size_ <= 0) return nullptr;
    auto mapping = platform::file_mapping::map(fd_, expected_size_);
    if (!mapping) return nullptr;
    return std::make_unique<mapped_file>(std::move(mapping));
}

read_result file_source::read(unsigned char* dst, std::size_t max) {
    if (ended_) return {0, 0};
    int err = 0;
    const std::int64_t n = platform::read_some(fd_, dst, max, err);
    if (n < 0) return {0, err};
    delivered_ += n;
    // With 100 bytes expected and max 64, reads of 64 and 36 end here; with max 50 the second read
    // is full, so another must find the end.
    ended_ = n > 0 && n < static_cast<std::int64_t>(max) && delivered_ == expected_size_;
    return {n, 0};
}

// Once ended_ is set, read returns without touching the descriptor, so it cannot wait.
bool file_source::read_may_wait() { return !ended_ && platform::read_would_wait(fd_); }

bool file_source::rewind() {
    if (expected_size_ <= 0) return false;
    // A file opened for the search and not read yet is at its start.
    int err = 0;
    // A failed seek leaves the count and ended_ as they were.
    if ((delivered_ > 0 || ended_) && !platform::seek_to_start(fd_, err)) return false;
    delivered_ = 0;
    ended_ = false;
    return true;
}

}  // namespace zorafind
