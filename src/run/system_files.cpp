/*
 * Opens, lists and identifies files through the platform layer, and keeps one allowance of mapped
 * bytes for all open files. open hands out an open_file that refers to mapping_room_; its map
 * draws the file's size from there and returns a budgeted_mapping, which pays it back when
 * destroyed. So the system_files object must outlive the sources and mappings that open led to.
 */
#include "run/system_files.h"

#include "platform/process.h"
#include "platform/streams.h"
#include "scan/file_source.h"

namespace zorafind {
namespace {

// A mapping that holds its bytes of the mapping budget while it lasts.
class budgeted_mapping : public mapped_bytes {
public:
    // The bytes must already have been taken from room: the constructor takes nothing, and the
    // destructor gives back exactly this amount.
    budgeted_mapping(std::unique_ptr<mapped_bytes> mapped, system_files::mapping_room& room, std::int64_t bytes)
        : mapped_(std::move(mapped)), room_(room), bytes_(bytes) {}
    ~budgeted_mapping() override { room_.give_back(bytes_); }
    budgeted_mapping(const budgeted_mapping&) = delete;
    budgeted_mapping& operator=(const budgeted_mapping&) = delete;

    const unsigned char* data() const override { return mapped_->data(); }
    std::int64_t size() const override { return mapped_->size(); }
    void prepare(std::int64_t offset, std::int64_t length) override { mapped_->prepare(offset, length); }
    std::int64_t lost_from() const override { return mapped_->lost_from(); }
    int error_at(std::int64_t offset) override { return mapped_->error_at(offset); }
    void release(std::int64_t offset, std::int64_t length) override { mapped_->release(offset, length); }
    std::int64_t size_now() override { return mapped_->size_now(); }

private:
    const std::unique_ptr<mapped_bytes> mapped_;
    system_files::mapping_room& room_;
    const std::int64_t bytes_;
};

// An open file's bytes; the descriptor is closed with it.
class open_file : public file_source {
public:
    open_file(int fd, std::int64_t size, system_files::mapping_room& room)
        : file_source(fd, size), fd_(fd), size_(size), room_(room) {}
    ~open_file() override { platform::close_file(fd_); }
    open_file(const open_file&) = delete;
    open_file& operator=(const open_file&) = delete;

    std::unique_ptr<mapped_bytes> map() override {
        // Taken before mapping, so that threads mapping at the same time cannot together pass the
        // budget; a refusal leaves the source to be read instead.
        if (!room_.take(size_)) return nullptr;
        std::unique_ptr<mapped_bytes> mapped = file_source::map();
        if (!mapped) {
            room_.give_back(size_);
            return nullptr;
        }
        return std::make_unique<budgeted_mapping>(std::move(mapped), room_, size_);
    }

private:
    int fd_;
    std::int64_t size_;
    system_files::mapping_room& room_;
};

}  // namespace

bool system_files::mapping_room::take(std::int64_t bytes) {
    if (!limited_) return true;
    std::int64_t left = left_.load(std::memory_order_relaxed);
    // A failed exchange reloads left, so the test runs on the current value. With 100 left and two
    // threads asking for 60, one leaves 40; the other then sees 40 and stops without taking.
    while (left >= bytes && !left_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed)) {
    }
    // After a successful exchange left still holds the amount before it, so this is true just when
    // the bytes were taken.
    return left >= bytes;
}

void system_files::mapping_room::give_back(std::int64_t bytes) {
    if (limited_) left_.fetch_add(bytes, std::memory_order_relaxed);
}

system_files::system_files(std::int64_t mapping_budget) : mapping_room_(mapping_budget) {
    output_known_ = platform::identity_of(platform::STDOUT_FD, output_); }

platform::found_files system_files::expand(const std::string& spec, const platform::found_listener& on_found,
                                           bool more_to_come) {
    return platform::expand_file_spec(spec, on_found, &read_before_, more_to_come);
}

std::unique_ptr<byte_source> system_files::open(const platform::found_file& file, int& err,
                                                platform::file_identity& identity) {
    platform::open_file_facts facts;
    const int fd = platform::open_for_reading(file.path, err, facts);
    if (fd < 0) return nullptr;
    // Set only once the file is open; when the open fails, the caller's identity is not assigned
    // here.
    identity = facts.identity;
    return std::make_unique<open_file>(fd, facts.size, mapping_room_);
}

platform::name_kind system_files::kind_of(const std::string& spec) const { return platform::kind_of_name(spec); }

bool system_files::is_standard_output(const platform::file_identity& identity) const {
    return output_known_ && identity == output_;
}

std::unique_ptr<byte_source> system_files::open_standard_input() {
    // Only a regular file can be both; a terminal on both is the user's.
    platform::file_identity input;
    const bool regular = platform::kind_of(platform::STDIN_FD) == platform::stream_kind::regular_file;
    // Null here means that input and output are the same regular file, where a search could go on
    // to read its own output.
    if (regular && platform::identity_of(platform::STDIN_FD, input) && output_known_ && input == output_)
        return nullptr;
    if (!regular) platform::widen_pipe(platform::STDIN_FD);
    // A plain file_source, not an open_file: its end does not go through close_file here, and
    // mapping_room_ is not charged.
    return std::make_unique<file_source>(platform::STDIN_FD, 0, !regular);
}

}  // namespace zorafind
