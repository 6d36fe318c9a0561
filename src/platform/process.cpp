#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

#include "platform/terminal.h"

namespace zorafind::platform {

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

void end_by_closed_pipe() {
    terminal_restore();
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
    _exit(141);
}

void report_closed_pipes() { signal(SIGPIPE, SIG_IGN); }

}  // namespace zorafind::platform
