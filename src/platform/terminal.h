#pragma once
// The controlling terminal: presence, size, raw output, keys without echo.
//
// The program changes the terminal's modes only while it owns the terminal
// in the foreground, and only for as long as it waits for a key; a screen of
// its own (a restore text) is written only in the foreground. From the
// background the program first stops for job control (SIGTTOU), as
// full-screen programs do. What it changed is undone at exit, when a
// terminating signal arrives (whose default action then ends the process)
// and for as long as the program is stopped (Ctrl-Z); when it goes on, its
// modes and screen come back once it owns the terminal again. Nothing of
// this happens inside a signal handler where it could stop the program, and
// a terminal that belongs to another process group is left alone. Signals
// the program was started to ignore stay ignored.
//
// A terminal that hangs up or fails, or that cannot be had in the foreground
// (SIGTTOU ignored, an orphaned process group), is gone from then on: the
// program goes on as without one.

#include <string>
#include <string_view>

namespace zorafind::platform {

// Opens the controlling terminal on first use. False when there is none, or
// it is gone.
bool terminal_present();

// Rows of the terminal, or 25 when there is none or it does not say.
int terminal_rows();
// Columns of the terminal, or 80 when there is none or it does not say.
int terminal_columns();

// Whether the locale of the environment encodes characters in UTF-8.
bool terminal_utf8();

// Writes bytes to the terminal as they are; nothing when there is none.
void terminal_write(std::string_view bytes);

// Keys are read without echo, the modes being changed for each call and put
// back before it returns. Without a terminal, or once it is gone, no key is
// ever waiting and terminal_read_key returns 0 at once; a wait ends, with 0,
// when the terminal hangs up or fails. A key that sends an escape sequence
// (an arrow, a function key) is read whole as far as it has arrived, and its
// first byte returned. Should terminal_stops() differ from stops_seen when
// terminal_read_key starts waiting, or the program be stopped and go on
// while it waits, redraw (when given) is called, outside any signal handler,
// to show again what the terminal lost; then the wait goes on.
bool terminal_key_waiting();
int terminal_read_key(void (*redraw)() = nullptr, unsigned stops_seen = 0, int wake_fd = -1);

// What terminal_read_key returns when wake_fd (when not -1) became readable
// before a key came; nothing was read from the terminal then.
constexpr int TERMINAL_WOKEN = -1;

// How many times the program was stopped (Ctrl-Z) and went on so far.
unsigned terminal_stops();

// Bytes written to the terminal when it is restored (before the modes are),
// for instance to leave an alternate screen; replaces the earlier text.
void terminal_set_restore_text(std::string text);
// Bytes written to the terminal when the program goes on after a stop (after
// its modes are set again), for instance to enter the alternate screen
// again; replaces the earlier text.
void terminal_set_resume_text(std::string text);

// Puts back the terminal modes and writes the restore text, if the program
// owns the terminal in the foreground. Safe to call more than once and from
// a signal handler.
void terminal_restore();

// Whether standard output, standard error is a terminal.
bool stdout_is_terminal();
bool stderr_is_terminal();

}  // namespace zorafind::platform
