#pragma once
// Console services: a text screen of 80 columns with a current window, a
// cursor relative to it and a current attribute (bits 0-3 foreground, 4-6
// background, 7 blink). Console texts end lines with "\r\n": "\r" returns to
// column 1 and "\n" moves one row down in the same column.
//
// The console keeps the screen as cells of its own. Two ways to the
// terminal:
//   - line mode (from the start): text, column moves and line-end erasure
//     also act at once at the cursor of the terminal's normal screen; the
//     terminal itself wraps and scrolls. This is how file headers, list-mode
//     names and the pager's erasure reach the user.
//   - screen mode (console_enter_screen to console_leave_screen): the cells
//     are shown on the terminal's alternate screen with the cursor hidden.
//     With direct_video on, what changed is sent before a key is awaited
//     (or on console_refresh); with it off, each operation is sent at once.
//
// Rectangles and windows are 1-based screen columns and rows and must lie
// on the screen; a window or rectangle that does not is ignored, and so is a
// cursor position outside the window. Without a controlling terminal nothing
// waits: no key is ever waiting and reading a key returns 0 at once.

#include <string_view>

namespace zorafind {

struct terminal_port;

// The console's state, one byte each, in this order.
struct window_state {
    unsigned char left;
    unsigned char top;
    unsigned char right;
    unsigned char bottom;
    unsigned char attribute;
    unsigned char normal_attribute;
    unsigned char video_mode;
    unsigned char screen_height;
    unsigned char screen_width;
    unsigned char cursor_column;
    unsigned char cursor_row;
};

// What the console and the pager go by for a whole run.
struct screen_facts {
    int scr_lines = 0;          // rows of the screen; 0 until known
    int page_limit = 1;         // counted lines after which the pager pauses
    bool direct_video = true;   // off: each screen operation is sent at once
};

// The facts are set once at the start of a run, before the console's first
// use (which sizes the screen by scr_lines), and read from then on.
void console_set_facts(const screen_facts& facts);
const screen_facts& console_facts();

// Whether there is a screen (a controlling terminal) to write to.
bool console_present();

// A blank screen of rows (1 to 255) by 80 cells in the normal attribute, the
// whole screen as window, the cursor at (1, 1), the normal attribute. Until
// it is called, the screen has scr_lines rows as they were at the console's
// first use (25 when they were not set yet). Not in screen mode.
void console_init(int rows);

void console_window(int left, int top, int right, int bottom);
void console_goto(int column, int row);
int console_column();
int console_row();

// Write at the cursor in the current attribute and advance; past the last
// column to column 1 of the next row, below the last row the window scrolls
// up one row. Pending standard output is flushed first so that lines and
// console text appear in the order written.
void console_put_char(int c);
void console_put_string(std::string_view text);
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The window to blanks in the current attribute; the cursor to (1, 1).
void console_clear();
// Blanks from the cursor to the window's right edge; the cursor stays.
void console_clear_line_end();

// Attribute bits 0-3 and 7 from c; bits 4-6 from c's low three bits; the
// whole attribute.
void console_foreground(int c);
void console_background(int c);
void console_attribute(int a);

// Copy a screen rectangle to buffer and back, row by row, two bytes a cell:
// character, then attribute.
void console_save_cells(int left, int top, int right, int bottom, unsigned char* buffer);
void console_restore_cells(int left, int top, int right, int bottom, const unsigned char* buffer);

void console_get_state(window_state& state);

// Should the program be stopped (Ctrl-Z) and go on while console_read_key
// waits, the wait goes on; in screen mode the whole screen is drawn again
// first, in line mode show_again (when given) writes again what the wait
// shows, such as a prompt, at the terminal's cursor.
bool console_key_waiting();
int console_read_key(void (*show_again)() = nullptr);

// What console_read_key_or_resize returns for a change of the terminal's
// size.
constexpr int CONSOLE_RESIZED = -1;
// As console_read_key, but a change of the terminal's size (noticed from
// console_enter_screen or this call on) ends the wait with CONSOLE_RESIZED.
int console_read_key_or_resize();

// Whether the controlling terminal can show screen mode and give its own
// screen back afterwards: its terminfo entry addresses the cursor and has an
// alternate screen.
bool console_screen_available();
// The controlling terminal's size as it is now (80 by 25 without one).
int console_terminal_columns();
int console_terminal_rows();
// Whether the locale of the environment encodes characters in UTF-8.
bool console_utf8();
// The columns the character c takes on a terminal in a UTF-8 locale: 0 for
// combining marks, 2 for wide characters, -1 for those not printable.
int console_character_width(char32_t c);
// Whether the controlling terminal's size changed since the last call; the
// first call starts noticing changes.
bool console_size_changed();
// In line mode: erases the terminal's line at the cursor and the rows - 1
// lines above it, each from column 1; the cursor ends at column 1 of the
// highest (only the cursor's line where the terminal cannot move up).
// Pending standard output is flushed first.
void console_erase_rows(int rows);

// Screen mode on the controlling terminal, or on port; a second enter
// while in screen mode is ignored, and so is a terminal that cannot draw
// the screen (see console_screen_available). Leaving brings back the terminal's normal
// screen and cursor as they were, as does the end of the program and, for as
// long as it is stopped (Ctrl-Z), a stop of the program; a key awaited when
// it goes on is awaited on the whole screen drawn again.
void console_enter_screen();
void console_enter_screen(const terminal_port& port);
void console_leave_screen();
// In screen mode, sends what changed since the last sending.
void console_refresh();
// In screen mode, draws the whole screen anew at the terminal's size now.
void console_redraw_resized();

}  // namespace zorafind
