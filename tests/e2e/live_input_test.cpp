// Standard input that a writer keeps open (a pipe, a FIFO, a socket): each
// line comes out as it arrives, and a run that stops at the first match ends
// without waiting for the writer. Every wait has a time limit; none
// depends on how soon things happen, only on whether they happen while
// the input is still open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace zorafind::e2e {
namespace {

enum class input_kind { pipe, fifo, socket };

// An open pipe, FIFO (made in dir) or socket as ends[0] to read, ends[1] to
// write; false when it cannot be made. Neither end goes to a program the
// test starts unless given to it.
bool open_input(input_kind kind, const std::string& dir, int ends[2]) {
    if (kind == input_kind::pipe) return pipe2(ends, O_CLOEXEC) == 0;
    if (kind == input_kind::socket) return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
    const std::string path = dir + "/input.fifo";
    unlink(path.c_str());  // one made before in the same directory
    if (mkfifo(path.c_str(), 0600) != 0) return false;
    // Opened for reading without waiting for a writer, then for writing,
    // then the reading end made to wait again, as a FIFO named after "<".
    ends[0] = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ends[1] = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    return ends[0] >= 0 && ends[1] >= 0 && fcntl(ends[0], F_SETFL, O_RDONLY) == 0;
}

// The program in a session of its own, with standard input an open pipe or
// socket that the test writes to and closes when it chooses, and standard
// output and error pipes that the test reads.
class open_input_run {
public:
    open_input_run(const std::vector<std::string>& args, input_kind kind, const std::string& cwd) : kind_(kind) {
        int in[2], out[2], err[2];
        if (!open_input(kind, cwd, in) || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv{program_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> exec_args;
        for (auto& a : argv) exec_args.push_back(a.data());
        exec_args.push_back(nullptr);
        signal(SIGPIPE, SIG_IGN);
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            signal(SIGPIPE, SIG_DFL);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            execv(exec_args[0], exec_args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        input_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    ~open_input_run() {
        close_input();
        if (pid_ > 0 && !status_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }
    open_input_run(const open_input_run&) = delete;
    open_input_run& operator=(const open_input_run&) = delete;

    bool started() const { return pid_ > 0; }
    void write_input(const std::string& bytes) const {
        ASSERT_EQ(write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Waits until the program has read all that was written to its input;
    // false at the time limit.
    bool wait_until_read(std::chrono::milliseconds timeout = 20s) const {
        return wait_until([&] {
            // Bytes still in the pipe, or sent on the socket and not yet read.
            int unread = -1;
            return ioctl(input_, kind_ == input_kind::socket ? SIOCOUTQ : FIONREAD, &unread) == 0 && unread == 0;
        }, timeout);
    }
    void close_input() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }
    // Reads the output until it holds text; false at the time limit.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout = 20s) {
        return wait_until([&] { return take_output() || out.find(text) != std::string::npos; }, timeout) &&
               out.find(text) != std::string::npos;
    }
    // Reads the output to its end and waits for the program to end; its
    // exit status, or nothing at the time limit.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = 20s) {
        wait_until([&] { return take_output() && ended(); }, timeout);
        return status_;
    }

    std::string out, err;

private:
    // Takes in what the output pipes hold now; true once both have ended.
    bool take_output() {
        for (int* fd : {&out_, &err_}) {
            char piece[4096];
            pollfd ready{*fd, POLLIN, 0};
            while (*fd >= 0 && poll(&ready, 1, 0) == 1) {
                const ssize_t got = read(*fd, piece, sizeof piece);
                if (got <= 0) {
                    close(*fd);
                    *fd = -1;
                    break;
                }
                (fd == &out_ ? out : err).append(piece, static_cast<std::size_t>(got));
            }
        }
        return out_ < 0 && err_ < 0;
    }
    bool ended() {
        int raw = 0;
        if (!status_ && waitpid(pid_, &raw, WNOHANG) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return status_.has_value();
    }

    const input_kind kind_;
    pid_t pid_ = -1;
    int input_ = -1, out_ = -1, err_ = -1;
    std::optional<int> status_;
};

class live_input : public ::testing::TestWithParam<input_kind> {
protected:
    temp_dir dir;
};

std::string kind_name(const ::testing::TestParamInfo<input_kind>& info) {
    switch (info.param) {
    case input_kind::pipe: return "pipe";
    case input_kind::fifo: return "fifo";
    default: return "socket";
    }
}

INSTANTIATE_TEST_SUITE_P(kinds, live_input,
                         ::testing::Values(input_kind::pipe, input_kind::fifo, input_kind::socket), kind_name);

// Each matching line reaches standard output while the writer still holds
// the input open, the next one too; the end comes when the writer closes.
TEST_P(live_input, each_line_comes_out_while_the_input_stays_open) {
    open_input_run run({"match", "-"}, GetParam(), dir.path().string());
    ASSERT_TRUE(run.started());
    run.write_input("a match\n");
    ASSERT_TRUE(run.wait_for_output("a match\n")) << run.out << run.err;
    run.write_input("none here\nmatch two, cut by the write ");
    run.write_input("and whole now\n");
    ASSERT_TRUE(run.wait_for_output("whole now\n")) << run.out << run.err;
    run.close_input();
    EXPECT_EQ(run.wait_for_exit(), 0) << run.err;
    EXPECT_EQ(run.out, "\n(standard input) ->---------\na match\nmatch two, cut by the write and whole now\n");
    EXPECT_EQ(run.err, "");
}

// A line that a read ends inside, with no newline before the cut, the
// rest written once the program has read the first piece (as a slow
// writer does): it comes out whole, as the program prints it from a file
// of the same bytes, while the input stays open.
TEST_P(live_input, a_line_written_in_pieces_comes_out_whole_as_from_a_file) {
    const std::vector<std::string> pieces = {"the mon", "ey is here\n", "money", " first, cut after it\n",
                                             "and mo", "ney cut ", "twice\n"};
    open_input_run run({"money", "-"}, GetParam(), dir.path().string());
    ASSERT_TRUE(run.started());
    std::string written;
    for (const std::string& piece : pieces) {
        run.write_input(piece);
        written += piece;
        ASSERT_TRUE(run.wait_until_read()) << run.out << run.err;
    }
    ASSERT_TRUE(run.wait_for_output("twice\n")) << run.out << run.err;
    run.close_input();
    EXPECT_EQ(run.wait_for_exit(), 0) << run.err;
    dir.write("input.txt", written);
    const run_result from_a_file =
        run_command({"sh", "-c", zorafind_command_line({"money", "-"}) + " < input.txt"}, dir.path().string());
    EXPECT_EQ(from_a_file.out, "\n(standard input) ->---------\nthe money is here\nmoney first, cut after it\n"
                               "and money cut twice\n");
    EXPECT_EQ(run.out, from_a_file.out);
}

// Status-only ends the run, and list mode the file, at the first match:
// the program ends though the writer keeps the input open.
TEST_P(live_input, the_first_match_ends_status_only_and_list_mode_with_the_input_open) {
    dir.write("later.txt", "ready too\n");
    struct stop_case {
        std::vector<std::string> args;
        std::string out;
    };
    const stop_case cases[] = {
        {{"/s", "ready", "-"}, "target string was found"},
        {{"/l", "ready", "-", "later.txt"}, "(standard input)\nlater.txt\n"},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        open_input_run run(c.args, GetParam(), dir.path().string());
        ASSERT_TRUE(run.started());
        // The match's line in two reads, the first with no newline.
        for (const char* piece : {"not yet\n", "rea", "dy\n"}) {
            run.write_input(piece);
            ASSERT_TRUE(run.wait_until_read()) << run.out << run.err;
        }
        EXPECT_EQ(run.wait_for_exit(), 0) << run.out << run.err;
        EXPECT_EQ(run.out, c.out);
    }
}

}  // namespace
}  // namespace zorafind::e2e
