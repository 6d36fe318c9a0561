// The program against what an adversarial user and the operating system can
// do to it: terminals that hang up, job control, terminating signals of every
// kind, signals the caller ignores, files swapped after they were found,
// memory limits, closed standard descriptors, unreadable directories and
// names full of bracket and backslash characters.
//
// Whatever can hang runs under a time limit, and a program left hanging is
// killed by its pid at the end of its test. Terminals are checked from
// outside (stty on the pane's terminal, tmux's flags for the alternate
// screen, the cursor and line wrap), and the shells around the program are
// dash, which does not put back the modes of a job that a signal ended.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace zorafind::e2e {
namespace {

const std::string PROMPT = "<Press a key to continue>";
// Shows once the whole short help is drawn.
const std::string SHORT_HELP_END = "must be enclosed within";

std::string numbered_lines(int first, int last) {
    std::string text;
    for (int i = first; i <= last; ++i) text += "match " + std::to_string(i) + "\n";
    return text;
}

// taskset and its arguments that keep a command on the first processor this
// process may use.
std::string on_one_processor() { return "taskset -c " + first_processor(); }

// command (sh syntax, one simple command) run so that the process writes its
// pid to the file pid first.
std::string with_pid_file(const std::string& command) {
    return "sh -c " + shell_quote("echo $$ > pid; exec " + command);
}

// The process whose pid is in a file; killed when the object goes, should it
// still be there (a hang).
class recorded_process {
public:
    explicit recorded_process(std::filesystem::path pid_file) : file_(std::move(pid_file)) {}
    ~recorded_process() {
        if (!ended()) kill(pid(), SIGKILL);
    }
    recorded_process(const recorded_process&) = delete;
    recorded_process& operator=(const recorded_process&) = delete;

    pid_t pid() const {
        const std::string text = read_file_bytes(file_);
        return text.empty() ? -1 : static_cast<pid_t>(std::atoi(text.c_str()));
    }
    // The state the system tells (R, S, T when stopped, Z), or 0 when there
    // is no such process.
    char state() const {
        if (pid() <= 0) return 0;
        const std::string stat = read_file_bytes("/proc/" + std::to_string(pid()) + "/stat");
        const std::size_t name_end = stat.rfind(')');
        return name_end == std::string::npos || name_end + 2 >= stat.size() ? 0 : stat[name_end + 2];
    }
    bool ended() const { return state() == 0 || state() == 'Z'; }
    // Whether its process group is the foreground group of its terminal,
    // as the system tells (pgrp and tpgid of /proc/PID/stat).
    bool in_foreground() const {
        if (pid() <= 0) return false;
        const std::string stat = read_file_bytes("/proc/" + std::to_string(pid()) + "/stat");
        const std::size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos) return false;
        std::istringstream fields(stat.substr(name_end + 1));
        std::string state;
        long parent = 0, group = 0, session = 0, tty = 0, foreground = 0;
        return fields >> state >> parent >> group >> session >> tty >> foreground && group == foreground;
    }
    // Sends sig to the process group, as the shell's fg does.
    void signal_group(int sig) const { kill(-getpgid(pid()), sig); }

private:
    std::filesystem::path file_;
};

// The pane's terminal modes, as stty -a tells them from outside.
std::string terminal_modes(const tmux_session& tmux) {
    return run_command({"stty", "-a", "-F", tmux.display("#{pane_tty}")}).out;
}

bool in_key_mode(const std::string& modes) {
    std::istringstream words(modes);
    int off = 0;
    for (std::string word; words >> word;) off += word == "-icanon;" || word == "-icanon" || word == "-echo";
    return off == 2;
}

bool waits_for_key(const tmux_session& tmux) {
    return wait_until([&] { return in_key_mode(terminal_modes(tmux)); });
}

// "alternate-screen cursor-shown line-wrap", each 0 or 1.
std::string screen_flags(const tmux_session& tmux) {
    return tmux.display("#{alternate_on} #{cursor_flag} #{wrap_flag}");
}
const std::string NORMAL_SCREEN = "0 1 1";
// Line wrap stays on where the terminal's description has no way to stop it.
bool help_screen_shown(const std::string& flags) { return flags == "1 0 0" || flags == "1 0 1"; }

// Every row the terminal showed, scrolled-off ones included, each followed
// by a line end.
std::string all_shown(const tmux_session& tmux) {
    std::string text;
    for (const std::string& row : tmux.history()) text += row + "\n";
    return text;
}

// Waits until the terminal showed text, on the screen or scrolled off.
bool wait_for_shown(const tmux_session& tmux, const std::string& text, std::chrono::milliseconds timeout = 20s) {
    return wait_until([&] { return all_shown(tmux).find(text) != std::string::npos; }, timeout);
}

// The last row of the screen that shows anything.
std::string last_row(const tmux_session& tmux) {
    std::vector<std::string> rows = lines_of(tmux.screen());
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows.empty() ? "" : rows.back();
}

class robustness : public ::testing::Test {
protected:
    std::string cwd() const { return dir.path().string(); }
    // The number the file name holds once a whole line is in it.
    std::optional<int> status_in(const std::string& name, std::chrono::milliseconds timeout = 20s) const {
        if (!wait_until([&] { return dir.read(name).find('\n') != std::string::npos; }, timeout)) return std::nullopt;
        return std::atoi(dir.read(name).c_str());
    }
    temp_dir dir;
    recorded_process program{dir.path() / "pid"};
};

// An interactive dash with job control in an 80 x 25 pane, its prompt "$ ".
class dash_shell {
public:
    explicit dash_shell(const temp_dir& dir) : tmux("PS1='$ ' exec dash -i", 80, 25, dir.path().string()) {}

    // Waits for the prompt and types command and Enter.
    bool type(const std::string& command) {
        if (!wait_until([&] { return last_row(tmux) == "$"; })) return false;
        tmux.send_text(command);
        tmux.send_keys({"Enter"});
        return true;
    }

    tmux_session tmux;
};

// The terminal hangs up at a pause while the program ignores SIGHUP: the
// wait ends and the run finishes its output without pausing again.
TEST_F(robustness, hang_up_at_a_pause_ends_the_wait) {
    dir.write("big.txt", numbered_lines(1, 70));
    // In the AddressSanitizer build, the leak check at the exit of a process
    // whose terminal hung up can spin in the sanitizer's own code on a busy
    // machine (seen: sched_yield in StopTheWorld); the check is left to the
    // other runs.
    tmux_session tmux("trap '' HUP; ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" " +
                          with_pid_file(zorafind_command_line({"match", "big.txt"})) + " > out; echo $? > status",
                      80, 25, cwd());
    ASSERT_TRUE(tmux.wait_for_text(PROMPT)) << tmux.dump();
    ASSERT_TRUE(waits_for_key(tmux));
    tmux.hang_up();
    EXPECT_EQ(status_in("status"), 0) << "still running, in state " << program.state();
    EXPECT_EQ(dir.read("out"), numbered_lines(1, 70));
}

// The session of the terminal ends (its leader killed) while the terminal
// stays: the key still ends the pause, and the terminal, no longer the
// program's, is left alone from then on: no more pauses.
TEST_F(robustness, terminal_of_an_ended_session_ends_the_pauses) {
    dir.write("big.txt", numbered_lines(1, 70));
    tmux_session tmux("trap '' HUP; " + with_pid_file(zorafind_command_line({"match", "big.txt"})) +
                          " > out; echo $? > status",
                      80, 25, cwd());
    ASSERT_TRUE(tmux.wait_for_text(PROMPT)) << tmux.dump();
    ASSERT_TRUE(waits_for_key(tmux));
    kill(std::atoi(tmux.display("#{pane_pid}").c_str()), SIGKILL);
    tmux.send_keys({"x"});
    EXPECT_EQ(status_in("status"), 0) << "still running, in state " << program.state();
    EXPECT_EQ(dir.read("out"), numbered_lines(1, 70));
}

// The modes are the program's only while it waits: right after the key they
// are back, while the next page is still being written (to a pipe whose
// reader holds it up until go exists).
TEST_F(robustness, modes_are_put_back_right_after_the_key) {
    // The terminal's output is stopped (Ctrl-S) at the pause, so that after
    // the key the program is held up writing to it, with its modes as they
    // are between waits.
    dir.write("mixed.txt", numbered_lines(1, 40));
    dash_shell shell(dir);
    ASSERT_TRUE(shell.type("stty -a > modes.before"));
    ASSERT_TRUE(wait_until([&] { return !dir.read("modes.before").empty(); }));
    ASSERT_TRUE(shell.type(with_pid_file(zorafind_command_line({"match", "mixed.txt"})) + "; echo status=$?"));
    ASSERT_TRUE(shell.tmux.wait_for_text(PROMPT)) << shell.tmux.dump();
    ASSERT_TRUE(waits_for_key(shell.tmux));
    shell.tmux.send_keys({"C-s"});
    shell.tmux.send_keys({"x"});
    ASSERT_TRUE(wait_until([&] { return terminal_modes(shell.tmux) == dir.read("modes.before"); }))
        << terminal_modes(shell.tmux);
    EXPECT_FALSE(program.ended());
    shell.tmux.send_keys({"C-q"});
    EXPECT_TRUE(wait_for_shown(shell.tmux, "status=0")) << all_shown(shell.tmux);
}

// In the background the program stops for job control before it takes the
// terminal for a key, leaving the terminal as it was; a kill followed by
// SIGCONT (as bash's kill and timeout send them) then ends it by that
// signal.
TEST_F(robustness, background_run_stops_for_the_terminal_and_a_kill_ends_it) {
    dir.write("big.txt", numbered_lines(1, 70));
    dash_shell shell(dir);
    ASSERT_TRUE(shell.type("stty -a > modes.before"));
    ASSERT_TRUE(wait_until([&] { return !dir.read("modes.before").empty(); }));
    ASSERT_TRUE(shell.type("(" + with_pid_file(zorafind_command_line({"match", "big.txt"})) +
                           " > out; echo $? > status) &"));
    ASSERT_TRUE(wait_until([&] { return program.state() == 'T'; })) << "state " << program.state() << "\n"
                                                                     << shell.tmux.dump();
    EXPECT_EQ(terminal_modes(shell.tmux), dir.read("modes.before"));
    kill(program.pid(), SIGTERM);
    program.signal_group(SIGCONT);
    EXPECT_EQ(status_in("status"), 128 + SIGTERM) << "state " << program.state();
    EXPECT_EQ(terminal_modes(shell.tmux), dir.read("modes.before"));
    EXPECT_EQ(screen_flags(shell.tmux), NORMAL_SCREEN);
}

// The help started in the background is not drawn over the shell: the
// program stops first, and fg brings it up.
TEST_F(robustness, help_in_the_background_waits_for_the_foreground) {
    dash_shell shell(dir);
    ASSERT_TRUE(shell.type("(" + with_pid_file(zorafind_command_line({})) + "; echo $? > status) &"));
    ASSERT_TRUE(wait_until([&] { return program.state() == 'T'; })) << "state " << program.state() << "\n"
                                                                     << shell.tmux.dump();
    EXPECT_EQ(screen_flags(shell.tmux), NORMAL_SCREEN);
    EXPECT_EQ(all_shown(shell.tmux).find("Zorafind"), std::string::npos) << all_shown(shell.tmux);
    ASSERT_TRUE(shell.type("fg"));
    ASSERT_TRUE(shell.tmux.wait_for_text(SHORT_HELP_END)) << shell.tmux.dump();
    EXPECT_TRUE(help_screen_shown(screen_flags(shell.tmux))) << screen_flags(shell.tmux);
    ASSERT_TRUE(waits_for_key(shell.tmux));
    shell.tmux.send_keys({"q"});
    EXPECT_EQ(status_in("status"), 1);
    EXPECT_EQ(screen_flags(shell.tmux), NORMAL_SCREEN);
}

// timeout runs the program in a process group of its own, in the
// background; at its time limit the program ends, stopped or not.
TEST_F(robustness, timeout_ends_a_run_on_a_terminal) {
    dir.write("big.txt", numbered_lines(1, 70));
    tmux_session tmux("stty -a > modes.before; " + with_pid_file("timeout 2 " + zorafind_command_line({"match", "big.txt"})) +
                          " > out; s=$?; stty -a > modes.after; echo $s > status",
                      80, 25, cwd());
    EXPECT_EQ(status_in("status", 15s), 124) << "state " << program.state() << "\n" << tmux.dump();
    EXPECT_EQ(dir.read("modes.after"), dir.read("modes.before"));
}

// Storms of Ctrl-Z over a run of many files that pauses at every page, with
// fg after each stop: the stops land at a pause, while a page is written
// and right after fg, while the program takes its key modes back; on
// several processors also while the other threads search. Whichever thread
// the stop comes to, the terminal is left as it was after the run, on one
// processor as on all this process may use.
TEST_F(robustness, ctrl_z_storms_leave_the_terminal_as_it_was) {
    for (int i = 1; i <= 300; ++i) dir.write("files/f" + std::to_string(i) + ".txt", numbered_lines(1, 2));
    for (const bool one_processor : {true, false}) {
        SCOPED_TRACE(one_processor ? "on one processor" : "on every processor");
        std::filesystem::remove(dir.path() / "pid");
        dash_shell shell(dir);
        ASSERT_TRUE(wait_until([&] { return last_row(shell.tmux) == "$"; })) << shell.tmux.dump();
        const std::string modes_before = terminal_modes(shell.tmux);
        const std::string pin = one_processor ? on_one_processor() + " " : "";
        ASSERT_TRUE(shell.type(with_pid_file(pin + zorafind_command_line({"match", "files/*.txt"}))));
        ASSERT_TRUE(wait_until([&] { return dir.read("pid").find('\n') != std::string::npos; }));

        // Stopped, with the terminal given back to the shell, so that what
        // is typed now goes to the shell.
        const auto stopped = [&] { return program.state() == 'T' && !program.in_foreground(); };
        const auto paused = [&] { return last_row(shell.tmux) == PROMPT && in_key_mode(terminal_modes(shell.tmux)); };
        const auto settled = [&] { return wait_until([&] { return program.ended() || stopped() || paused(); }); };
        // Brings the stopped job back, as the shell's fg does: the shell
        // gives it the terminal, then sends SIGCONT.
        const auto continue_job = [&] {
            shell.tmux.send_text("fg");
            shell.tmux.send_keys({"Enter"});
            return wait_until([&] { return program.state() != 'T'; });
        };
        // Ctrl-Z after Ctrl-Z, each sent on its own, over a few
        // milliseconds: those that come while the shell has the terminal
        // are lost on it (and may throw away a fg not yet read: the next
        // round types it again), the first after that stops the program
        // wherever it is.
        const auto storm = [&] {
            for (int i = 0; i < 8; ++i) shell.tmux.send_keys({"C-z"});
        };
        for (int round = 0; round < 40; ++round) {
            ASSERT_TRUE(settled()) << "state " << program.state() << "\n" << shell.tmux.dump();
            if (program.ended()) break;
            if (stopped()) {
                // Not waiting for fg to take: a second fg, should this one
                // not have taken yet, is keys at a pause or a fg again.
                shell.tmux.send_text("fg");
                shell.tmux.send_keys({"Enter"});
            } else {
                shell.tmux.send_keys({"x"});
            }
            storm();
        }
        // Then keys, without stops, to the end of the run.
        for (int step = 0; step < 200 && !program.ended(); ++step) {
            ASSERT_TRUE(settled()) << "state " << program.state() << "\n" << shell.tmux.dump();
            if (stopped()) {
                ASSERT_TRUE(continue_job()) << shell.tmux.dump();
            } else if (paused()) {
                const std::string screen = shell.tmux.screen();
                shell.tmux.send_keys({"x"});
                ASSERT_TRUE(wait_until([&] { return program.ended() || shell.tmux.screen() != screen; }))
                    << shell.tmux.dump();
            }
        }
        ASSERT_TRUE(program.ended()) << "state " << program.state() << "\n" << shell.tmux.dump();
        EXPECT_EQ(terminal_modes(shell.tmux), modes_before);
    }
}

// A found file replaced, while the program pauses, by something that is not
// a regular file is not read: it is reported as one that cannot be opened
// and the run goes on. The program runs on one processor, so on one thread:
// on several, files after the pause may have been read before it.
TEST_F(robustness, found_file_swapped_for_a_fifo_or_a_device_is_not_read) {
    struct swap_case {
        const char* what;
        void (*swap)(const std::filesystem::path& file);
    };
    const swap_case cases[] = {
        {"FIFO", [](const std::filesystem::path& file) { mkfifo(file.c_str(), 0600); }},
        {"link to /dev/zero", [](const std::filesystem::path& file) { std::filesystem::create_symlink("/dev/zero", file); }},
    };
    for (const swap_case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("a.txt", numbered_lines(1, 30));
        const auto swapped = dir.write("b.txt", "match b\n");
        tmux_session tmux(with_pid_file(on_one_processor() + " " + zorafind_command_line({"match", "*.txt"})) +
                              " > out; echo status=$?",
                          80, 25, cwd());
        ASSERT_TRUE(tmux.wait_for_text(PROMPT)) << tmux.dump();
        std::filesystem::remove(swapped);
        c.swap(swapped);
        tmux.send_keys({"x"});
        EXPECT_TRUE(wait_for_shown(tmux, "status=0", 10s)) << "state " << program.state() << "\n" << all_shown(tmux);
        EXPECT_NE(all_shown(tmux).find("Zorafind: cannot open b.txt: not a regular file"), std::string::npos)
            << all_shown(tmux);
        EXPECT_EQ(dir.read("out"), numbered_lines(1, 30));
        std::filesystem::remove(swapped);
    }
}

struct ending_signal {
    const char* name;
    int number;
};

const ending_signal ENDING_SIGNALS[] = {
    {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT},     {"TERM", SIGTERM},
    {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"ALRM", SIGALRM},     {"VTALRM", SIGVTALRM},
    {"PROF", SIGPROF}, {"XCPU", SIGXCPU}, {"XFSZ", SIGXFSZ},
};

// A terminating signal while the program waits for a key, at a pause and at
// the help: the terminal comes back as it was (modes, screen, cursor, line
// wrap) and the signal ends the process, as its status tells.
class ending_signal_test : public robustness, public ::testing::WithParamInterface<ending_signal> {
protected:
    struct look {
        std::string cells, cursor, flags;
        bool operator==(const look&) const = default;
    };
    friend std::ostream& operator<<(std::ostream& out, const look& l) {
        return out << "flags " << l.flags << ", cursor " << l.cursor << ", cells:\n" << l.cells;
    }
    static look look_of(const tmux_session& tmux) {
        return {tmux.screen(true), tmux.display("#{cursor_x} #{cursor_y}"), screen_flags(tmux)};
    }

    // Starts args in a pane once the test has seen the pane before it, waits
    // until shown is on the screen and the program waits for a key, sends
    // the signal, and checks the terminal afterwards against before (cells
    // and cursor only when same_cells). The pane's shell stays, so that tmux
    // writes nothing of its own on the screen.
    void signal_while_waiting(const std::vector<std::string>& args, const std::string& shown, bool same_cells) {
        // The program's standard error is the terminal's (fd 3); the
        // subshell that reaps it has none, so that no shell reports the
        // signal on the screen.
        const std::string script = "printf 'shown before\\n'; while [ ! -e go ]; do sleep 0.02; done; "
                                   "stty -a > modes.before; (" +
                                   with_pid_file(zorafind_command_line(args) + " 2>&3") +
                                   " > out; exit $?) 3>&2 2>/dev/null; s=$?; stty -a > modes.after; echo $s > status; "
                                   "exec sleep 600";
        tmux_session tmux(script, 80, 25, cwd());
        ASSERT_TRUE(wait_for_shown(tmux, "shown before")) << tmux.dump();
        const look before = look_of(tmux);
        dir.write("go", "");
        ASSERT_TRUE(tmux.wait_for_text(shown)) << tmux.dump();
        ASSERT_TRUE(waits_for_key(tmux));
        kill(program.pid(), GetParam().number);
        EXPECT_EQ(status_in("status"), 128 + GetParam().number);
        EXPECT_EQ(dir.read("modes.after"), dir.read("modes.before"));
        const look after = look_of(tmux);
        EXPECT_EQ(after.flags, NORMAL_SCREEN);
        if (same_cells) {
            EXPECT_EQ(after, before);
        }
    }
};

TEST_P(ending_signal_test, at_a_pause) {
    dir.write("big.txt", numbered_lines(1, 70));
    signal_while_waiting({"match", "big.txt"}, PROMPT, false);
}

TEST_P(ending_signal_test, at_the_help) { signal_while_waiting({}, SHORT_HELP_END, true); }

INSTANTIATE_TEST_SUITE_P(each, ending_signal_test, ::testing::ValuesIn(ENDING_SIGNALS),
                         [](const ::testing::TestParamInfo<ending_signal>& info) { return info.param.name; });

// A signal ignored by whoever started the program stays ignored: it does not
// end a wait for a key, which a key then ends.
TEST_F(robustness, signals_ignored_at_start_stay_ignored) {
    dir.write("big.txt", numbered_lines(1, 30));
    const std::string program_line = with_pid_file(zorafind_command_line({"match", "big.txt"}));
    struct ignored_case {
        const char* what;
        std::string command;
        int signal_number;
    };
    const ignored_case cases[] = {
        {"nohup", with_pid_file("nohup " + zorafind_command_line({"match", "big.txt"})) + " < /dev/null > out 2> err",
         SIGHUP},
        // A shell without job control ignores these for a command it runs
        // in the background.
        {"background of sh, INT", "sh -c " + shell_quote(program_line + " > out & wait $!"), SIGINT},
        {"background of sh, QUIT", "sh -c " + shell_quote(program_line + " > out & wait $!"), SIGQUIT},
    };
    for (const ignored_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir.path() / "status");
        tmux_session tmux(c.command + "; echo $? > status", 80, 25, cwd());
        ASSERT_TRUE(waits_for_key(tmux)) << tmux.dump();
        kill(program.pid(), c.signal_number);
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(program.ended());
        tmux.send_keys({"x"});
        EXPECT_EQ(status_in("status"), 0);
        EXPECT_EQ(dir.read("out"), numbered_lines(1, 30));
    }
}

// 100 000 files in a directory whose path is 500 bytes long, under a limit of
// 64 MiB of address space: the expansion keeps the directory once.
TEST_F(robustness, many_files_in_a_long_directory_under_a_memory_limit) {
#ifdef ZORAFIND_ADDRESS_SANITIZED
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
    std::string long_dir;
    while (dir.path().string().size() + long_dir.size() < 500) long_dir += "/" + std::string(99, 'd');
    const auto files = dir.make_dir(long_dir.substr(1));
    ASSERT_GE(files.string().size(), 500u);
    constexpr int FILES = 100000;
    for (int i = 1; i <= FILES; ++i) {
        const std::string name = (files / "f").string() + std::to_string(i);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << name;
        if (i == FILES) {
            ASSERT_EQ(write(fd, "x\n", 2), 2);
        }
        close(fd);
    }
    const run_result r = run_command(
        {"sh", "-c", "ulimit -v 65536; exec " + zorafind_command_line({"/c", "x", files.string() + "/f*"})}, "",
        std::nullopt, 120s);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Total matches 1\n");
    EXPECT_EQ(r.status, 0);
}

// Under limits of address space from too small to load the program to
// enough for the run, every run either is refused by the loader, or ends
// with the message of an allocation that failed, or runs whole; none
// aborts.
TEST_F(robustness, allocation_failure_ends_with_a_message) {
#ifdef ZORAFIND_ADDRESS_SANITIZED
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limits";
#endif
    dir.write("a.txt", "money\n");
    const std::string whole = "\na.txt ->---------\nmoney\n";
    int out_of_memory = 0, whole_runs = 0;
    for (int limit_kib = 2048; limit_kib <= 24576 && whole_runs < 3; limit_kib += 64) {
        const run_result r = run_command(
            {"sh", "-c", "ulimit -v " + std::to_string(limit_kib) + "; exec " + zorafind_command_line({"money", "a.txt"})},
            cwd());
        SCOPED_TRACE("ulimit -v " + std::to_string(limit_kib) + ": status " + std::to_string(r.status) + ", " + r.err);
        // The loader refused to start the program: it says so, or, when it
        // cannot even allocate its message, says just "out of memory", or,
        // below the limits at which the program started at all, it faults
        // silently (which limits those are depends on the binary's layout).
        // The program itself never ends with 127.
        if (r.status == 127 && (r.err.find("error while loading shared libraries") != std::string::npos ||
                                r.err == "out of memory\n"))
            continue;
        if (r.status == 128 + SIGSEGV && r.out.empty() && r.err.empty() && out_of_memory + whole_runs == 0) continue;
        if (r.status == 2) {
            EXPECT_EQ(r.err, "Zorafind: out of memory\n");
            EXPECT_EQ(whole.substr(0, r.out.size()), r.out);
            ++out_of_memory;
            continue;
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, whole);
        ++whole_runs;
    }
    EXPECT_GT(out_of_memory, 0);
    EXPECT_EQ(whole_runs, 3);
}

// A closed standard output or error is not replaced by the terminal that
// the program opens later: writes to it fail.
TEST_F(robustness, closed_standard_descriptors_stay_closed) {
    dir.write("a.txt", "hello world\n");
    struct closed_case {
        const char* what;
        std::string command;
        std::string shown;      // on the terminal
        std::string not_shown;  // what would have gone to the closed descriptor
        int status;
    };
    const closed_case cases[] = {
        {"standard output", zorafind_command_line({"hello", "a.txt"}) + " >&-",
         "Zorafind: write error: Bad file descriptor", "hello world", 2},
        {"standard error", zorafind_command_line({"hello", "none.txt"}) + " 2>&-", "", "No files matching", 2},
    };
    for (const closed_case& c : cases) {
        SCOPED_TRACE(c.what);
        tmux_session tmux(c.command + "; echo status=$?", 80, 25, cwd());
        EXPECT_TRUE(wait_for_shown(tmux, "status=" + std::to_string(c.status))) << all_shown(tmux);
        EXPECT_NE(all_shown(tmux).find(c.shown), std::string::npos) << all_shown(tmux);
        EXPECT_EQ(all_shown(tmux).find(c.not_shown), std::string::npos) << all_shown(tmux);
    }
    // Without a terminal, as GNU grep tells it.
    const run_result grep = run_command({"sh", "-c", "exec grep hello a.txt >&-"}, cwd());
    const run_result ours = run_command({"sh", "-c", "exec " + zorafind_command_line({"hello", "a.txt"}) + " >&-"}, cwd());
    ASSERT_EQ(grep.err, "grep: write error: Bad file descriptor\n");
    EXPECT_EQ(ours.err, "Zorafind" + grep.err.substr(4));
    EXPECT_EQ(ours.status, grep.status);
}

// Started with SIGPIPE ignored, the program is not ended by it: a closed
// pipe is a write error, as GNU grep tells it.
TEST_F(robustness, closed_pipe_with_sigpipe_ignored_is_a_write_error) {
    std::string lines;
    for (int i = 0; i < 100000; ++i) lines += "money " + std::to_string(i) + "\n";
    dir.write("big.txt", lines);
    const auto run_into_closed_pipe = [&](const std::string& command) {
        std::filesystem::remove(dir.path() / "status");
        run_command({"sh", "-c", "(trap '' PIPE; " + command + " money big.txt 2> err; echo $? > status) | head -c 1 > /dev/null"},
                    cwd());
        return std::pair{dir.read("err"), status_in("status")};
    };
    const auto [grep_err, grep_status] = run_into_closed_pipe("grep");
    ASSERT_EQ(grep_err, "grep: write error: Broken pipe\n");
    const auto [err, status] = run_into_closed_pipe(shell_quote(program_path()));
    EXPECT_EQ(err, "Zorafind" + grep_err.substr(4));
    EXPECT_EQ(status, grep_status);
}

// A directory that cannot be read is named with the reason before the
// "No files matching" line.
TEST_F(robustness, unreadable_directory_tells_why) {
    dir.write("locked/a.txt", "money\n");
    std::filesystem::permissions(dir.path() / "locked", std::filesystem::perms::none);
    // root reads any directory: run as another user then.
    if (!can_run_unprivileged()) GTEST_SKIP() << "cannot run as another user";
    std::vector<std::string> argv = unprivileged_prefix();
    argv.insert(argv.end(), {program_path(), "money", "locked/*.txt"});
    const run_result denied = run_command(argv, cwd());
    EXPECT_EQ(denied.err, "Zorafind: cannot read directory locked: Permission denied\nNo files matching locked/*.txt\n");
    EXPECT_EQ(denied.out, "");
    EXPECT_EQ(denied.status, 2);
}

// On a terminal, which takes the descriptor after 0, 1 and 2, a limit of
// four descriptors leaves none for the directory.
TEST_F(robustness, directory_without_descriptors_left_tells_why) {
#ifdef ZORAFIND_ADDRESS_SANITIZED
    GTEST_SKIP() << "the sanitizers' run time takes descriptors of its own";
#endif
    dir.write("a.txt", "money\n");
    tmux_session tmux("ulimit -n 4; " + zorafind_command_line({"money", "*.txt"}) + "; echo status=$?", 80, 25, cwd());
    EXPECT_TRUE(wait_for_shown(tmux, "status=2")) << all_shown(tmux);
    EXPECT_NE(all_shown(tmux).find("Zorafind: cannot read directory .: Too many open files\nNo files matching *.txt\n"),
              std::string::npos)
        << all_shown(tmux);
}

// Only * and ? are wildcards: brackets and backslashes in a specification
// stand for themselves.
TEST_F(robustness, brackets_and_backslashes_are_plain_characters) {
    for (const char* name : {"x[ab]1", "xa1", "xb1", "back\\slash1", "backslash1", "[x", "x]"}) dir.write(name, "money\n");
    struct spec_case {
        std::string spec;
        std::vector<std::string> found;
    };
    const spec_case cases[] = {
        {"x[ab]*", {"x[ab]1"}},
        {"back\\slash*", {"back\\slash1"}},
        {"back\\slash?", {"back\\slash1"}},
        {"[*", {"[x"}},
        {"?]", {"x]"}},
        {"x[ab]1", {"x[ab]1"}},
    };
    for (const spec_case& c : cases) {
        SCOPED_TRACE(c.spec);
        const run_result r = run_zorafind({"/l", "money", c.spec}, cwd());
        EXPECT_EQ(lines_of(r.out), c.found);
        EXPECT_EQ(r.status, 0);
    }
}

}  // namespace
}  // namespace zorafind::e2e
