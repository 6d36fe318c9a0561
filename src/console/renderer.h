#pragma once
// Turns screen cells into terminal output. All escape sequences of the
// console live here: the screen renderer draws a screen_grid on the
// terminal's alternate screen, and the line-mode writers act at the cursor of
// the terminal's normal screen. Code page 437 frame characters become box
// drawing characters in a UTF-8 locale and + - | otherwise; the PC colours
// become the terminal's 16 colours, the normal attribute its own colours.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen_grid.h"

namespace zorafind {

// What the renderer needs of a terminal. Cells beyond its columns and rows
// are never sent.
struct terminal_port {
    int columns = SCREEN_COLUMNS;
    int rows = 25;
    bool utf8 = false;
    std::function<void(std::string_view)> write;
    // Receives the bytes that bring the normal screen back should the program
    // end before end() is called; an empty text when they are no longer due.
    std::function<void(const std::string&)> set_restore_text;
    // Receives the bytes that bring the alternate screen back should the
    // program be stopped and go on before end() is called; an empty text when
    // they are no longer due. The cells are drawn again by begin().
    std::function<void(const std::string&)> set_resume_text;
};

// The controlling terminal, with its size and locale as they are now.
terminal_port controlling_terminal();

class screen_renderer {
public:
    explicit screen_renderer(terminal_port port);

    // Switches to a blank alternate screen, hides the cursor, stops line
    // wrap, and draws grid. Called again, it draws the whole screen anew,
    // for instance after the program was stopped and went on.
    void begin(const screen_grid& grid);
    // Sends only the cells that differ from what the terminal shows.
    void draw_changes(const screen_grid& grid);
    // Sends every touched cell of grid, whether it changed or not.
    void draw_touched(const screen_grid& grid);
    // Back to the normal screen and cursor as they were before begin, with
    // the cursor shown.
    void end();

private:
    template <typename Wanted>
    void draw_where(const screen_grid& grid, Wanted wanted);
    void draw_cell(int column, int row, screen_cell value);
    void move_to(int column, int row);
    void send();

    terminal_port port_;
    int shown_columns_ = 0;
    std::vector<screen_cell> shown_;
    int cursor_column_ = 0;  // 0: not known
    int cursor_row_ = 0;
    int pen_ = -1;  // attribute the terminal writes in; -1: not known
    std::string pending_;
};

// The terminal bytes that show one cell's character.
std::string glyph_text(unsigned char character, bool utf8);
// The terminal bytes that select one attribute's colours.
std::string attribute_text(unsigned char attribute);

// Line mode, on the terminal's normal screen at its own cursor: text as it
// is, a move to a column of the cursor's line, and erasing to the line end.
void line_write(std::string_view text);
void line_to_column(int column);
void line_clear_to_end();

}  // namespace zorafind
