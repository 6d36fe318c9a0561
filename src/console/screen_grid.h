#pragma once
// The console's screen: a grid of cells, each a code page 437 character byte
// and a PC text attribute, in 1-based columns and rows. The grid knows
// nothing of windows, cursors or terminals; it only holds cells, and it
// remembers which cells were written since the renderer last looked, so that
// an operation can be sent to the terminal on its own.

#include <cstddef>
#include <vector>

namespace zorafind {

constexpr int SCREEN_COLUMNS = 80;
// Rows are counted in a byte of the console state.
constexpr int MAX_SCREEN_ROWS = 255;
// Light grey on black: what the screen holds before anything is written.
constexpr unsigned char NORMAL_ATTRIBUTE = 0x07;

struct screen_cell {
    unsigned char character = ' ';
    unsigned char attribute = NORMAL_ATTRIBUTE;
    bool operator==(const screen_cell&) const = default;
};

// Inclusive, 1-based screen rectangle.
struct cell_rect {
    int left = 1;
    int top = 1;
    int right = 1;
    int bottom = 1;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

class screen_grid {
public:
    // rows x columns blank cells in the normal attribute.
    screen_grid(int rows, int columns);

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    bool contains(int column, int row) const;
    // Whether the rectangle is non-empty and lies wholly on the grid.
    bool contains(const cell_rect& rect) const;

    // Requires contains(column, row).
    const screen_cell& cell(int column, int row) const;
    // Writes one cell; a cell off the grid is ignored.
    void set(int column, int row, screen_cell value);
    // Writes value into every cell of rect that lies on the grid.
    void fill(const cell_rect& rect, screen_cell value);
    // Moves the rows of rect up by one within its columns; its top row is
    // lost and its bottom row becomes blank. Requires contains(rect).
    void scroll_up(const cell_rect& rect, screen_cell blank);

    // Whether the cell was written since the last forget_touches.
    bool touched(int column, int row) const;
    void forget_touches();

private:
    std::size_t index(int column, int row) const;
    int rows_;
    int columns_;
    std::vector<screen_cell> cells_;
    std::vector<bool> touched_;
};

}  // namespace zorafind
