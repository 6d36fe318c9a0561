#include "platform/terminal.h"

#include "platform/process.h"
#include "platform/signals.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace zorafind::platform {
namespace {

// -2: not yet opened; -1: none, or gone (hung up, failed, or not to be had
// in the foreground), from then on for the rest of the run.
std::atomic<int> tty_fd{-2};
// The modes as the program found them right before it changed them.
termios saved_modes{};
// Set while the modes are (or are about to be) the program's own.
std::atomic<bool> modes_changed{false};
// Counted by the stop handler once the program runs again.
std::atomic<unsigned> stop_count{0};
// Set by the stop handler once the program runs again: the resume text is
// still to be written, outside the handler, once the program owns the
// terminal in the foreground.
std::atomic<bool> resume_due{false};

// The restore and resume texts live in fixed buffers so that a signal
// handler can write them without allocating.
constexpr std::size_t HANDLER_TEXT_SIZE = 256;
struct handler_text {
    char bytes[HANDLER_TEXT_SIZE];
    std::atomic<std::size_t> length{0};
};
handler_text restore_text;
handler_text resume_text;

void set_handler_text(handler_text& to, const std::string& text) {
    const std::size_t n = std::min(text.size(), HANDLER_TEXT_SIZE);
    to.length = 0;
    std::memcpy(to.bytes, text.data(), n);
    to.length = n;
}

void write_to_tty(const char* data, std::size_t size) {
    if (const int fd = tty_fd; fd >= 0) write_all(fd, data, size);
}

void write_handler_text(const handler_text& text) {
    const std::size_t n = text.length.load();
    if (n > 0) write_to_tty(text.bytes, n);
}

// While the program shows a screen of its own (a restore text is due), the
// terminal is written only in the foreground.
bool screen_shown() { return restore_text.length.load() > 0; }

// Whether the program's process group is the terminal's foreground group.
// Async-signal-safe.
bool in_foreground() {
    const int fd = tty_fd;
    return fd >= 0 && tcgetpgrp(fd) == getpgrp();
}

// Puts back the modes the program found, if it changed them. Only in the
// foreground: the terminal of another process group is not the program's
// to change, and from the background the change would stop the program.
// Async-signal-safe.
void put_back_modes() {
    if (in_foreground() && modes_changed.exchange(false)) tcsetattr(tty_fd, TCSANOW, &saved_modes);
}

// The end of the terminal's use for this run: it hung up or failed, or it
// cannot be had in the foreground. Whatever the program had changed on it
// is no longer its own to restore.
void forget_terminal() {
    const int fd = tty_fd.exchange(-1);
    modes_changed = false;
    restore_text.length = 0;
    resume_text.length = 0;
    if (fd >= 0) close(fd);
}

// Whether a stop for terminal use (SIGTTOU) would be discarded by the
// terminal driver: ignored or blocked, it lets a background process change
// the modes.
bool terminal_stop_disabled() {
    struct sigaction current {};
    sigset_t blocked;
    sigemptyset(&blocked);
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    return sigismember(&blocked, SIGTTOU) == 1 ||
           (sigaction(SIGTTOU, nullptr, &current) == 0 && current.sa_handler == SIG_IGN);
}

// Owns the terminal in the foreground, as full-screen programs do: from the
// background, the program stops (SIGTTOU, the job control's "tty output")
// until it is brought to the foreground. False when the terminal is no
// longer the program's controlling terminal (its session ended) or when the
// program cannot be stopped that way: SIGTTOU ignored or blocked, or an
// orphaned process group, which the terminal driver does not stop but
// refuses.
bool take_foreground() {
    for (;;) {
        const pid_t owner = tcgetpgrp(tty_fd);
        if (owner < 0) return false;
        if (owner == getpgrp()) return true;
        if (terminal_stop_disabled()) return false;
        termios modes{};
        // The terminal driver stops the process group at this change of
        // modes from the background, and tries the change again once the
        // program goes on; the modes themselves stay as they are.
        if (tcgetattr(tty_fd, &modes) != 0) return false;
        if (tcsetattr(tty_fd, TCSANOW, &modes) != 0 && errno != EINTR) return false;
    }
}

// Owns the terminal in the foreground and, after a stop, shows again what
// the resume text brings back. False, with the terminal forgotten, when it
// cannot be had.
bool own_terminal() {
    if (tty_fd < 0) return false;
    if (!take_foreground()) {
        forget_terminal();
        return false;
    }
    if (resume_due.exchange(false)) write_handler_text(resume_text);
    return true;
}

// Single keys without echo, in the foreground only; Ctrl-C still
// interrupts, Ctrl-Z still stops. False, with the terminal forgotten, when
// the terminal cannot be had or refuses.
bool enter_key_mode() {
    if (!own_terminal()) return false;
    if (tcgetattr(tty_fd, &saved_modes) == 0) {
        termios key_modes = saved_modes;
        key_modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        key_modes.c_cc[VMIN] = 1;
        key_modes.c_cc[VTIME] = 0;
        modes_changed = true;
        if (tcsetattr(tty_fd, TCSANOW, &key_modes) == 0) return true;
    }
    forget_terminal();
    return false;
}

// Keys without echo for as long as it lives; the modes as they were come
// back when it goes.
class key_mode {
public:
    key_mode() : held_(enter_key_mode()) {}
    ~key_mode() { put_back_modes(); }
    key_mode(const key_mode&) = delete;
    key_mode& operator=(const key_mode&) = delete;
    explicit operator bool() const { return held_; }

private:
    bool held_;
};

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    return set;
}

void on_stop_signal(int);

// Restarting keeps the program's other waits unaware of a stop; the wait for
// a key does not restart, as ppoll never does.
void install_stop_handler() { handle_signal(SIGTSTP, on_stop_signal, SA_RESTART); }

// The terminal as the program found it while the program is stopped. When
// the program goes on, its modes and screen come back outside the handler,
// once it owns the terminal in the foreground again: it may go on in the
// background. Async-signal-safe: nothing here allocates.
void on_stop_signal(int) {
    const int saved_errno = errno;
    if (in_foreground()) write_handler_text(restore_text);
    put_back_modes();

    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    const sigset_t stop = stop_signal_set();
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stops here until continued
    install_stop_handler();

    resume_due = true;
    ++stop_count;
    errno = saved_errno;
}

// The terminal is put back as the program found it before a terminating
// signal ends the process, when the program owns it in the foreground.
void install_restore_handlers() {
    std::atexit(terminal_restore);
    on_ending_signals(terminal_restore);
    install_stop_handler();
}

// Holds the stop signal back while bytes go to the terminal, so that the
// handler's restore text never lands inside an escape sequence.
class stop_held {
public:
    stop_held() {
        const sigset_t stop = stop_signal_set();
        sigprocmask(SIG_BLOCK, &stop, &before_);
    }
    ~stop_held() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    stop_held(const stop_held&) = delete;
    stop_held& operator=(const stop_held&) = delete;
    const sigset_t& before() const { return before_; }

private:
    sigset_t before_;
};

int tty() {
    if (tty_fd == -2) {
        tty_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty_fd >= 0) install_restore_handlers();
    }
    return tty_fd;
}

// Whether poll's answer tells that the terminal hung up or failed.
bool terminal_lost(short revents) { return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

// How a wait for a key ended.
enum class wait_end { byte, woken, lost };

// Waits until a byte can be read (byte), or wake_fd (when not -1) is
// readable first (woken), or the terminal hung up or failed (lost, the
// terminal forgotten). First, and after each stop of the program, redraw is
// called while the stop count differs from the one seen, once the program
// owns the terminal again in the foreground with its key modes. The stop
// signal is let through only inside ppoll (open_mask), so that no stop goes
// unseen.
wait_end wait_for_byte(void (*redraw)(), unsigned stops_seen, int wake_fd, const sigset_t& open_mask) {
    for (;;) {
        if (const unsigned stops = stop_count; stops != stops_seen) {
            stops_seen = stops;
            if (!enter_key_mode()) return wait_end::lost;
            if (redraw) redraw();
        }
        pollfd waiting[2] = {{tty_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        const int ready = ppoll(waiting, wake_fd >= 0 ? 2 : 1, nullptr, &open_mask);
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0 && !terminal_lost(waiting[0].revents))
            return waiting[0].revents != 0 ? wait_end::byte : wait_end::woken;
        forget_terminal();
        return wait_end::lost;
    }
}

// Whether a byte can be read at once; forgets a terminal that hung up.
bool byte_waiting() {
    pollfd waiting{tty_fd, POLLIN, 0};
    if (poll(&waiting, 1, 0) <= 0) return false;
    if (!terminal_lost(waiting.revents)) return (waiting.revents & POLLIN) != 0;
    forget_terminal();
    return false;
}

// Reads one byte; false at the end of the terminal's input or on an error.
bool read_byte(unsigned char& byte) {
    for (;;) {
        const ssize_t n = read(tty_fd, &byte, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

constexpr unsigned char ESCAPE = 0x1B;

// The bytes of a CSI or SS3 sequence after its escape, as far as they have
// arrived, so that one key press is one key.
void skip_rest_of_sequence() {
    unsigned char byte = 0;
    if (!byte_waiting() || !read_byte(byte) || (byte != '[' && byte != 'O')) return;
    const bool csi = byte == '[';
    while (byte_waiting() && read_byte(byte)) {
        const bool final_byte = byte >= 0x40 && byte <= 0x7E;
        if (!csi || final_byte) return;
    }
}

winsize terminal_size() {
    winsize size{};
    if (tty() < 0 || ioctl(tty_fd, TIOCGWINSZ, &size) != 0) size = winsize{};
    return size;
}

// A locale that the environment names but the system lacks still tells its
// encoding by its name, as terminals read it.
bool locale_name_says_utf8() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string name = value;
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
    }
    return false;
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

bool terminal_utf8() {
    const locale_t from_environment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (from_environment == static_cast<locale_t>(0)) return locale_name_says_utf8();
    const std::string_view codeset = nl_langinfo_l(CODESET, from_environment);
    const bool utf8 = codeset == "UTF-8";
    freelocale(from_environment);
    return utf8;
}

void terminal_write(std::string_view bytes) {
    if (tty() < 0) return;
    const stop_held held;
    if (screen_shown() && !own_terminal()) return;
    write_to_tty(bytes.data(), bytes.size());
}

bool terminal_key_waiting() {
    if (tty() < 0) return false;
    const stop_held held;
    const key_mode keys;
    return keys && byte_waiting();
}

int terminal_read_key(void (*redraw)(), unsigned stops_seen, int wake_fd) {
    if (tty() < 0) return 0;
    const stop_held held;
    const key_mode keys;
    if (!keys) return 0;
    switch (wait_for_byte(redraw, stops_seen, wake_fd, held.before())) {
    case wait_end::lost: return 0;
    case wait_end::woken: return TERMINAL_WOKEN;
    case wait_end::byte: break;
    }
    unsigned char key = 0;
    if (!read_byte(key)) {
        // The end of its input: the terminal hung up.
        forget_terminal();
        return 0;
    }
    if (key == ESCAPE) skip_rest_of_sequence();
    return key;
}

unsigned terminal_stops() { return stop_count; }

void terminal_set_restore_text(std::string text) { set_handler_text(restore_text, text); }

void terminal_set_resume_text(std::string text) { set_handler_text(resume_text, text); }

void terminal_restore() {
    if (!in_foreground()) return;
    const std::size_t n = restore_text.length.exchange(0);
    if (n > 0) write_to_tty(restore_text.bytes, n);
    put_back_modes();
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace zorafind::platform
