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

// Gives the pipe or FIFO open as fd room for at least PIPE_ROOM bytes, as
// far as the system lets this user: a writer ahead of the reader then
// hands over larger pieces, with fewer switches between the two. Anything
// else, or a pipe that may not grow, stays as it is.
constexpr int PIPE_ROOM = 1 << 20;
void widen_pipe(int fd);

}  // namespace zorafind::platform
