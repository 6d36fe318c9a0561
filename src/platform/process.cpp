/*
 * Writes to descriptors and ends the process; report_closed_pipes records how SIGPIPE stood at
 * start, and end_by_closed_pipe reads that record to choose between returning and dying by the
 * signal.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

#include "platform/terminal.h"

namespace zorafind::platform {
namespace {

bool pipe_signal_ignored_at_start = false;

}  // namespace

int write_all(int fd, const char* data, std::size_t size) {
    assert(fd >= 0 && (data || size == 0));
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

void hold_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int held = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        // The lowest free descriptor is fd itself, the lower ones being open.
        if (held > fd) {
            dup2(held, fd);
            close(held);
        }
    }
}

void end_by_closed_pipe() {
    if (pipe_signal_ignored_at_start) return;
    terminal_restore();
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
    // Reached if raise returns, as with SIGPIPE blocked; 141 is 128 + 13, a shell's status for
    // that signal.
    _exit(141);
}

void report_closed_pipes() {
    // A second call would find the SIG_IGN set by the first and record it as the starting state.
    pipe_signal_ignored_at_start = signal(SIGPIPE, SIG_IGN) == SIG_IGN;
}

void end_process(int status) {
    terminal_restore();
    _exit(status);
}

}  // namespace zorafind::platform
