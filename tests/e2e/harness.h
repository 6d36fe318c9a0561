#pragma once
// Helpers for end-to-end tests of the built program.
//
//   run_zorafind, run_command: run the program (or any command) in a new
//     session, so that it has no controlling terminal, with captured
//     standard output and error, optional standard input and a time limit.
//   temp_dir: a scratch directory for fixtures, removed at the end.
//   tmux_session: a real terminal of a given size on a private tmux server,
//     for what the screen shows, keys, and the exit status of the command.
//
// Nothing here throws on a failed expectation: results are returned for the
// test to check, and waits end at their time limit.

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Defined where the program and the tests run under AddressSanitizer, which
// reserves more address space than tests of a limited one allow.
#if defined(__SANITIZE_ADDRESS__)
#define ZORAFIND_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORAFIND_ADDRESS_SANITIZED 1
#endif
#endif

namespace zorafind::e2e {

using namespace std::chrono_literals;

// Polls done every 20 ms until it holds (true) or timeout has passed (false).
template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

// The program under test: $ZORAFIND_BIN, else the path this binary was
// built with.
std::string program_path();

struct run_result {
    std::string out;         // standard output, byte for byte
    std::string err;         // standard error, byte for byte
    int status = -1;         // exit status; 128 + signal when killed by one
    bool timed_out = false;  // killed at the time limit
};

// What a differential test compares of two runs of the program: its output
// (taken from wherever the run sent it), its messages and its status.
struct program_outcome {
    std::string out, err;
    int status = -1;
    bool operator==(const program_outcome&) const = default;
};
// The status, the messages and the first 2000 bytes of the output, for
// failure messages.
std::ostream& operator<<(std::ostream& os, const program_outcome& o);

// Runs argv[0] (looked up in PATH when it holds no "/") with argv[1..] in a
// new session (setsid), so /dev/tty cannot be opened, in the working
// directory cwd (empty: the test's own), with input as standard input (none:
// /dev/null). The whole process group is killed at the time limit.
run_result run_command(const std::vector<std::string>& argv, const std::string& cwd = "",
                       const std::optional<std::string>& input = std::nullopt,
                       std::chrono::milliseconds timeout = 20s);

// The first processor this process may use: `taskset -c` with it keeps the
// program on one processor, where it searches on one thread.
std::string first_processor();
// The first count processors this process may use (all, when it may use
// fewer), as `taskset -c` takes them: "0,1".
std::string first_processors(int count);
// How many processors this process may use.
int usable_processors();

// The words in front of a command that run it as a user whom file
// permissions bind: setpriv to a user of this test process's own, in the
// group nogroup, when this runs as root, else none.
// They go right before the program: setpriv starts it with root's rights
// still at hand, so it may lie where nobody cannot reach (a build inside a
// folder only its owner may enter); a command it starts in turn could not.
std::vector<std::string> unprivileged_prefix();
// Whether a command runs with that prefix here (root may be kept from
// becoming another user).
bool can_run_unprivileged();

// run_command with program_path() as argv[0], followed by args.
run_result run_zorafind(const std::vector<std::string>& args, const std::string& cwd = "",
                        const std::optional<std::string>& input = std::nullopt,
                        std::chrono::milliseconds timeout = 20s);

// Quotes text for sh: 'text' with every ' written as '\''.
std::string shell_quote(std::string_view text);

// The program's path and args quoted for sh, separated by blanks.
std::string zorafind_command_line(const std::vector<std::string>& args);

// A fresh directory under the system's temporary directory; removed, with
// everything in it, when the object goes.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes bytes to path() / name (creating parent directories) and
    // returns the full path.
    std::filesystem::path write(const std::string& name, std::string_view bytes) const;
    // Creates the directory path() / name with its parents.
    std::filesystem::path make_dir(const std::string& name) const;
    // The bytes of path() / name, or of an absolute path.
    std::string read(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// The lines of text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// The whole content of a file as bytes.
std::string read_file_bytes(const std::filesystem::path& path);

// One tmux server on a private socket with one session of width x height
// cells whose single pane runs shell_command (sh syntax, in a subshell) in
// cwd. No status line, so the pane is the whole terminal. The pane stays
// after the command ends so that its last screen can be read. The server is
// killed when the object goes. Works also when the tests run inside tmux
// themselves.
class tmux_session {
public:
    tmux_session(const std::string& shell_command, int width = 80, int height = 25,
                 const std::string& cwd = "");
    ~tmux_session();
    tmux_session(const tmux_session&) = delete;
    tmux_session& operator=(const tmux_session&) = delete;

    // Whether the server and session started.
    bool started() const { return started_; }

    // Sends tmux key names, e.g. {"Enter"}, {"C-c"}, {"q"}.
    void send_keys(const std::vector<std::string>& keys) const;
    // Sends text literally, byte for byte.
    void send_text(const std::string& text) const;
    // Gives the terminal width x height cells and waits until its device
    // has that size, so that the command has been sent SIGWINCH before
    // anything sent next; false when that did not come within 20 s.
    bool resize(int width, int height) const;

    // The visible screen, one line per row, trailing blanks cut;
    // with_attributes adds the escape sequences for colours and attributes.
    std::string screen(bool with_attributes = false) const;
    // The lines scrolled off the top followed by the screen, one per row,
    // without the empty rows at the end.
    std::vector<std::string> history() const;

    // Waits until the screen holds text; false at the time limit.
    bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout = 20s) const;
    // Waits until the screen no longer holds text; false at the time limit.
    bool wait_for_text_gone(const std::string& text,
                            std::chrono::milliseconds timeout = 20s) const;

    // Waits for the command to end and returns its exit status (128 +
    // signal when a signal ended it); nothing at the time limit.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = 20s) const;
    // Whether the command has ended.
    bool exited() const;

    // The screen with rows numbered, for failure messages.
    std::string dump() const;

    // What tmux tells about the pane in format (tmux's #{...} names), e.g.
    // "#{pane_tty}" or "#{alternate_on}", without the line end.
    std::string display(const std::string& format) const;
    // Closes the terminal: the server goes, and the pane's terminal hangs up
    // under its processes.
    void hang_up() const;

private:
    std::vector<std::string> tmux_argv(const std::vector<std::string>& args) const;
    std::string tmux(const std::vector<std::string>& args) const;
    std::optional<int> exit_status() const;
    temp_dir files_;  // the server's socket, its configuration, the exit status
    bool started_ = false;
};

// Runs command in a tmux_session of 80 x 12 in cwd, and takes what the
// terminal shows, and what has reached out_path (when given), at each pause
// of the pager (answering it with a key) and at the end, with the exit
// status; a page whose lines all go to a file leaves the screen as it was,
// so the file tells the pauses apart. Ends with a row "time limit" when the
// command has not ended within 60 s; empty when tmux does not start.
std::vector<std::vector<std::string>> pager_pauses_seen(const std::string& command, const std::string& cwd,
                                                        const std::optional<std::filesystem::path>& out_path);

}  // namespace zorafind::e2e
