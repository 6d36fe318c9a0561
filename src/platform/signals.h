#pragma once
// The process's signal handlers, installed here and nowhere else, so that
// the uses of one signal hold together in whatever order they are set up:
// the terminal's restore before a signal ends the process, and the guard of
// the mapped files against bus errors (SIGBUS is both). Signals the program
// was started to ignore stay ignored.
//
// Only the main thread takes the signals handled here; every other thread
// calls block_handled_signals first.

namespace zorafind::platform {

// From now on, before a signal whose default action ends the process (all
// but SIGPIPE, which the program ignores) does so, before_end runs inside the
// handler, with every other signal held; it must be async-signal-safe. Set
// once; later calls change nothing.
void on_ending_signals(void (*before_end)());

// From now on, a bus error of a memory access (not a signal sent by a
// process) first goes to handles(address), inside the handler; when it
// returns true, the access is made again, else the bus error ends the
// process, after the ending signals' before_end, as before. handles must be
// async-signal-safe. Set once; later calls change nothing. False when the
// handler cannot be installed.
bool guard_bus_errors(bool (*handles)(void* address));

// Installs handler for sig (job control, a change of the terminal's size),
// every other signal held while it runs; unless the program was started
// to ignore sig. flags as for sigaction (SA_RESTART).
void handle_signal(int sig, void (*handler)(int), int flags);

// Whether sig is ignored now (the program ignores only what it was started
// to ignore, and SIGPIPE).
bool signal_ignored(int sig);

// Blocks, on the calling thread, every signal that can wait for the main
// thread: all but those of a faulting access (SIGBUS, SIGSEGV, SIGFPE,
// SIGILL), which reach the thread that made it. A thread other than the
// main one calls it before anything else, so that no handler runs on it
// (a stop there would race the main thread's change of the terminal).
void block_handled_signals();

}  // namespace zorafind::platform
