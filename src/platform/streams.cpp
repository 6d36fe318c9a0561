/*
 * Classifies descriptors and enlarges pipe buffers, by asking the kernel.
 */
#include "platform/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorafind::platform {

stream_kind kind_of(int fd) {
    if (isatty(fd) == 1) return stream_kind::terminal;
    struct stat st {};
    if (fstat(fd, &st) != 0) return stream_kind::other;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return stream_kind::pipe;
    if (S_ISREG(st.st_mode)) return stream_kind::regular_file;
    return stream_kind::other;
}

void widen_pipe(int fd) {
    const int room = fcntl(fd, F_GETPIPE_SZ);
    // F_GETPIPE_SZ fails with -1 on anything but a pipe, and a pipe already this large is not
    // shrunk.
    if (room >= 0 && room < PIPE_ROOM) fcntl(fd, F_SETPIPE_SZ, PIPE_ROOM);
}

}  // namespace zorafind::platform
