/*
 * Stores the screen's cells row by row in one vector, with a parallel vector of touched marks.
 * Writes pass through set, which skips positions off the grid and marks the rest, so filling and
 * scrolling are tracked without extra work.
 */
#include "console/screen_grid.h"

#include <algorithm>
#include <cassert>

namespace zorafind {

// The vectors are sized from the members, not the parameters, so rows_ and columns_ must stay
// declared before them.
screen_grid::screen_grid(int rows, int columns)
    : rows_(std::max(rows, 1)),
      columns_(std::max(columns, 1)),
      cells_(static_cast<std::size_t>(rows_ * columns_)),
      touched_(cells_.size(), false) {}

bool screen_grid::contains(int column, int row) const {
    return column >= 1 && column <= columns_ && row >= 1 && row <= rows_;
}

bool screen_grid::contains(const cell_rect& rect) const {
    return rect.left <= rect.right && rect.top <= rect.bottom && contains(rect.left, rect.top) &&
           contains(rect.right, rect.bottom);
}

// Does no range check; callers do that first. With 80 columns, column 3 of row 2 is at 80 + 2 =
// 82.
std::size_t screen_grid::index(int column, int row) const {
    return static_cast<std::size_t>((row - 1) * columns_ + (column - 1));
}

const screen_cell& screen_grid::cell(int column, int row) const {
    assert(contains(column, row));
    return cells_[index(column, row)];
}

void screen_grid::set(int column, int row, screen_cell value) {
    if (!contains(column, row)) return;
    cells_[index(column, row)] = value;
    // Marked even when the value is unchanged.
    touched_[index(column, row)] = true;
}

void screen_grid::fill(const cell_rect& rect, screen_cell value) {
    for (int row = rect.top; row <= rect.bottom; ++row)
        for (int column = rect.left; column <= rect.right; ++column) set(column, row, value);
}

void screen_grid::scroll_up(const cell_rect& rect, screen_cell blank) {
    assert(contains(rect));
    // Runs from the top down, so that each row is read before it is overwritten.
    for (int row = rect.top; row < rect.bottom; ++row)
        for (int column = rect.left; column <= rect.right; ++column)
            set(column, row, cell(column, row + 1));
    fill({rect.left, rect.bottom, rect.right, rect.bottom}, blank);
}

bool screen_grid::touched(int column, int row) const {
    assert(contains(column, row));
    return touched_[index(column, row)];
}

void screen_grid::forget_touches() { std::fill(touched_.begin(), touched_.end(), false); }

}  // namespace zorafind
