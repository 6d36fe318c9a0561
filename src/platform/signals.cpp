#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>

namespace zorafind::platform {
namespace {

// Every signal whose default action ends the process and that can be
// caught, but SIGPIPE: the program ignores it and handles a closed pipe
// where a write fails. The real-time signals follow.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,   SIGXFSZ,
    SIGPOLL, SIGPWR,  SIGSYS,  SIGTRAP, SIGSEGV, SIGBUS,  SIGFPE,  SIGABRT,   SIGILL,  SIGSTKFLT,
};

// The signals of a faulting access, which go to the thread that made it.
constexpr int FAULT_SIGNALS[] = {SIGBUS, SIGSEGV, SIGFPE, SIGILL};

std::atomic<void (*)()> before_end{nullptr};
std::atomic<bool (*)(void*)> bus_guard{nullptr};

// The action each signal had before the handler went in; written once per
// signal, under install_lock, before the handler is installed, then only read
// (by the handler).
struct sigaction action_before[NSIG];
bool handler_installed[NSIG];
std::mutex install_lock;

bool is_fault_signal(int sig) {
    for (const int fault : FAULT_SIGNALS)
        if (sig == fault) return true;
    return false;
}

// A bus error in a guarded mapping goes to its guard; anything else ends the
// process as the action from before would: after before_end, that action is
// put back and the signal comes again, raised, or, for a faulting access,
// as the access is made again. Async-signal-safe.
void on_signal(int sig, siginfo_t* info, void*) {
    if (sig == SIGBUS && info->si_code == BUS_ADRERR)
        if (const auto guard = bus_guard.load(); guard && guard(info->si_addr)) return;
    if (const auto end = before_end.load()) end();
    sigaction(sig, &action_before[sig], nullptr);
    if (is_fault_signal(sig) && info->si_code > 0) return;
    raise(sig);  // delivered as the handler returns, the signal being held until then
}

// Handlers run with every other signal held, SIGTTOU among them, so that
// writing to the terminal or changing its modes never stops the program
// inside a handler.
struct sigaction action_for(void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    action.sa_flags = flags;
    return action;
}

// Puts on_signal in place for sig, once; the caller holds install_lock.
bool install_on_signal(int sig) {
    if (handler_installed[sig]) return true;
    struct sigaction action {};
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO;
    sigfillset(&action.sa_mask);
    if (sigaction(sig, nullptr, &action_before[sig]) != 0 || sigaction(sig, &action, nullptr) != 0) return false;
    handler_installed[sig] = true;
    return true;
}

}  // namespace

void on_ending_signals(void (*end)()) {
    const std::lock_guard lock(install_lock);
    void (*none)() = nullptr;
    if (!before_end.compare_exchange_strong(none, end)) return;
    for (const int sig : ENDING_SIGNALS)
        if (!signal_ignored(sig)) install_on_signal(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        if (!signal_ignored(sig)) install_on_signal(sig);
}

bool guard_bus_errors(bool (*handles)(void* address)) {
    const std::lock_guard lock(install_lock);
    bool (*none)(void*) = nullptr;
    bus_guard.compare_exchange_strong(none, handles);
    return install_on_signal(SIGBUS);
}

void handle_signal(int sig, void (*handler)(int), int flags) {
    if (signal_ignored(sig)) return;
    const struct sigaction action = action_for(handler, flags);
    sigaction(sig, &action, nullptr);
}

bool signal_ignored(int sig) {
    struct sigaction current {};
    return sigaction(sig, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
           current.sa_handler == SIG_IGN;
}

void block_handled_signals() {
    sigset_t blocked;
    sigfillset(&blocked);
    for (const int fault : FAULT_SIGNALS) sigdelset(&blocked, fault);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

}  // namespace zorafind::platform
