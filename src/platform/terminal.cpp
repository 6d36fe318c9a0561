#include "platform/terminal.h"

#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zorafind::platform {
namespace {

int tty_fd = -2;  // -2: not yet opened, -1: no terminal
termios saved_modes{};
std::atomic<bool> modes_changed{false};

// The restore text lives in a fixed buffer so that a signal handler can
// write it without allocating.
constexpr std::size_t RESTORE_TEXT_SIZE = 64;
char restore_text[RESTORE_TEXT_SIZE];
std::atomic<std::size_t> restore_length{0};

void write_to_tty(const char* data, std::size_t size) {
    if (tty_fd >= 0) write_all(tty_fd, data, size);
}

void on_fatal_signal(int sig) {
    terminal_restore();
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_restore_handlers() {
    std::atexit(terminal_restore);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL}) {
        struct sigaction action {};
        action.sa_handler = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(sig, &action, nullptr);
    }
}

int tty() {
    if (tty_fd == -2) {
        tty_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty_fd >= 0) install_restore_handlers();
    }
    return tty_fd;
}

void enter_key_mode() {
    if (modes_changed || tty() < 0) return;
    if (tcgetattr(tty_fd, &saved_modes) != 0) return;
    termios raw = saved_modes;
    // Single keys without echo; Ctrl-C still interrupts.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    modes_changed = true;
    tcsetattr(tty_fd, TCSANOW, &raw);
}

winsize terminal_size() {
    winsize size{};
    if (tty() < 0 || ioctl(tty_fd, TIOCGWINSZ, &size) != 0) size = winsize{};
    return size;
}

}  // namespace

bool terminal_present() { return tty() >= 0; }

int terminal_rows() {
    const winsize size = terminal_size();
    return size.ws_row > 0 ? size.ws_row : 25;
}

int terminal_columns() {
    const winsize size = terminal_size();
    return size.ws_col > 0 ? size.ws_col : 80;
}

void terminal_write(std::string_view bytes) {
    if (tty() >= 0) write_to_tty(bytes.data(), bytes.size());
}

bool terminal_key_waiting() {
    if (tty() < 0) return false;
    enter_key_mode();
    pollfd waiting{tty_fd, POLLIN, 0};
    return poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN);
}

int terminal_read_key() {
    if (tty() < 0) return 0;
    enter_key_mode();
    unsigned char key = 0;
    for (;;) {
        const ssize_t n = read(tty_fd, &key, 1);
        if (n == 1) return key;
        if (n < 0 && errno == EINTR) continue;
        return 0;  // the terminal went away: nothing more to wait for
    }
}

void terminal_set_restore_text(std::string text) {
    const std::size_t n = std::min(text.size(), RESTORE_TEXT_SIZE);
    restore_length = 0;
    std::memcpy(restore_text, text.data(), n);
    restore_length = n;
}

void terminal_restore() {
    if (tty_fd < 0) return;
    const std::size_t n = restore_length.exchange(0);
    if (n > 0) write_to_tty(restore_text, n);
    if (modes_changed.exchange(false)) tcsetattr(tty_fd, TCSANOW, &saved_modes);
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace zorafind::platform
