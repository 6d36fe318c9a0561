// The program on many threads under the limits a user may set (address
// space, descriptors, processes), and over the lists of names a shell's
// expansion of a wildcard hands it, against itself on one thread without
// limits: standard output, standard error and the exit status are the same
// byte for byte, run after run. Besides: the threads alive at once stay
// within the processors plus four, and a specification that names a
// directory, a FIFO or a device says how to let the program expand a
// wildcard itself.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

extern char** environ;

namespace zorafind::e2e {
namespace {

// The sanitizers' runtimes need address space, descriptors and processes of
// their own beyond what these limits leave.
#if defined(__SANITIZE_THREAD__) || defined(ZORAFIND_ADDRESS_SANITIZED)
#define ZORAFIND_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZORAFIND_SANITIZED 1
#endif
#endif

// Lines of words with the pattern now and then, different per seed.
std::string text(std::size_t bytes, unsigned seed) {
    static const char* const WORDS[] = {"money", "cash", "bank", "Money", "coin", "mo"};
    std::string t;
    t.reserve(bytes + 64);
    for (unsigned i = seed; t.size() < bytes; ++i) {
        t += WORDS[(i * 7 + i / 5) % 6];
        t += (i % 11 == 0) ? "\n" : " ";
    }
    return t;
}

// Mapped files (larger than what is read), small ones, and a folder among
// them, as `*` finds them.
class streams_and_limits : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new temp_dir;
        // Names built by appending: GCC 12 warns (-Wrestrict) on "s" + string.
        const auto name = [](const char* stem, int i) { return std::string(stem).append(std::to_string(i)).append(".txt"); };
        for (int i = 0; i < 6; ++i) dir_->write(name("big", i), text((9 << 19) + 4093 * i, i));
        for (int i = 0; i < 60; ++i) dir_->write(name("s", 100 + i), text(200 + 97 * i, i));
        dir_->make_dir("s130.dir");
        names_ = {};
        for (const auto& entry : std::filesystem::directory_iterator(dir_->path()))
            names_.push_back(entry.path().filename().string());
        std::sort(names_.begin(), names_.end());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static std::string cwd() { return dir_->path().string(); }

    // Runs sh -c "LIMITS; exec [taskset ...] zorafind ARGS" in the folder.
    static run_result run_limited(const std::string& limits, const std::vector<std::string>& args, bool one_thread) {
        const std::string pin = one_thread ? "taskset -c " + first_processor() + " " : "";
        return run_command({"sh", "-c", limits + "exec " + pin + zorafind_command_line(args)}, cwd(), std::nullopt,
                           120s);
    }

    static std::vector<std::string> with_names(std::vector<std::string> args, std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < std::min(names_.size(), from + count); ++i) args.push_back(names_[i]);
        return args;
    }

    static temp_dir* dir_;
    static std::vector<std::string> names_;
};

temp_dir* streams_and_limits::dir_ = nullptr;
std::vector<std::string> streams_and_limits::names_;

// The option sets and specifications of the runs compared.
std::vector<std::vector<std::string>> runs_of(const std::vector<std::string>& all_names) {
    std::vector<std::vector<std::string>> runs;
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"/m"}, {"/m", "/c"}, {"/l"}, {"/n", "/h"}}) {
        std::vector<std::string> quoted = options;
        quoted.insert(quoted.end(), {"money", "*.txt"});
        runs.push_back(quoted);
        // The shell's expansion of *: it ends at the folder.
        std::vector<std::string> expanded = options;
        expanded.push_back("money");
        expanded.insert(expanded.end(), all_names.begin(), all_names.end());
        runs.push_back(expanded);
    }
    return runs;
}

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
    return text.size() > 200 ? text.substr(0, 200) + "..." : text;
}

struct limit_case {
    const char* name;
    std::string shell;  // ulimit commands, each followed by "; "
};

// Every limit lets one thread finish; under each, the run on many threads
// prints what one thread prints without limits. Repeated, because the
// failures this guards against came in some runs only.
TEST_F(streams_and_limits, limits_change_nothing_printed) {
#ifdef ZORAFIND_SANITIZED
    GTEST_SKIP() << "the sanitizers take more than the limits leave";
#endif
    const std::vector<limit_case> limits = {
        {"address space 40 MB", "ulimit -v 40000; "},
        {"address space 150 MB", "ulimit -v 150000; "},
        {"address space 600 MB", "ulimit -v 600000; "},
        {"address space 3 GB", "ulimit -v 3000000; "},
        {"6 descriptors", "ulimit -n 6; "},
        {"8 descriptors", "ulimit -n 8; "},
        {"12 descriptors", "ulimit -n 12; "},
        {"16 descriptors", "ulimit -n 16; "},
        {"stack 256 KiB", "ulimit -s 256; "},
        {"descriptors and address space", "ulimit -n 7; ulimit -v 100000; "},
    };
    for (const std::vector<std::string>& args : runs_of(names_)) {
        const run_result reference = run_limited("", args, true);
        ASSERT_FALSE(reference.timed_out) << joined(args);
        for (const limit_case& limit : limits) {
            SCOPED_TRACE(std::string(limit.name) + ": " + joined(args));
            for (int round = 0; round < 2; ++round) {
                const run_result r = run_limited(limit.shell, args, false);
                ASSERT_FALSE(r.timed_out);
                ASSERT_EQ(r.status, reference.status) << r.err;
                ASSERT_EQ(r.err, reference.err);
                ASSERT_EQ(r.out, reference.out);
            }
        }
    }
}

// A limit on processes leaves fewer threads, or none beside the main one,
// to a user that it binds (not root).
TEST_F(streams_and_limits, a_limit_on_threads_changes_nothing_printed) {
#ifdef ZORAFIND_SANITIZED
    GTEST_SKIP() << "the sanitizers take more than the limits leave";
#endif
    if (!can_run_unprivileged()) GTEST_SKIP() << "no user here that a limit on processes binds";
    std::filesystem::permissions(dir_->path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
    for (const std::vector<std::string>& args : runs_of(names_)) {
        const run_result reference = run_limited("", args, true);
        for (const char* processes : {"1", "3", "8"}) {
            SCOPED_TRACE(std::string("prlimit --nproc=") + processes + ": " + joined(args));
            // The limit goes on before the user changes, so that the prefix
            // stays right before the program (see unprivileged_prefix).
            std::vector<std::string> argv{"prlimit", std::string("--nproc=") + processes};
            const std::vector<std::string> as_other = unprivileged_prefix();
            argv.insert(argv.end(), as_other.begin(), as_other.end());
            argv.push_back(program_path());
            argv.insert(argv.end(), args.begin(), args.end());
            const run_result r = run_command(argv, cwd(), std::nullopt, 120s);
            ASSERT_FALSE(r.timed_out);
            ASSERT_EQ(r.status, reference.status) << r.err;
            ASSERT_EQ(r.err, reference.err);
            ASSERT_EQ(r.out, reference.out);
        }
    }
}

// Names in runs of one each, the shell's way, end at one that names no
// file after everything before it printed, also when the pager pauses;
// compared with one thread, again and again.
TEST_F(streams_and_limits, lists_of_names_print_what_one_thread_prints) {
    std::vector<std::string> small_names;
    std::copy_if(names_.begin(), names_.end(), std::back_inserter(small_names),
                 [](const std::string& name) { return !name.starts_with("big"); });
    std::vector<std::vector<std::string>> runs = runs_of(small_names);
    runs.push_back(with_names({"/c", "money", "gone.txt"}, 6, 40));
    runs.push_back(with_names({"/n", "money"}, 56, 30));
    std::vector<std::string> twice = with_names({"/l", "money", "s1*", "big2.txt"}, 6, 20);
    twice.push_back("s1*");
    runs.push_back(twice);
    for (const std::vector<std::string>& args : runs) {
        const run_result reference = run_limited("", args, true);
        SCOPED_TRACE(joined(args));
        for (int round = 0; round < 3; ++round) {
            const run_result r = run_limited("", args, false);
            ASSERT_EQ(r.status, reference.status);
            ASSERT_EQ(r.err, reference.err);
            ASSERT_EQ(r.out, reference.out);
        }
    }
}

// The pager's pauses and what the screen shows at each, on a real
// terminal, for a list of names: the same on many threads as on one.
TEST_F(streams_and_limits, the_pager_pauses_over_lists_of_names_as_on_one_thread) {
    const std::string PROMPT = "<Press a key to continue>";
    const std::vector<std::string> args = with_names({"/h", "/m", "money"}, 40, 20);
    std::vector<std::vector<std::string>> screens[2];
    for (int one_thread = 0; one_thread < 2; ++one_thread) {
        const std::string pin = one_thread ? "taskset -c " + first_processor() + " " : "";
        tmux_session tmux(pin + zorafind_command_line(args), 60, 12, cwd());
        ASSERT_TRUE(tmux.started());
        for (int page = 0; page < 6 && !tmux.exited(); ++page) {
            if (!tmux.wait_for_text(PROMPT, 20s)) break;
            const std::string paused = tmux.screen();
            screens[one_thread].push_back(lines_of(paused));
            tmux.send_keys({"Enter"});
            wait_until([&] { return tmux.exited() || tmux.screen() != paused; });
        }
        tmux.send_keys({"C-c"});
        tmux.wait_for_exit(20s);
    }
    ASSERT_GE(screens[1].size(), 2u);
    EXPECT_EQ(screens[0], screens[1]);
}

// The threads alive over a run of the program, sampled until it ends.
int most_threads_alive(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> line = {program_path()};
    line.insert(line.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : line) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string here = std::filesystem::current_path().string();
    std::filesystem::current_path(cwd);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    std::filesystem::current_path(here);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int most = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (int status = 0; waitpid(pid, &status, WNOHANG) == 0;) {
        std::error_code error;
        int alive = 0;
        for (auto it = std::filesystem::directory_iterator(tasks, error); !error && it != decltype(it){};
             it.increment(error))
            ++alive;
        most = std::max(most, alive);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
    }
    return most;
}

// Workers and the helpers that set up the pages of mapped files together
// stay within the processors plus four: large files searched among many
// and alone, counting and printing.
TEST_F(streams_and_limits, threads_alive_stay_within_the_processors_plus_four) {
    const int budget = usable_processors() + 4;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/c", "money", "big*"}, {"/n", "money", "*.txt"}, {"/c", "money", "big3.txt"},
          with_names({"/c", "money"}, 0, 6)}) {
        for (int round = 0; round < 3; ++round) {
            const int most = most_threads_alive(args, cwd());
            ASSERT_GT(most, 0) << joined(args);
            EXPECT_LE(most, budget) << joined(args);
        }
    }
}

// A specification that names no regular file ends the run with status 2;
// one that names a directory, a FIFO or a device adds how to let the
// program expand a wildcard itself.
TEST_F(streams_and_limits, a_name_that_is_no_file_says_how_to_quote_the_wildcard) {
    temp_dir here;
    here.write("a.txt", "money\n");
    here.make_dir("sub");
    ASSERT_EQ(mkfifo((here.path() / "pipe").c_str(), 0600), 0);
    const std::string hint = "; quote a wildcard ('*') to let Zorafind expand it to the files alone\n";
    struct named_case {
        std::string spec;
        std::string err;
    };
    const named_case cases[] = {
        {"sub", "No files matching sub\nZorafind: sub is a directory" + hint},
        {"sub/", "No files matching sub/\nZorafind: sub/ is a directory" + hint},
        {"pipe", "No files matching pipe\nZorafind: pipe is a FIFO" + hint},
        {"/dev/null", "No files matching /dev/null\nZorafind: /dev/null is a device" + hint},
        {"gone.txt", "No files matching gone.txt\n"},
        {"sub/*", "No files matching sub/*\n"},
    };
    for (const named_case& c : cases) {
        for (const bool one_thread : {true, false}) {
            SCOPED_TRACE(c.spec + (one_thread ? " on one thread" : " on many"));
            std::vector<std::string> argv;
            if (one_thread) argv = {"taskset", "-c", first_processor()};
            argv.insert(argv.end(), {program_path(), "/h", "money", "a.txt", c.spec, "a.txt"});
            const run_result r = run_command(argv, here.path().string());
            EXPECT_EQ(r.out, "money\n");
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.status, 2);
        }
    }
}

}  // namespace
}  // namespace zorafind::e2e
