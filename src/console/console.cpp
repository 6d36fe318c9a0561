/*
 * Turns text, cursor and colour operations into cells of one shared screen and carries them to the
 * terminal. Operations change the state behind screen() first. In line mode, where no renderer
 * exists, text and column moves then go straight to the terminal's line functions; in screen mode
 * the renderer sends the touched cells, at once or at the next refresh, as direct_video says. The
 * facts must be set before the screen is first used, since they size it. Waiting for a key
 * refreshes first and passes on a callback that redraws after a stop.
 */
#include "console/console.h"

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <vector>

#include "console/renderer.h"
#include "console/screen_grid.h"
#include "console/standard_streams.h"
#include "platform/character_width.h"
#include "platform/resize.h"
#include "platform/terminal.h"

namespace zorafind {
namespace {

// The BIOS number of the 80-column colour text mode.
constexpr unsigned char COLOUR_TEXT_MODE = 3;
constexpr int PC_SCREEN_ROWS = 25;

// The cursor is 1-based within the window: with the window's left at 11, column 3 is screen column
// 13.
struct console_screen {
    screen_grid grid;
    cell_rect window;
    int column = 1;  // cursor, relative to the window
    int row = 1;
    unsigned char attribute = NORMAL_ATTRIBUTE;
    std::optional<screen_renderer> renderer;  // present in screen mode
    unsigned drawn_after_stops = 0;  // stops of the program before the screen was last sent whole

    // window takes its bottom from grid.rows(), the clamped height, which works because grid is
    // declared, and so initialised, before it.
    explicit console_screen(int rows)
        : grid(std::clamp(rows, 1, MAX_SCREEN_ROWS), SCREEN_COLUMNS), window{1, 1, SCREEN_COLUMNS, grid.rows()} {}
};

screen_facts facts;

// Sized on first use: by then the driver has set scr_lines.
console_screen& screen() {
    // Built once: a later change of scr_lines does not resize it, only console_init does.
    static console_screen the_screen(facts.scr_lines > 0 ? facts.scr_lines : PC_SCREEN_ROWS);
    return the_screen;
}

bool line_mode() { return !screen().renderer; }

// Set only while read_key_or_wake waits, null otherwise.
void (*line_shown_again)() = nullptr;  // of the key being awaited

// After the program was stopped and went on, the terminal shows nothing of
// the screen: all of it is sent again. In line mode the terminal's own
// screen is kept; only what the wait for a key showed is written again.
void redraw_screen() {
    console_screen& s = screen();
    if (!s.renderer) {
        if (line_shown_again) line_shown_again();
        return;
    }
    // Taken before drawing, so that a stop during the drawing leaves the count ahead of this value
    // and is not mistaken for one already repaired.
    s.drawn_after_stops = platform::terminal_stops();
    s.renderer->begin(s.grid);
    s.grid.forget_touches();
}

// The BIOS path: what one operation changed goes to the terminal at once.
void show_operation() {
    console_screen& s = screen();
    if (!s.renderer || facts.direct_video) return;
    s.renderer->draw_touched(s.grid);
    s.grid.forget_touches();
}

screen_cell blank(unsigned char attribute) { return {' ', attribute}; }

// Keeps the column. In a window of 5 rows, moving on from row 5 scrolls the window's cells and
// leaves the cursor on row 5.
void next_row() {
    console_screen& s = screen();
    if (++s.row <= s.window.height()) return;
    s.grid.scroll_up(s.window, blank(s.attribute));
    s.row = s.window.height();
}

// Wraps as soon as the last column is filled, not at the next character. A text of exactly the
// window's width followed by "\r\n" therefore leaves an empty row, and a character in the bottom
// right corner scrolls at once. Control characters other than these two are stored as cells.
void put_one(unsigned char c) {
    console_screen& s = screen();
    if (c == '\r') {
        s.column = 1;
    } else if (c == '\n') {
        next_row();
    } else {
        s.grid.set(s.window.left + s.column - 1, s.window.top + s.row - 1, {c, s.attribute});
        if (++s.column > s.window.width()) {
            s.column = 1;
            next_row();
        }
    }
}

// Visits nothing and returns false when the rectangle is off the grid. at is the cell's byte
// offset, two per cell: in a rectangle 3 columns wide the second row starts at 6.
template <typename Visit>
bool for_each_cell(int left, int top, int right, int bottom, Visit visit) {
    const cell_rect rect{left, top, right, bottom};
    if (!screen().grid.contains(rect)) return false;
    std::size_t at = 0;
    for (int row = top; row <= bottom; ++row)
        for (int column = left; column <= right; ++column, at += 2) visit(column, row, at);
    return true;
}

}  // namespace

void console_set_facts(const screen_facts& given) {
    assert(given.scr_lines >= 0 && given.page_limit >= 1);
    facts = given;
}

const screen_facts& console_facts() { return facts; }

bool console_present() { return platform::terminal_present(); }

// Replaces the whole state, the renderer included; in screen mode that would drop it without its
// end().
void console_init(int rows) {
    assert(rows >= 1 && rows <= MAX_SCREEN_ROWS);
    screen() = console_screen(rows);
}

void console_window(int left, int top, int right, int bottom) {
    console_screen& s = screen();
    const cell_rect window{left, top, right, bottom};
    if (!s.grid.contains(window)) return;
    s.window = window;
    s.column = s.row = 1;
}

void console_goto(int column, int row) {
    console_screen& s = screen();
    if (column < 1 || column > s.window.width() || row < 1 || row > s.window.height()) return;
    s.column = column;
    s.row = row;
    // Only the column reaches the terminal in line mode; the row changes just the console's own
    // cursor.
    if (line_mode()) {
        stdout_flush();
        line_to_column(column);
    }
}

int console_column() { return screen().column; }

int console_row() { return screen().row; }

void console_put_char(int c) {
    const char byte = static_cast<char>(c);
    console_put_string(std::string_view(&byte, 1));
}

// The cells and cursor are kept up to date in line mode too, though the terminal gets the text
// itself and wraps it on its own.
void console_put_string(std::string_view text) {
    for (const char c : text) put_one(static_cast<unsigned char>(c));
    if (line_mode()) {
        stdout_flush();
        line_write(text);
    }
    show_operation();
}

void console_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring call uses up args, so the formatting call needs its own copy.
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // One byte more for the terminating null: "42" needs 3, and the view passed on leaves the null
    // out. A failed measurement gives an empty text.
    std::vector<char> text(static_cast<std::size_t>(size > 0 ? size : 0) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    console_put_string(std::string_view(text.data(), text.size() - 1));
}

// In line mode only the cells change; nothing is sent to the terminal.
void console_clear() {
    console_screen& s = screen();
    s.grid.fill(s.window, blank(s.attribute));
    s.column = s.row = 1;
    show_operation();
}

void console_clear_line_end() {
    console_screen& s = screen();
    const int row = s.window.top + s.row - 1;
    s.grid.fill({s.window.left + s.column - 1, row, s.window.right, row}, blank(s.attribute));
    if (line_mode()) line_clear_to_end(s.column);
    show_operation();
}

// Blink comes from c as well, so a colour without bit 7 turns it off: 0x17 with c = 0x0E becomes
// 0x1E.
void console_foreground(int c) {
    unsigned char& a = screen().attribute;
    a = static_cast<unsigned char>((a & 0x70) | (c & 0x8F));
}

// Foreground and blink stay: 0x07 with c = 1 becomes 0x17.
void console_background(int c) {
    unsigned char& a = screen().attribute;
    a = static_cast<unsigned char>((a & 0x8F) | ((c & 0x07) << 4));
}

void console_attribute(int a) { screen().attribute = static_cast<unsigned char>(a); }

// buffer needs 2 bytes for each cell of the rectangle; it stays untouched when the rectangle is
// off the screen.
void console_save_cells(int left, int top, int right, int bottom, unsigned char* buffer) {
    assert(buffer);
    const screen_grid& grid = screen().grid;
    for_each_cell(left, top, right, bottom, [&](int column, int row, std::size_t at) {
        buffer[at] = grid.cell(column, row).character;
        buffer[at + 1] = grid.cell(column, row).attribute;
    });
}

void console_restore_cells(int left, int top, int right, int bottom, const unsigned char* buffer) {
    assert(buffer);
    screen_grid& grid = screen().grid;
    const bool done = for_each_cell(left, top, right, bottom, [&](int column, int row, std::size_t at) {
        grid.set(column, row, {buffer[at], buffer[at + 1]});
    });
    if (done) show_operation();
}

// The window is given in screen coordinates, the cursor relative to the window.
void console_get_state(window_state& state) {
    const console_screen& s = screen();
    const auto byte = [](int value) { return static_cast<unsigned char>(value); };
    state = {byte(s.window.left), byte(s.window.top), byte(s.window.right), byte(s.window.bottom),
             s.attribute, NORMAL_ATTRIBUTE, COLOUR_TEXT_MODE, byte(s.grid.rows()),
             byte(s.grid.columns()), byte(s.column), byte(s.row)};
}

// Refreshes first, so that a caller that only polls for keys still gets its changes shown.
bool console_key_waiting() {
    console_refresh();
    return platform::terminal_key_waiting();
}

namespace {

// Waits for a key, or for the descriptor wake_fd (when not -1) to become
// readable: then platform::TERMINAL_WOKEN.
int read_key_or_wake(void (*show_again)(), int wake_fd) {
    stdout_flush();
    console_refresh();
    line_shown_again = show_again;
    // What line mode shows is lost only to stops during the wait itself.
    const unsigned stops_seen = line_mode() ? platform::terminal_stops() : screen().drawn_after_stops;
    const int key = platform::terminal_read_key(redraw_screen, stops_seen, wake_fd);
    // Cleared so that no later redraw calls back for a wait that is over.
    line_shown_again = nullptr;
    return key;
}

}  // namespace

int console_read_key(void (*show_again)()) { return read_key_or_wake(show_again, -1); }

int console_read_key_or_resize() {
    platform::watch_resizes();
    for (;;) {
        const int key = read_key_or_wake(nullptr, platform::resize_descriptor());
        if (key != platform::TERMINAL_WOKEN) return key;
        // A wake without a resize to take goes back to waiting.
        if (platform::take_resize()) return CONSOLE_RESIZED;
    }
}

bool console_screen_available() { return console_present() && can_draw_screen(controlling_capabilities()); }

int console_terminal_columns() { return platform::terminal_columns(); }

int console_terminal_rows() { return platform::terminal_rows(); }

bool console_utf8() { return platform::terminal_utf8(); }

int console_character_width(char32_t c) { return platform::character_width(c); }

// The first call sets the count to compare with. Several changes between two calls are reported
// once: from 2 to 5 gives true, then false.
bool console_size_changed() {
    platform::watch_resizes();
    static unsigned seen = platform::resize_count();
    const unsigned now = platform::resize_count();
    if (now == seen) return false;
    seen = now;
    return true;
}

void console_erase_rows(int rows) {
    assert(rows >= 1);
    stdout_flush();
    line_erase_rows(rows);
}

void console_enter_screen() { console_enter_screen(controlling_terminal()); }

void console_enter_screen(const terminal_port& port) {
    console_screen& s = screen();
    if (s.renderer || !can_draw_screen(port.caps)) return;
    // Pending output belongs on the normal screen, so it goes out before the renderer takes over.
    stdout_flush();
    // From here on a change of the terminal's size is noticed by the next
    // wait for a key, however soon it comes.
    platform::watch_resizes();
    // From here line_mode() is false, which makes redraw_screen send the cells instead of calling
    // back.
    s.renderer.emplace(port);
    redraw_screen();
}

void console_redraw_resized() {
    console_screen& s = screen();
    if (!s.renderer) return;
    // The renderer must know the new size before the redraw; the grid keeps its own rows and
    // columns.
    s.renderer->resized(platform::terminal_columns(), platform::terminal_rows());
    redraw_screen();
}

void console_leave_screen() {
    console_screen& s = screen();
    if (!s.renderer) return;
    // end() has to run while the renderer still exists; the reset then puts the console back in
    // line mode, with cells and cursor kept.
    s.renderer->end();
    s.renderer.reset();
}

// With direct_video on, this is how changes go out short of a full redraw.
void console_refresh() {
    console_screen& s = screen();
    if (!s.renderer) return;
    s.renderer->draw_changes(s.grid);
    s.grid.forget_touches();
}

}  // namespace zorafind
