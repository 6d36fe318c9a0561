#pragma once
// Turns screen cells into terminal output. Every escape sequence of the
// console comes from the terminal's capabilities (its terminfo entry) and is
// sent from here: the screen renderer draws a screen_grid on the terminal's
// alternate screen, and the line-mode writers act at the cursor of the
// terminal's normal screen. Code page 437 frame characters become box
// drawing characters in a UTF-8 locale, else the terminal's line drawing
// characters (double lines become single ones), else + - |. The PC colours
// become the terminal's colours when it has at least 8; the normal attribute
// is the terminal's own colours.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen_grid.h"
#include "platform/terminfo.h"

namespace zorafind {

// What the renderer needs of a terminal. Cells beyond its columns and rows
// are never sent.
struct terminal_port {
    int columns = SCREEN_COLUMNS;
    int rows = 25;
    bool utf8 = false;
    platform::terminal_capabilities caps;
    std::function<void(std::string_view)> write;
    // Receives the bytes that bring the normal screen back should the program
    // end before end() is called; an empty text when they are no longer due.
    std::function<void(const std::string&)> set_restore_text;
    // Receives the bytes that bring the alternate screen back should the
    // program be stopped and go on before end() is called; an empty text when
    // they are no longer due. The cells are drawn again by begin().
    std::function<void(const std::string&)> set_resume_text;
};

// The capabilities of the terminal type in $TERM, read once.
const platform::terminal_capabilities& controlling_capabilities();

// The controlling terminal, with its size and locale as they are now.
terminal_port controlling_terminal();

// Whether the screen renderer can draw on the terminal and give its screen
// back afterwards: it addresses the cursor and has an alternate screen.
bool can_draw_screen(const platform::terminal_capabilities& caps);

// How one cell's character reaches the terminal: bytes, shown in the
// terminal's line drawing set when line_drawing is set.
struct glyph {
    std::string text;
    bool line_drawing = false;
    bool operator==(const glyph&) const = default;
};

// Printable ASCII as itself; a frame character as the port's locale and
// capabilities allow; anything else as '?'.
glyph glyph_for(unsigned char character, const terminal_port& port);

// The terminal bytes that select one attribute's colours, starting from
// every attribute off; only that without 8 colours.
std::string attribute_text(unsigned char attribute, const platform::terminal_capabilities& caps);

class screen_renderer {
public:
    // Requires can_draw_screen(port.caps).
    explicit screen_renderer(terminal_port port);

    // Switches to a blank alternate screen, hides the cursor, stops line
    // wrap, and draws grid. Called again, it draws the whole screen anew,
    // for instance after the program was stopped and went on, or with
    // resized() after the terminal changed its size.
    void begin(const screen_grid& grid);
    // Sends only the cells that differ from what the terminal shows.
    void draw_changes(const screen_grid& grid);
    // Sends every touched cell of grid, whether it changed or not.
    void draw_touched(const screen_grid& grid);
    // Back to the normal screen and cursor as they were before begin, with
    // the cursor shown.
    void end();
    // The terminal has columns by rows cells now; takes effect at begin().
    void resized(int columns, int rows);

private:
    template <typename Wanted>
    void draw_where(const screen_grid& grid, Wanted wanted);
    void draw_cell(int column, int row, screen_cell value);
    void move_to(int column, int row);
    void set_line_drawing(bool on);
    bool corner_scrolls(int column, int row) const;
    void send();

    terminal_port port_;
    std::string enter_text_;
    std::string leave_text_;
    int shown_columns_ = 0;
    std::vector<screen_cell> shown_;
    int cursor_column_ = 0;  // 0: not known
    int cursor_row_ = 0;
    int pen_ = -1;  // attribute the terminal writes in; -1: not known
    bool line_drawing_ = false;
    std::string pending_;
};

// Line mode, on the terminal's normal screen at its own cursor: text as it
// is, a move to a column of the cursor's line, and erasing from the
// cursor's column to the line end (with blanks where the terminal cannot
// erase).
void line_write(std::string_view text);
void line_to_column(int column);
void line_clear_to_end(int column);
// Erases the cursor's line and the rows - 1 lines above it, each from column
// 1; the cursor ends at column 1 of the highest. Where the terminal cannot
// move the cursor up, only the cursor's line.
void line_erase_rows(int rows);

}  // namespace zorafind
