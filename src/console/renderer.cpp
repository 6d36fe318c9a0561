/*
 * Turns grid cells into terminal bytes and writes text at the cursor in line mode. The screen
 * renderer gathers its output in pending_ and sends it in one write per drawing pass, tracking the
 * cursor, attribute and line drawing state it has left the terminal in so that it can skip
 * needless sequences. begin must come first, as it sets that state and sizes shown_, the record of
 * the cells drawn; end returns to the normal screen. The line functions bypass this state and
 * write straight to the terminal, so they belong outside begin and end.
 */
#include "console/renderer.h"

#include <utility>

#include "platform/terminal.h"

namespace zorafind {
namespace {

// One frame character in its three possible forms: UTF-8 text, a line drawing character, and plain
// ASCII.
struct frame_glyph {
    unsigned char code;
    const char* unicode;
    char line_drawing;  // the VT100 line drawing character
    char ascii;
};

// Covers each piece of SINGLE_FRAME and DOUBLE_FRAME in popup_window.cpp; a piece without an entry
// here would show as '?'.
const frame_glyph FRAME_GLYPHS[] = {
    {0xDA, "\u250C", 'l', '+'}, {0xC4, "\u2500", 'q', '-'}, {0xBF, "\u2510", 'k', '+'},
    {0xB3, "\u2502", 'x', '|'}, {0xC0, "\u2514", 'm', '+'}, {0xD9, "\u2518", 'j', '+'},
    {0xC9, "\u2554", 'l', '+'}, {0xCD, "\u2550", 'q', '-'}, {0xBB, "\u2557", 'k', '+'},
    {0xBA, "\u2551", 'x', '|'}, {0xC8, "\u255A", 'm', '+'}, {0xBC, "\u255D", 'j', '+'},
};

// A character that neither is printable ASCII nor draws a frame.
const char UNSHOWN_GLYPH = '?';

// A cell value that no grid holds, so that every cell is sent.
constexpr screen_cell UNKNOWN_CELL{0, 0xFF};

// The PC numbers its colours blue, green, red from bit 0; ANSI red, green,
// blue.
int ansi_colour(int pc_colour) { return ((pc_colour & 1) << 2) | (pc_colour & 2) | ((pc_colour & 4) >> 2); }

// The terminal's character for a VT100 line drawing character, as its acsc
// pairs say; 0 when it has none.
char terminal_line_character(const platform::terminal_capabilities& caps, char vt100) {
    // Pairs of the VT100 character and the terminal's own: in "lAqB", 'q' gives 'B'. An unpaired
    // last character is ignored.
    const std::string& map = caps.line_drawing_map;
    for (std::size_t i = 0; i + 1 < map.size(); i += 2)
        if (map[i] == vt100) return map[i + 1];
    return 0;
}

// Both sequences are required, since a set that could not be left would garble the text after the
// frame.
bool has_line_drawing(const platform::terminal_capabilities& caps) {
    return !caps.enter_line_drawing.empty() && !caps.leave_line_drawing.empty();
}

// Attribute 0x1F is foreground 15 on background 1. With 16 colours that gives foreground 7 + 8 =
// 15, with 8 colours bold and 7; the background becomes 4 in either case. Bit 7 is left to
// attribute_text, which treats it as blink.
std::string colour_text(const platform::terminal_capabilities& caps, unsigned char attribute) {
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    std::string text;
    int foreground_number = ansi_colour(foreground & 7);
    if (foreground & 8) {
        // Eight colours give the bright ones as bold.
        if (caps.colours >= 16) foreground_number += 8;
        else text += caps.bold;
    }
    text += platform::with_parameters(caps.foreground, foreground_number);
    text += platform::with_parameters(caps.background, ansi_colour(background));
    return text;
}

}  // namespace

// The capabilities are loaded at the first call, and the reference stays good for the rest of the
// program.
const platform::terminal_capabilities& controlling_capabilities() {
    static const platform::terminal_capabilities caps = platform::load_terminal_capabilities();
    return caps;
}

// The size is a snapshot: a renderer built from this port learns of a later change through
// resized().
terminal_port controlling_terminal() {
    return {platform::terminal_columns(), platform::terminal_rows(), platform::terminal_utf8(),
            controlling_capabilities(), platform::terminal_write,
            [](const std::string& text) { platform::terminal_set_restore_text(text); },
            [](const std::string& text) { platform::terminal_set_resume_text(text); }};
}

bool can_draw_screen(const platform::terminal_capabilities& caps) {
    return !caps.move_cursor.empty() && !caps.enter_alternate.empty() && !caps.leave_alternate.empty();
}

// Tries the best form first. For 0xC9 that is U+2554 in a UTF-8 locale, else the terminal's
// character for 'l' if it has one and can switch sets, else '+'.
glyph glyph_for(unsigned char character, const terminal_port& port) {
    if (character >= 0x20 && character <= 0x7E) return {std::string(1, static_cast<char>(character))};
    for (const frame_glyph& frame : FRAME_GLYPHS) {
        if (frame.code != character) continue;
        if (port.utf8) return {frame.unicode};
        const char line = terminal_line_character(port.caps, frame.line_drawing);
        if (line != 0 && has_line_drawing(port.caps)) return {std::string(1, line), true};
        return {std::string(1, frame.ascii)};
    }
    return {std::string(1, UNSHOWN_GLYPH)};
}

// Begins with plain, so the result does not depend on the attribute in force before. The normal
// attribute stops there and keeps the terminal's own colours instead of setting light grey on
// black.
std::string attribute_text(unsigned char attribute, const platform::terminal_capabilities& caps) {
    std::string text = caps.plain;
    if (attribute == NORMAL_ATTRIBUTE) return text;
    if (attribute & 0x80) text += caps.blink;
    if (caps.colours >= 8) text += colour_text(caps, attribute);
    return text;
}

screen_renderer::screen_renderer(terminal_port port) : port_(std::move(port)) {
    // Read from port_, because the parameter has been moved from.
    const platform::terminal_capabilities& caps = port_.caps;
    enter_text_ = caps.enter_alternate + caps.hide_cursor + caps.margins_off + caps.plain +
                  caps.enable_line_drawing + caps.clear_all;
    leave_text_ = caps.leave_line_drawing + caps.plain + caps.margins_on + caps.show_cursor + caps.leave_alternate;
}

void screen_renderer::begin(const screen_grid& grid) {
    // Both texts are handed over before anything is sent, so the terminal can be restored even if
    // the program ends during the first drawing.
    if (port_.set_restore_text) port_.set_restore_text(leave_text_);
    if (port_.set_resume_text) port_.set_resume_text(enter_text_);
    pending_ += enter_text_;
    pen_ = NORMAL_ATTRIBUTE;
    line_drawing_ = false;
    // Column 0 matches no cell, so the first cell drawn gets an explicit cursor move.
    cursor_column_ = cursor_row_ = 0;
    shown_columns_ = grid.columns();
    // Without a way to clear it, the alternate screen may show anything.
    const screen_cell shown = port_.caps.clear_all.empty() ? UNKNOWN_CELL : screen_cell{};
    // After a clear the terminal is taken to show default blank cells, so draw_changes skips those
    // of the grid that are the same.
    shown_.assign(static_cast<std::size_t>(grid.rows() * grid.columns()), shown);
    draw_changes(grid);
}

void screen_renderer::resized(int columns, int rows) {
    port_.columns = columns;
    port_.rows = rows;
}

// Goes row by row from left to right, so that neighbouring cells need no cursor move between them,
// and sends the whole pass at once.
template <typename Wanted>
void screen_renderer::draw_where(const screen_grid& grid, Wanted wanted) {
    for (int row = 1; row <= grid.rows(); ++row)
        for (int column = 1; column <= grid.columns(); ++column)
            if (wanted(column, row)) draw_cell(column, row, grid.cell(column, row));
    send();
}

// Indexes shown_ by the width begin saw, so a grid of another size needs a new begin first.
void screen_renderer::draw_changes(const screen_grid& grid) {
    draw_where(grid, [&](int column, int row) {
        return grid.cell(column, row) != shown_[static_cast<std::size_t>((row - 1) * shown_columns_ + column - 1)];
    });
}

// The touches stay set here; the owner of the grid clears them with forget_touches.
void screen_renderer::draw_touched(const screen_grid& grid) {
    draw_where(grid, [&](int column, int row) { return grid.touched(column, row); });
}

// Where line wrap cannot be stopped, a character in the last cell of the
// screen would scroll it, unless the terminal defers the wrap.
bool screen_renderer::corner_scrolls(int column, int row) const {
    const platform::terminal_capabilities& caps = port_.caps;
    return column == port_.columns && row == port_.rows && caps.margins_off.empty() && caps.wraps_at_edge &&
           !caps.wrap_deferred;
}

void screen_renderer::draw_cell(int column, int row, screen_cell value) {
    // Recorded even when the cell is then not sent; otherwise draw_changes would find a cell
    // beyond the terminal's edge different on each pass.
    shown_[static_cast<std::size_t>((row - 1) * shown_columns_ + column - 1)] = value;
    if (column > port_.columns || row > port_.rows || corner_scrolls(column, row)) return;
    const glyph shown = glyph_for(value.character, port_);
    move_to(column, row);
    if (pen_ != value.attribute) {
        // Turning attributes off may also end line drawing.
        set_line_drawing(false);
        pending_ += attribute_text(value.attribute, port_.caps);
        pen_ = value.attribute;
    }
    // Must follow the attribute change, which ends line drawing.
    set_line_drawing(shown.line_drawing);
    pending_ += shown.text;
    // In the last column the cursor stays put or wraps; start again from a
    // known place.
    cursor_column_ = column < port_.columns ? column + 1 : 0;
}

void screen_renderer::move_to(int column, int row) {
    if (column == cursor_column_ && row == cursor_row_) return;
    // Cells count from 1 but the capability from 0, row first: column 1 of row 2 is sent as 1, 0.
    pending_ += platform::with_parameters(port_.caps.move_cursor, row - 1, column - 1);
    cursor_column_ = column;
    cursor_row_ = row;
}

void screen_renderer::set_line_drawing(bool on) {
    if (on == line_drawing_) return;
    pending_ += on ? port_.caps.enter_line_drawing : port_.caps.leave_line_drawing;
    line_drawing_ = on;
}

void screen_renderer::end() {
    pending_ += leave_text_;
    // leave_text_ has already switched line drawing off.
    line_drawing_ = false;
    send();
    // Cleared after the send, so that the restore text stays in place until the normal screen is
    // back.
    if (port_.set_restore_text) port_.set_restore_text("");
    if (port_.set_resume_text) port_.set_resume_text("");
}

void screen_renderer::send() {
    if (pending_.empty()) return;
    if (port_.write) port_.write(pending_);
    pending_.clear();
}

void line_write(std::string_view text) { platform::terminal_write(text); }

// Returns to column 1 and moves right from there, so the cursor's present column need not be
// known: column 5 is "\r" and a move by 4. Column 1 sends no move, as terminals commonly take a
// count of 0 as 1.
void line_to_column(int column) {
    const platform::terminal_capabilities& caps = controlling_capabilities();
    std::string move = "\r";
    if (column > 1) {
        move += caps.move_right.empty() ? platform::with_parameters(caps.to_column, column - 1)
                                        : platform::with_parameters(caps.move_right, column - 1);
    }
    platform::terminal_write(move);
}

// column must be where the cursor already is, for the fallback counts from it. On 80 columns with
// the cursor at 10 it writes 70 blanks over columns 10 to 79 and then returns to 10.
void line_clear_to_end(int column) {
    const std::string& erase = controlling_capabilities().clear_line_end;
    if (!erase.empty()) {
        platform::terminal_write(erase);
        return;
    }
    // The last column stays as it is, so that the blanks never wrap.
    const int blanks = platform::terminal_columns() - column;
    if (blanks <= 0) return;
    platform::terminal_write(std::string(static_cast<std::size_t>(blanks), ' '));
    line_to_column(column);
}

// The first pass erases the cursor's own line and each later one moves up first, so 3 rows mean
// two moves up. With 0 rows nothing is written.
void line_erase_rows(int rows) {
    const std::string& up = controlling_capabilities().row_up;
    for (int row = 0; row < rows; ++row) {
        if (row > 0) {
            if (up.empty()) return;
            platform::terminal_write(up);
        }
        line_to_column(1);
        line_clear_to_end(1);
    }
}

}  // namespace zorafind
