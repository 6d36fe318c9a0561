#pragma once
// Descriptor writes and the ways the process ends on a failed write.

#include <cstddef>

namespace zorafind::platform {

constexpr int STDOUT_FD = 1;
constexpr int STDERR_FD = 2;

// Writes all bytes, retrying on interruption. Returns 0, or the errno of the
// write that failed.
int write_all(int fd, const char* data, std::size_t size);

// Restores the terminal and ends the process as one killed by a closed pipe.
[[noreturn]] void end_by_closed_pipe();

// From here on a write to a closed pipe fails with EPIPE instead of killing
// the process.
void report_closed_pipes();

}  // namespace zorafind::platform
