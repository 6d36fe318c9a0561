#pragma once
// What the standard streams are connected to.

namespace zorafind::platform {

constexpr int STDIN_FD = 0;

enum class stream_kind {
    terminal,
    pipe,          // a pipe, a FIFO or a socket: another program reads or writes it
    regular_file,
    other,         // a device that is not a terminal (/dev/null), or not known
};

// What the open descriptor fd is connected to.
stream_kind kind_of(int fd);

}  // namespace zorafind::platform
