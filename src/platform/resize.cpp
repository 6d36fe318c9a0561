/*
 * Turns SIGWINCH into a byte in a non-blocking pipe and a running count; take_resize drains the
 * pipe and leaves the count alone.
 */
#include "platform/resize.h"

#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zorafind::platform {
namespace {

int pipe_ends[2] = {-1, -1};
std::atomic<unsigned> resizes{0};

// Async-signal-safe; a full pipe already says that a change is pending.
void on_resize(int) {
    // The interrupted code may yet read errno, which write can change.
    const int saved_errno = errno;
    ++resizes;
    const char mark = 1;
    [[maybe_unused]] const ssize_t ignored = write(pipe_ends[1], &mark, 1);
    errno = saved_errno;
}

}  // namespace

void watch_resizes() {
    if (pipe_ends[0] >= 0 || pipe2(pipe_ends, O_NONBLOCK | O_CLOEXEC) != 0) return;
    handle_signal(SIGWINCH, on_resize, SA_RESTART);
}

int resize_descriptor() { return pipe_ends[0]; }

bool take_resize() {
    if (pipe_ends[0] < 0) return false;
    bool changed = false;
    // Three pending marks give one true; the emptied pipe fails with EAGAIN, ending the loop.
    char marks[64];
    while (read(pipe_ends[0], marks, sizeof marks) > 0) changed = true;
    return changed;
}

unsigned resize_count() { return resizes.load(std::memory_order_relaxed); }

}  // namespace zorafind::platform
