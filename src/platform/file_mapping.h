#pragma once
// A file's bytes mapped into memory for reading, guarded against pages that
// cannot be read (past the end of a file that shrank meanwhile, or an I/O
// error): such a page reads as zeros instead of ending the process with
// SIGBUS, and the mapping notes where it lost bytes.

#include <cstdint>
#include <memory>

namespace zorafind::platform {

class file_mapping {
public:
    // Maps the first size bytes (size > 0) of the open file fd, read-only.
    // Null when the system will not (no address space for it, a file that
    // cannot be mapped, more guarded mappings at once than the guard holds).
    static std::unique_ptr<file_mapping> map(int fd, std::int64_t size);
    ~file_mapping();
    file_mapping(const file_mapping&) = delete;
    file_mapping& operator=(const file_mapping&) = delete;

    const unsigned char* data() const { return data_; }
    std::int64_t size() const { return size_; }

    // Sets up the pages of [offset, offset + length) so that reading them
    // takes no page faults; may be called from any thread. False, and the
    // mapping notes a loss, when some of them cannot be read; false too
    // when a page of them was lost before.
    bool prepare(std::int64_t offset, std::int64_t length) const;
    // The offset of the first page found gone (a read of it, or prepare,
    // failed), or size() while none was; from any thread.
    std::int64_t lost_from() const;
    // The errno of reading the file itself at offset, or 0 when that reads
    // a byte or finds the end of the file.
    int error_at(std::int64_t offset) const;
    // The pages wholly inside [offset, offset + length) leave the process's
    // resident memory; reading them again reads the file again.
    void release(std::int64_t offset, std::int64_t length) const;
    // The file's size now, or -1 when the system cannot tell.
    std::int64_t size_now() const;

private:
    file_mapping(int fd, unsigned char* data, std::int64_t size, int slot)
        : fd_(fd), data_(data), size_(size), slot_(slot) {}

    int fd_;
    unsigned char* data_;
    std::int64_t size_;
    int slot_;  // the guard's record of this mapping
};

}  // namespace zorafind::platform
