#pragma once
// File services: expanding a file specification, opening and reading files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorafind::platform {

// Which file a name leads to: its device and inode.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const file_identity&) const = default;
};

struct found_file {
    std::string path;  // directory part of spec + name
    std::string name;  // the name alone, without directory
    file_identity identity;  // as it was when found
    std::int64_t size = 0;   // bytes, as it was when found
};

// The regular files (or links to them) that spec names, in byte order of
// their names. The directory part is taken literally; the last component may
// hold the wildcards * and ?, which do not match a leading dot. Without
// wildcards, spec names at most that one file.
std::vector<found_file> expand_file_spec(const std::string& spec);

// Opens path for reading. Returns a descriptor, or -1 with err set to errno.
int open_for_reading(const std::string& path, int& err);

// Reads up to max bytes, retrying on interruption. Returns the count (0 at
// the end of the file), or -1 with err set to errno.
std::int64_t read_some(int fd, unsigned char* dst, std::size_t max, int& err);

void close_file(int fd);

// The identity of the file open as fd; false when it cannot be told.
bool identity_of(int fd, file_identity& identity);

// The system's text for an errno value.
std::string error_text(int err);

}  // namespace zorafind::platform
