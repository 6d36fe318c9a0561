/*
 * Sets the console up on a terminal whose output is collected in a string, and reads the cells
 * back for comparison. A test opens a screen, which sets the facts, starts the console and then
 * enters screen mode; TearDown closes the window, leaves screen mode and sets direct video back to
 * true. The readers copy the cells as pairs of character and attribute bytes and turn them into
 * lines of text.
 */
#include "screen_fixture.h"

#include "console/popup_window.h"
#include "console/screen_grid.h"

namespace zorafind {

terminal_port captured_terminal::port(int columns, int rows, bool utf8, const char* term) {
    // The port's writer holds a pointer to this object, so the captured_terminal must stay in
    // place for as long as the port is in use.
    return {columns, rows, utf8, platform::load_terminal_capabilities(term),
            [this](std::string_view bytes) { sent += bytes; }, nullptr, nullptr};
}

void screen_test::open_screen(int rows, bool direct_video) {
    console_set_facts({rows, rows - 4, direct_video});
    console_init(rows);
    console_enter_screen(terminal.port(SCREEN_COLUMNS, rows));
}

void screen_test::TearDown() {
    close_window();
    console_leave_screen();
    console_set_facts({console_facts().scr_lines, console_facts().page_limit, true});
}

namespace {

window_state state() {
    window_state s{};
    console_get_state(s);
    return s;
}

template <typename Show>
std::string picture(int left, int top, int right, int bottom, Show show) {
    const int width = right - left + 1;
    std::vector<unsigned char> cells(static_cast<std::size_t>(2 * width * (bottom - top + 1)));
    console_save_cells(left, top, right, bottom, cells.data());
    std::string text;
    for (std::size_t at = 0; at < cells.size(); at += 2) {
        text += show(cells[at], cells[at + 1]);
        // at / 2 is the index of the cell: with a width of 3 the first row ends after cell 2,
        // where at is 4.
        if ((at / 2 + 1) % static_cast<std::size_t>(width) == 0) text += "\n";
    }
    return text;
}

}  // namespace

std::vector<unsigned char> all_cells() {
    const window_state s = state();
    std::vector<unsigned char> cells(static_cast<std::size_t>(2 * s.screen_width * s.screen_height));
    console_save_cells(1, 1, s.screen_width, s.screen_height, cells.data());
    return cells;
}

std::string screen_text(int left, int top, int right, int bottom) {
    terminal_port utf8_terminal;
    utf8_terminal.utf8 = true;
    return picture(left, top, right, bottom,
                   [&](unsigned char c, unsigned char) { return glyph_for(c, utf8_terminal).text; });
}

std::string screen_colours(int left, int top, int right, int bottom) {
    return picture(left, top, right, bottom, [](unsigned char, unsigned char a) {
        switch (a) {
        case NORMAL_ATTRIBUTE: return '.';
        case 0x30: return 'p';
        case 0x1F: return 's';
        default: return '#';
        }
    });
}

unsigned char pattern_character(int column, int row) {
    // Steps of 7 across and 3 down, modulo 26, make neighbours differ: cell (1, 1) gives 10, a
    // 'K', and (2, 1) gives 17, an 'R'.
    return static_cast<unsigned char>('A' + (column * 7 + row * 3) % 26);
}

unsigned char pattern_attribute(int column, int row) {
    return static_cast<unsigned char>(0x40 + (column + row * 5) % 64);
}

void fill_with_pattern() {
    const window_state s = state();
    std::vector<unsigned char> cells;
    for (int row = 1; row <= s.screen_height; ++row)
        for (int column = 1; column <= s.screen_width; ++column)
            cells.insert(cells.end(), {pattern_character(column, row), pattern_attribute(column, row)});
    console_restore_cells(1, 1, s.screen_width, s.screen_height, cells.data());
}

}  // namespace zorafind
