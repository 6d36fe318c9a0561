#pragma once
// The controlling terminal: presence, size, raw output, keys without echo.
// Whatever mode the program puts the terminal in is undone at exit and when a
// terminating signal arrives.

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
// first byte returned.
bool terminal_key_waiting();
int terminal_read_key();

// Bytes written to the terminal when it is restored (before the modes are),
// for instance to leave an alternate screen; replaces the earlier text.
void terminal_set_restore_text(std::string text);

// Puts back the terminal modes and writes the restore text. Safe to call more
// than once and from a signal handler.
void terminal_restore();

// Whether standard output is a terminal.
bool stdout_is_terminal();

}  // namespace zorafind::platform
