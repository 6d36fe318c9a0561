/*
 * Runs commands as child processes with captured output and a time limit, and drives a private
 * tmux server through those same runs. run_command makes the pipes, forks, lets pump carry bytes
 * until both outputs close and then reaps the child; run_zorafind and the tmux calls of
 * tmux_session go through it. A command that cannot start comes back as a status: -1 without pipes
 * or fork, 126 without its directory, 127 without its program. A tmux_session keeps its socket,
 * configuration and exit status file in its own temp_dir and learns from that file that its
 * command ended.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace zorafind::e2e {
namespace {

using clock = std::chrono::steady_clock;

// Both ends stay -1 when pipe2 fails. O_CLOEXEC drops the child's spare copies at exec: a command
// that kept the write end of its own input would never see that input end. There is no destructor,
// so run_command closes the ends itself.
struct pipe_pair {
    int read_end = -1;
    int write_end = -1;
    pipe_pair() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            read_end = fds[0];
            write_end = fds[1];
        }
    }
};

// Leaves -1 behind, so closing twice does nothing and a closed end can still be passed on: pump
// takes a negative descriptor as "done".
void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::string& cwd,
                             int in_fd, int out_fd, int err_fd) {
    // Makes the child the leader of a new process group whose id is its pid, which is what
    // kill(-pid) in run_command relies on.
    setsid();
    // An ignored signal stays ignored across exec, and run_command ignores SIGPIPE before it
    // forks. Without this reset the command would get EPIPE instead of being ended by the signal.
    signal(SIGPIPE, SIG_DFL);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (in_fd < 0) in_fd = open("/dev/null", O_RDONLY);
    // The copies made by dup2 do not carry the close-on-exec flag, so 0, 1 and 2 survive exec
    // while the pipe descriptors themselves go.
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp failed. _exit skips the exit handlers and the stdio buffers copied
    // from the test process, which would otherwise run or be written a second time.
    _exit(127);
}

// Takes the raw value from waitpid: a command that exits with 3 gives 3, one killed by SIGKILL (9)
// gives 128 + 9 = 137.
int decode_status(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// Moves data between the child's pipes and the result until both output
// pipes close or the deadline passes. Returns false at the deadline.
bool pump(int& in_fd, std::string_view input, int& out_fd, int& err_fd, run_result& result,
          clock::time_point deadline) {
    std::size_t written = 0;
    // With nothing to send, the child must see the end of its input at once.
    if (in_fd >= 0 && input.empty()) close_fd(in_fd);
    char chunk[65536];
    while (out_fd >= 0 || err_fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        // The cast cuts to whole milliseconds, so less than one millisecond left already counts as
        // the deadline.
        if (left.count() <= 0) return false;
        // poll skips entries with a negative descriptor and clears their revents, so closed pipes
        // can keep their places in the array.
        pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
        const int n = poll(fds, 3, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        // A poll that timed out goes back to the top, where the deadline test returns false.
        if (n <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A closed writer may be reported as POLLHUP without POLLIN. The read must still
            // happen then, since its result of 0 is what closes the pipe and lets the loop end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) (i == 0 ? result.out : result.err).append(chunk, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR) close_fd(i == 0 ? out_fd : err_fd);
        }
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t put = write(in_fd, input.data() + written, input.size() - written);
            if (put > 0) written += static_cast<std::size_t>(put);
            // Closing after the last byte tells the child that its input is complete. A failed
            // write, such as EPIPE from a child that no longer reads, only ends the feeding; its
            // output is still collected.
            if (put < 0 || written == input.size()) close_fd(in_fd);
        }
    }
    return true;
}

// The pid keeps processes apart and the counter keeps calls within one process apart; the seed
// helps when a pid comes round again. Pid 4242, seed 1234567 and the first call give the prefix
// followed by "4242-34567-0".
std::string unique_name(const char* prefix) {
    static std::atomic<int> counter{0};
    static const unsigned seed = std::random_device{}();
    return std::string(prefix) + std::to_string(getpid()) + "-" + std::to_string(seed % 100000) +
           "-" + std::to_string(counter++);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const program_outcome& o) {
    return os << "status " << o.status << "\nstderr:\n" << o.err << "\nstdout (" << o.out.size() << " bytes):\n"
              << o.out.substr(0, 2000);
}

std::string program_path() {
    // A variable that is set but empty counts as not set.
    if (const char* bin = std::getenv("ZORAFIND_BIN"); bin && *bin) return bin;
    return ZORAFIND_BIN_DEFAULT;
}

// Walks the affinity mask upwards and counts down only for allowed processors: with 2, 3 and 6
// allowed, a count of 2 gives "2,3". If the mask cannot be read, processor 0 stands in for it.
std::string first_processors(int count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) CPU_SET(0, &set);
    std::string list;
    for (int processor = 0; processor < CPU_SETSIZE && count > 0; ++processor) {
        if (!CPU_ISSET(processor, &set)) continue;
        list.append(list.empty() ? "" : ",").append(std::to_string(processor));
        --count;
    }
    return list;
}

std::string first_processor() { return first_processors(1); }

int usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

std::vector<std::string> unprivileged_prefix() {
    if (geteuid() != 0) return {};
    // A user of this test process's own: a limit on processes counts every
    // process and thread of its user, and with one user shared, tests run
    // side by side would count each other's.
    const std::string user = std::to_string(1'000'000 + getpid());
    // Pid 4242 gives user 1004242. Clearing the groups matters because root's supplementary groups
    // would otherwise stay and could still grant access to files.
    return {"setpriv", "--reuid=" + user, "--regid=65534", "--clear-groups"};
}

// For a user other than root the prefix is empty and the probe is plain "true". Where setpriv does
// not exist, exec fails with 127 and the answer is false.
bool can_run_unprivileged() {
    std::vector<std::string> probe = unprivileged_prefix();
    probe.push_back("true");
    return run_command(probe).status == 0;
}

run_result run_command(const std::vector<std::string>& argv, const std::string& cwd,
                       const std::optional<std::string>& input, std::chrono::milliseconds timeout) {
    run_result result;
    pipe_pair in, out, err;
    if (out.read_end < 0 || err.read_end < 0 || in.read_end < 0) return result;
    // SIGPIPE would end the test when the child stops reading its input.
    signal(SIGPIPE, SIG_IGN);
    const pid_t pid = fork();
    if (pid == 0) exec_child(argv, cwd, input ? in.read_end : -1, out.write_end, err.write_end);
    // The parent must drop its copies of the child's ends. While a write end stayed open here,
    // reading the output would never reach its end and pump would run to the deadline.
    close_fd(in.read_end);
    close_fd(out.write_end);
    close_fd(err.write_end);
    // No input and empty input differ: without one the child reads /dev/null, while an empty
    // string gives it a pipe that pump closes straight away.
    if (!input) close_fd(in.write_end);
    if (pid < 0) {
        close_fd(in.write_end);
        close_fd(out.read_end);
        close_fd(err.read_end);
        return result;
    }
    // One deadline covers both moving the data and waiting for the exit, so the two together stay
    // within timeout.
    const auto deadline = clock::now() + timeout;
    const bool finished = pump(in.write_end, input.value_or(""), out.read_end,
                               err.read_end, result, deadline);
    close_fd(in.write_end);
    close_fd(out.read_end);
    close_fd(err.read_end);
    int raw = 0;
    if (!finished) {
        result.timed_out = true;
        // The negative pid reaches the whole group, including processes the command started, which
        // may be what holds the pipes open. The second kill covers a child that has not yet called
        // setsid and so has no group of its own.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        // Reaps the child. If it had already ended and only a descendant kept the pipes open, this
        // still yields its own exit status, not 137.
        waitpid(pid, &raw, 0);
        result.status = decode_status(raw);
        return result;
    }
    // The output pipes closed; the process itself gets what is left of the
    // time limit to end.
    for (;;) {
        // Does not block, because a command may close its outputs and run on. It is asked before
        // the deadline is checked, so a child that has just ended is not reported as timed out.
        const pid_t done = waitpid(pid, &raw, WNOHANG);
        if (done == pid) break;
        if (clock::now() >= deadline) {
            result.timed_out = true;
            kill(-pid, SIGKILL);
            waitpid(pid, &raw, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    result.status = decode_status(raw);
    return result;
}

run_result run_zorafind(const std::vector<std::string>& args, const std::string& cwd,
                        const std::optional<std::string>& input, std::chrono::milliseconds timeout) {
    std::vector<std::string> argv{program_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, cwd, input, timeout);
}

// Inside single quotes sh knows no escapes, so each quote closes the string, adds an escaped quote
// and opens it again: it's becomes 'it'\''s'. Empty text becomes '' and remains an argument.
std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

std::string zorafind_command_line(const std::vector<std::string>& args) {
    std::string line = shell_quote(program_path());
    for (const auto& a : args) {
        line += ' ';
        line += shell_quote(a);
    }
    return line;
}

temp_dir::temp_dir() {
    path_ = std::filesystem::temp_directory_path() / unique_name("zorafind-e2e-");
    std::filesystem::create_directories(path_);
}

temp_dir::~temp_dir() {
    // The overload with an error code is used because a destructor must not throw; a directory
    // that cannot be removed is left behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path temp_dir::write(const std::string& name, std::string_view bytes) const {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller can hand the path to a command. An existing file is replaced.
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
}

std::filesystem::path temp_dir::make_dir(const std::string& name) const {
    const auto dir = path_ / name;
    std::filesystem::create_directories(dir);
    return dir;
}

std::string temp_dir::read(const std::string& name) const { return read_file_bytes(path_ / name); }

// A final line without a line end counts too: "a\nb" and "a\nb\n" both give two lines. Empty lines
// in between are kept, a "\r" stays in its line, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A file that cannot be opened reads as empty, which exit_status depends on while the status file
// does not exist yet.
std::string read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

tmux_session::tmux_session(const std::string& shell_command, int width, int height,
                           const std::string& cwd) {
    // Written before the server starts, since tmux reads it then. The history limit bounds what
    // history() can return, and the escape time of 0 stops tmux from holding back an Escape to see
    // whether more of a key follows.
    files_.write("tmux.conf",
                 "set -g status off\n"
                 "set -g remain-on-exit on\n"
                 "set -g history-limit 5000\n"
                 "set -g escape-time 0\n");
    // The shell, not tmux, reports the exit status: tmux may miss the end of
    // a pane's process under load. The shell outlives Ctrl-C sent to the
    // command, whose subshell gets the default action back.
    const std::string status = shell_quote((files_.path() / "status").string());
    // The line breaks around the command keep a trailing sh comment in it from swallowing the
    // closing parenthesis. The status goes to a second name and is then moved, so a reader finds
    // either no file or the complete number, never a half-written one.
    const std::string pane_command = "trap : INT; (\n" + shell_command + "\n); echo $? > " + status +
                                     ".new && mv " + status + ".new " + status;
    std::vector<std::string> args{"-f", (files_.path() / "tmux.conf").string(), "new-session", "-d", "-s", "t",
                                  "-x", std::to_string(width), "-y", std::to_string(height)};
    if (!cwd.empty()) args.insert(args.end(), {"-c", cwd});
    args.push_back(pane_command);
    started_ = run_command(tmux_argv(args), "", std::nullopt, 10s).status == 0;
}

// Runs before files_ is destroyed, so the socket is still there to reach the server. After hang_up
// the call merely fails, and its result is ignored.
tmux_session::~tmux_session() { tmux({"kill-server"}); }

std::vector<std::string> tmux_session::tmux_argv(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"env", "-u", "TMUX", "tmux", "-S", (files_.path() / "sock").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The status is dropped: a tmux command that fails shows here only as whatever it printed, usually
// nothing.
std::string tmux_session::tmux(const std::vector<std::string>& args) const {
    return run_command(tmux_argv(args), "", std::nullopt, 10s).out;
}

void tmux_session::send_keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args{"send-keys", "-t", "t"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
}

// The -l flag turns off the lookup of key names, so "Enter" is typed as five letters and not as
// the key.
void tmux_session::send_text(const std::string& text) const { tmux({"send-keys", "-t", "t", "-l", text}); }

bool tmux_session::resize(int width, int height) const {
    tmux({"resize-window", "-t", "t", "-x", std::to_string(width), "-y", std::to_string(height)});
    // tmux may set the size of the pane's device later, at a time of its own.
    const std::string device = display("#{pane_tty}");
    return wait_until([&] {
        // O_NOCTTY keeps the pane's terminal from becoming the test's controlling terminal. If the
        // device cannot be opened, the wait goes on to its limit and returns false.
        const int fd = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        winsize size{};
        const bool got = fd >= 0 && ioctl(fd, TIOCGWINSZ, &size) == 0;
        if (fd >= 0) close(fd);
        return got && size.ws_col == width && size.ws_row == height;
    });
}

std::string tmux_session::screen(bool with_attributes) const {
    std::vector<std::string> args{"capture-pane", "-p", "-t", "t"};
    if (with_attributes) args.push_back("-e");
    return tmux(args);
}

std::vector<std::string> tmux_session::history() const {
    // "-S -" starts at the oldest line kept and "-E -" ends at the bottom of the visible screen.
    std::vector<std::string> lines = lines_of(tmux({"capture-pane", "-p", "-t", "t", "-S", "-", "-E", "-"}));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}


// The screen is searched with its line breaks, so text that wraps onto a second row is not found.
bool tmux_session::wait_for_text(const std::string& text, std::chrono::milliseconds timeout) const {
    return wait_until([&] { return screen().find(text) != std::string::npos; }, timeout);
}

// Text that has not been drawn yet also counts as gone, so wait for it to appear first.
bool tmux_session::wait_for_text_gone(const std::string& text,
                                      std::chrono::milliseconds timeout) const {
    return wait_until([&] { return screen().find(text) == std::string::npos; }, timeout);
}

std::optional<int> tmux_session::exit_status() const {
    const std::string status = read_file_bytes(files_.path() / "status");
    if (status.empty()) return std::nullopt;
    return std::atoi(status.c_str());
}

bool tmux_session::exited() const { return exit_status().has_value(); }

std::optional<int> tmux_session::wait_for_exit(std::chrono::milliseconds timeout) const {
    std::optional<int> status;
    // The assignment inside the condition keeps the very value that ended the wait, so the file is
    // not read again.
    wait_until([&] { return (status = exit_status()).has_value(); }, timeout);
    return status;
}

std::string tmux_session::dump() const {
    std::istringstream rows(screen());
    std::string numbered, row;
    for (int n = 1; std::getline(rows, row); ++n) numbered += std::to_string(n) + "|" + row + "\n";
    return numbered;
}

std::string tmux_session::display(const std::string& format) const {
    std::string shown = tmux({"display-message", "-p", "-t", "t", format});
    if (!shown.empty() && shown.back() == '\n') shown.pop_back();
    return shown;
}

void tmux_session::hang_up() const { tmux({"kill-server"}); }

std::vector<std::vector<std::string>> pager_pauses_seen(const std::string& command, const std::string& cwd,
                                                        const std::optional<std::filesystem::path>& out_path) {
    tmux_session tmux(command, 80, 12, cwd);
    std::vector<std::vector<std::string>> seen;
    if (!tmux.started()) return seen;
    // One comparable picture of the moment: the rows shown, then the file's content as a last row.
    // Blank rows are trimmed again because removing tmux's line can leave some at the end.
    const auto state = [&] {
        std::vector<std::string> rows = tmux.history();
        // tmux's own line after the end, which shows the time.
        std::erase_if(rows, [](const std::string& row) { return row.starts_with("Pane is dead"); });
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        if (out_path) rows.push_back("out: " + read_file_bytes(*out_path));
        return rows;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        // The end is checked before the prompt, so the final picture is recorded even when the
        // last row still shows the prompt.
        if (tmux.exited()) {
            seen.push_back(state());
            seen.back().push_back("exit " + std::to_string(tmux.wait_for_exit().value_or(-1)));
            return seen;
        }
        const auto history = tmux.history();
        if (!history.empty() && history.back() == "<Press a key to continue>") {
            // An unchanged picture means the pager has not yet acted on the last key. Recording it
            // or sending another key would count one pause twice or skip the next.
            if (auto now = state(); seen.empty() || now != seen.back()) {
                seen.push_back(std::move(now));
                tmux.send_keys({"x"});
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    seen.push_back({"time limit"});
    return seen;
}

}  // namespace zorafind::e2e
