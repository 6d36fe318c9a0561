#pragma once
// Console services: text written to the screen itself, never to standard
// output, and keys read without echo. Console texts end lines with "\r\n".
//
// Without a controlling terminal, nothing here waits: no key is ever
// waiting and reading a key returns 0 at once.

#include <string>
#include <string_view>

namespace zorafind {

// Whether there is a screen (a controlling terminal) to write to.
bool console_present();

// Writes text at the cursor; pending standard output is flushed first so
// that lines and console text appear in the order written.
void console_put_string(std::string_view text);
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Cursor position, 1-based and relative to the console window.
int console_column();
int console_row();
void console_goto(int column, int row);
// Blanks from the cursor to the window's right edge; the cursor stays.
void console_clear_line_end();

bool console_key_waiting();
int console_read_key();

}  // namespace zorafind
