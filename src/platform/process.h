#pragma once
// Descriptor writes, the standard descriptors, and the ways the process ends.

#include <cstddef>

namespace zorafind::platform {

constexpr int STDOUT_FD = 1;
constexpr int STDERR_FD = 2;

// Writes all bytes, retrying on interruption. Returns 0, or the errno of the
// write that failed.
int write_all(int fd, const char* data, std::size_t size);

// Descriptors 0, 1 and 2 that are closed are held by /dev/null, opened the
// other way round (0 for writing, 1 and 2 for reading), so that using them
// fails as on a closed descriptor and no file opened later takes their
// place. Called first thing at start.
void hold_standard_descriptors();

// Restores the terminal and ends the process as one killed by a closed pipe,
// unless the program was started with SIGPIPE ignored: then it returns, and
// the closed pipe is a write error like any other.
void end_by_closed_pipe();

// From here on a write to a closed pipe fails with EPIPE instead of killing
// the process.
void report_closed_pipes();

// Restores the terminal and ends the process with status, without running
// exit handlers.
[[noreturn]] void end_process(int status);

}  // namespace zorafind::platform
