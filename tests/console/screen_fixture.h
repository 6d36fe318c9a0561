#pragma once
// A console screen for tests: rows by 80 cells in screen mode on a terminal
// that only collects the bytes sent to it, and ways to look at the cells as
// text, tmux-style.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/renderer.h"

namespace zorafind {

// Bytes as sent to a terminal of columns by rows cells of the terminfo type
// term.
struct captured_terminal {
    std::string sent;
    terminal_port port(int columns, int rows, bool utf8 = true, const char* term = "xterm-256color");
};

class screen_test : public ::testing::Test {
protected:
    // A blank screen of rows rows in screen mode; scr_lines is set to match.
    void open_screen(int rows, bool direct_video = true);
    void TearDown() override;

    captured_terminal terminal;
};

// Every cell of the screen, two bytes each, row by row.
std::vector<unsigned char> all_cells();
// The characters of a rectangle, one line per row, frame characters as box
// drawing characters.
std::string screen_text(int left, int top, int right, int bottom);
// The attributes of a rectangle, one line per row, one letter per cell:
// '.' normal, 'p' black on cyan, 's' bright white on blue, '#' any other.
std::string screen_colours(int left, int top, int right, int bottom);
// Fills the whole screen with letters and attributes that differ from cell
// to cell, so that a misplaced or lost cell shows; cursor and window stay.
void fill_with_pattern();
// The character and attribute that fill_with_pattern puts at a cell.
unsigned char pattern_character(int column, int row);
unsigned char pattern_attribute(int column, int row);

}  // namespace zorafind
