#include "platform/terminal.h"

#include "platform/process.h"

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

int tty_fd = -2;  // -2: not yet opened, -1: no terminal
termios saved_modes{};
termios key_modes{};
std::atomic<bool> modes_changed{false};
// Counted by the stop handler once the program runs again.
std::atomic<unsigned> stop_count{0};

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
    if (tty_fd >= 0) write_all(tty_fd, data, size);
}

void write_handler_text(const handler_text& text) {
    const std::size_t n = text.length.load();
    if (n > 0) write_to_tty(text.bytes, n);
}

void on_fatal_signal(int sig) {
    terminal_restore();
    signal(sig, SIG_DFL);
    raise(sig);
}

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    return set;
}

void on_stop_signal(int);

// Restarting keeps the program's other waits unaware of a stop; the wait for
// a key does not restart, as ppoll never does.
void install_stop_handler() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &action, nullptr);
}

// The terminal as the program found it while the program is stopped, and
// the program's modes again when it goes on; the screen is redrawn outside
// the handler. Async-signal-safe: nothing here allocates.
void on_stop_signal(int) {
    const int saved_errno = errno;
    write_handler_text(restore_text);
    const bool changed = modes_changed.load();
    if (changed) tcsetattr(tty_fd, TCSADRAIN, &saved_modes);

    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    const sigset_t stop = stop_signal_set();
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stops here until continued
    install_stop_handler();

    if (changed) tcsetattr(tty_fd, TCSADRAIN, &key_modes);
    write_handler_text(resume_text);
    ++stop_count;
    errno = saved_errno;
}

// A stop signal the program was started to ignore stays ignored.
bool signal_ignored(int sig) {
    struct sigaction current {};
    return sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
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
    if (!signal_ignored(SIGTSTP)) install_stop_handler();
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

void enter_key_mode() {
    if (modes_changed || tty() < 0) return;
    if (tcgetattr(tty_fd, &saved_modes) != 0) return;
    key_modes = saved_modes;
    // Single keys without echo; Ctrl-C still interrupts, Ctrl-Z still stops.
    key_modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    key_modes.c_cc[VMIN] = 1;
    key_modes.c_cc[VTIME] = 0;
    modes_changed = true;
    tcsetattr(tty_fd, TCSANOW, &key_modes);
}

// Waits until a byte can be read or the terminal is gone, or wake_fd is
// readable (then false); first, and after each stop of the program, redraw
// is called while the stop count differs from the one seen. The stop signal
// is let through only inside ppoll, so that no stop goes unseen.
bool wait_for_byte(void (*redraw)(), unsigned stops_seen, int wake_fd) {
    const stop_held held;
    for (;;) {
        if (const unsigned stops = stop_count; stops != stops_seen) {
            stops_seen = stops;
            if (redraw) redraw();
        }
        pollfd waiting[2] = {{tty_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (ppoll(waiting, wake_fd >= 0 ? 2 : 1, nullptr, &held.before()) > 0) return waiting[0].revents != 0;
        if (errno != EINTR) return true;
    }
}

bool byte_waiting() {
    pollfd waiting{tty_fd, POLLIN, 0};
    return poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN);
}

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
    write_to_tty(bytes.data(), bytes.size());
}

bool terminal_key_waiting() {
    if (tty() < 0) return false;
    enter_key_mode();
    return byte_waiting();
}

int terminal_read_key(void (*redraw)(), unsigned stops_seen, int wake_fd) {
    if (tty() < 0) return 0;
    enter_key_mode();
    if (!wait_for_byte(redraw, stops_seen, wake_fd)) return TERMINAL_WOKEN;
    unsigned char key = 0;
    if (!read_byte(key)) return 0;  // the terminal went away: nothing more to wait for
    if (key == ESCAPE) skip_rest_of_sequence();
    return key;
}

unsigned terminal_stops() { return stop_count; }

void terminal_set_restore_text(std::string text) { set_handler_text(restore_text, text); }

void terminal_set_resume_text(std::string text) { set_handler_text(resume_text, text); }

void terminal_restore() {
    if (tty_fd < 0) return;
    const std::size_t n = restore_text.length.exchange(0);
    if (n > 0) write_to_tty(restore_text.bytes, n);
    if (modes_changed.exchange(false)) tcsetattr(tty_fd, TCSANOW, &saved_modes);
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace zorafind::platform
