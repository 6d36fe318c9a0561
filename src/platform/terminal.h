#pragma once
// The controlling terminal: presence, size, raw output, keys without echo.
// Whatever mode the program puts the terminal in is undone at exit and when a
// terminating signal arrives, and for as long as the program is stopped
// (Ctrl-Z): the restore text is written and the modes put back, and when the
// program goes on its modes are set again.

#include <string>
#include <string_view>

namespace zorafind::platform {

// Opens the controlling terminal on first use. False when there is none.
bool terminal_present();

// Rows of the terminal, or 25 when there is none or it does not say.
int terminal_rows();
// Columns of the terminal, or 80 when there is none or it does not say.
int terminal_columns();

// Whether the locale of the environment encodes characters in UTF-8.
bool terminal_utf8();

// Writes bytes to the terminal as they are; nothing when there is none.
void terminal_write(std::string_view bytes);

// Keys are read without echo; the first call switches echo off until the
// terminal is restored. Without a terminal no key is ever waiting and
// terminal_read_key returns 0 at once. A key that sends an escape sequence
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

// Puts back the terminal modes and writes the restore text. Safe to call more
// than once and from a signal handler.
void terminal_restore();

// Whether standard output, standard error is a terminal.
bool stdout_is_terminal();
bool stderr_is_terminal();

}  // namespace zorafind::platform
