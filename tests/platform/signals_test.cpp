// The process's signal handlers: the restore before an ending signal and the
// bus error guard of the mappings hold whichever is set up first; the
// threads other than the main one leave its signals to it.

#include "platform/signals.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "platform/file_mapping.h"
#include "platform/files.h"

namespace zorafind::platform {
namespace {

void say_restored() {
    const char text[] = "restored\n";
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
}

// A mapped file that shrinks, read past its new end: the guard must take the
// bus error. Then ends the process by signal, which must say "restored".
[[noreturn]] void map_shrink_read_and_end(bool restore_first, int ending_signal) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("zorafind_signals_test_" + std::to_string(std::random_device{}()));
    std::ofstream(path, std::ios::binary) << std::string(4 * 4096, 'x');
    int err = 0;
    open_file_facts facts;
    const int fd = open_for_reading(path.string(), err, facts);
    if (restore_first) on_ending_signals(say_restored);
    const auto mapping = file_mapping::map(fd, 4 * 4096);
    if (!restore_first) on_ending_signals(say_restored);
    std::filesystem::resize_file(path, 4096);
    std::filesystem::remove(path);
    const volatile unsigned char* data = mapping->data();
    if (!mapping || data[3 * 4096] != 0 || mapping->lost_from() != 3 * 4096) _exit(3);
    std::raise(ending_signal);
    _exit(4);
}

TEST(signals, restore_and_bus_error_guard_hold_in_either_order_of_setting_up) {
    // Each case in a process of its own, which sets the handlers up afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool restore_first : {true, false}) {
        for (const int sig : {SIGTERM, SIGBUS}) {
            // Or, for a bus error under AddressSanitizer, ended by its report.
            const auto ended = [sig](int status) {
                return sig == SIGBUS ? status != 0 : WIFSIGNALED(status) && WTERMSIG(status) == sig;
            };
            EXPECT_EXIT(map_shrink_read_and_end(restore_first, sig), ended, "restored")
                << "restore first " << restore_first << " signal " << sig;
        }
    }
}

std::atomic<pthread_t> handled_on{};

void note_thread(int) { handled_on = pthread_self(); }

// A signal for the process goes to the main thread, whatever the others do.
TEST(signals, other_threads_block_all_but_faults_and_leave_signals_to_the_main_thread) {
    handle_signal(SIGUSR2, note_thread, 0);
    std::atomic<bool> blocked{false};
    std::atomic<bool> done{false};
    sigset_t seen;
    std::thread other([&] {
        block_handled_signals();
        pthread_sigmask(SIG_BLOCK, nullptr, &seen);
        blocked = true;
        while (!done) std::this_thread::yield();
    });
    while (!blocked) std::this_thread::yield();
    for (const int sig : {SIGTSTP, SIGINT, SIGTERM, SIGWINCH, SIGHUP, SIGUSR2}) EXPECT_EQ(sigismember(&seen, sig), 1) << sig;
    for (const int sig : {SIGBUS, SIGSEGV, SIGFPE, SIGILL}) EXPECT_EQ(sigismember(&seen, sig), 0) << sig;
    // Sent while the main thread holds it back, as it does around its own
    // changes of the terminal: the signal waits for it.
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    for (int i = 0; i < 20; ++i) {
        handled_on = pthread_t{};
        pthread_sigmask(SIG_BLOCK, &usr2, nullptr);
        kill(getpid(), SIGUSR2);
        pthread_sigmask(SIG_UNBLOCK, &usr2, nullptr);
        while (handled_on.load() == pthread_t{}) std::this_thread::yield();
        EXPECT_TRUE(pthread_equal(handled_on.load(), pthread_self()));
    }
    done = true;
    other.join();
    signal(SIGUSR2, SIG_DFL);
}

}  // namespace
}  // namespace zorafind::platform
