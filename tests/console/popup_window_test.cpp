// Popups over a patterned screen, against a plain model of what each cell
// must show, and the exact restore on closing.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/console.h"
#include "console/popup_window.h"
#include "screen_fixture.h"

namespace zorafind {
namespace {

// Opens popups over a known screen and compares the character and attribute bytes with what a
// small independent model predicts, then closes them and expects the earlier bytes, window, colour
// and cursor back. The tests share the console's global state: window_depth is 1 with no popup and
// 2 with one, and a snapshot taken before opening is what closing has to reproduce. Further tests
// cover scrolling inside the frame, a second open or close, rectangles that are refused, and the
// exit when the number of screen lines was not set.
window_state state() {
    window_state s{};
    console_get_state(s);
    return s;
}

bool same_state(const window_state& a, const window_state& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom &&
           a.attribute == b.attribute && a.cursor_column == b.cursor_column && a.cursor_row == b.cursor_row;
}

struct popup_case {
    const char* name;
    int rows;
    int left, top, right, bottom;
    int border, shadow;
    int drawn_bottom;  // after the bottom limit
    bool drawn_shadow;
};

// The bottom is held one row above the screen's last: 30 becomes 24 on 25 rows, and 20 becomes 7
// on 8 rows. The shadow needs a free column on the right, so a popup reaching column 80 has none,
// while a shadow value of -1 asks for one just as 1 does.
const popup_case POPUP_CASES[] = {
    {"short help", 25, 1, 4, 79, 20, 2, 1, 20, true},
    {"extended help", 25, 1, 2, 78, 22, 2, 1, 22, true},
    {"right edge has no room for a shadow", 25, 5, 3, 80, 10, 1, 1, 10, false},
    {"bottom limited, shadow on the last row", 25, 10, 10, 30, 30, 2, 1, 24, true},
    {"shadow reaches the last cell of the screen", 25, 1, 20, 79, 30, 2, 1, 24, true},
    {"blank shadow, no border", 25, 20, 5, 40, 12, 0, 2, 12, true},
    {"single border, no shadow", 25, 2, 2, 10, 6, 1, 0, 6, false},
    {"smallest bordered popup", 25, 40, 3, 42, 5, 7, -1, 5, true},
    {"one cell at the right edge", 25, 80, 1, 80, 1, 0, 1, 1, false},
    {"small screen", 8, 1, 2, 79, 20, 2, 1, 7, true},
    {"whole screen but the last row and column", 25, 1, 1, 79, 24, 2, 1, 24, true},
};

struct model_cell {
    unsigned char character;
    unsigned char attribute;
};

// What a cell shows while the popup is open, straight from the rules: the
// frame and blank interior in the popup's colours, the shadow's column and
// row in bright white on blue, everything else as it was.
model_cell expected_cell(const popup_case& c, int x, int y) {
    const int l = c.left, t = c.top, r = c.right, b = c.drawn_bottom;
    const model_cell was{pattern_character(x, y), pattern_attribute(x, y)};
    if (x >= l && x <= r && y >= t && y <= b) {
        // A popup without a border is blank right up to its edges. The attribute 0x30 is the pair
        // 0, 3 given to open_window, with the 3 in the high four bits.
        if (c.border == 0 || (x > l && x < r && y > t && y < b)) return {' ', 0x30};
        const bool single = c.border == 1;
        const bool top = y == t, bottom = y == b, left = x == l, right = x == r;
        // The later assignments override the earlier ones, so the order matters. A top left corner
        // in a double frame starts as the side 0xBA, becomes the edge 0xCD and ends as the corner
        // 0xC9.
        unsigned char piece = single ? 0xB3 : 0xBA;
        if (top || bottom) piece = single ? 0xC4 : 0xCD;
        if (top && left) piece = single ? 0xDA : 0xC9;
        if (top && right) piece = single ? 0xBF : 0xBB;
        if (bottom && left) piece = single ? 0xC0 : 0xC8;
        if (bottom && right) piece = single ? 0xD9 : 0xBC;
        return {piece, 0x30};
    }
    // The shadow starts one row below the top and one column right of the left side, and the cell
    // where its two parts meet belongs to the row. For a popup from 72,2 to 78,6 that is column 79
    // in rows 3 to 6 and row 7 in columns 73 to 79.
    const bool in_column = x == r + 1 && y > t && y <= b;
    const bool in_row = y == b + 1 && x > l && x <= r + 1;
    if (c.drawn_shadow && (in_column || in_row))
        return {c.shadow == 2 ? static_cast<unsigned char>(' ') : was.character, 0x1F};
    return was;
}

class popup_window_test : public screen_test {};

TEST_F(popup_window_test, draws_frame_shadow_and_interior_and_restores_every_cell) {
    for (const popup_case& c : POPUP_CASES) {
        SCOPED_TRACE(c.name);
        open_screen(c.rows);
        fill_with_pattern();
        // A window, colour and cursor that differ from a full-screen default make the comparison
        // after closing meaningful: a close that merely reset the console would fail it.
        console_window(3, 2, 60, c.rows - 1);
        console_attribute(0x4E);
        console_goto(5, 3);
        const window_state before = state();
        const std::vector<unsigned char> cells_before = all_cells();

        open_window(c.left, c.top, c.right, c.bottom, 0, 3, c.border, c.shadow);
        ASSERT_EQ(window_depth, 2);
        EXPECT_EQ(popup_state.bottom, c.drawn_bottom);
        EXPECT_EQ(popup_slot.shadow != 0, c.drawn_shadow);
        const std::vector<unsigned char> cells = all_cells();
        for (int y = 1; y <= c.rows; ++y)
            for (int x = 1; x <= 80; ++x) {
                const model_cell want = expected_cell(c, x, y);
                // Cells are two bytes each, character then attribute, in rows of 80 counted from
                // 1. Column 1 of row 2 is therefore at offset 160, with its attribute at 161.
                const std::size_t at = static_cast<std::size_t>(2 * ((y - 1) * 80 + x - 1));
                ASSERT_EQ(cells[at], want.character) << "column " << x << " row " << y;
                ASSERT_EQ(cells[at + 1], want.attribute) << "column " << x << " row " << y;
            }
        // A frame takes one cell on each side, so the text window lies inside it; without a border
        // the window is the whole popup. The cursor is counted from the window's own corner and so
        // starts at 1,1.
        const int inset = c.border != 0 ? 1 : 0;
        const window_state open = state();
        EXPECT_EQ(open.left, c.left + inset);
        EXPECT_EQ(open.top, c.top + inset);
        EXPECT_EQ(open.right, c.right - inset);
        EXPECT_EQ(open.bottom, c.drawn_bottom - inset);
        EXPECT_EQ(open.cursor_column, 1);
        EXPECT_EQ(open.cursor_row, 1);
        EXPECT_EQ(open.attribute, 0x30);

        close_window();
        EXPECT_EQ(window_depth, 1);
        EXPECT_EQ(all_cells(), cells_before);
        EXPECT_TRUE(same_state(state(), before));
        EXPECT_EQ(popup_slot.cells, nullptr);
        // Each case opens a screen of its own, so the previous one is put away here; the framework
        // calls TearDown() once more after the last case.
        TearDown();
    }
}

TEST_F(popup_window_test, picture_of_a_framed_shadowed_popup) {
    open_screen(8);
    std::vector<unsigned char> dots;
    for (int cell = 0; cell < 80 * 8; ++cell) dots.insert(dots.end(), {'.', 0x07});
    console_restore_cells(1, 1, 80, 8, dots.data());
    open_window(72, 2, 78, 6, 0, 3, 2, 1);
    console_put_string("hi");
    EXPECT_EQ(screen_text(70, 1, 80, 8),
              "...........\n"
              "..╔═════╗..\n"
              "..║hi   ║..\n"
              "..║     ║..\n"
              "..║     ║..\n"
              "..╚═════╝..\n"
              "...........\n"
              "...........\n");
    EXPECT_EQ(screen_colours(70, 1, 80, 8),
              "...........\n"
              "..ppppppp..\n"
              "..ppppppps.\n"
              "..ppppppps.\n"
              "..ppppppps.\n"
              "..ppppppps.\n"
              "...sssssss.\n"
              "...........\n");
}

TEST_F(popup_window_test, text_in_the_popup_scrolls_inside_the_frame) {
    open_screen(25);
    fill_with_pattern();
    open_window(1, 4, 79, 20, 0, 3, 2, 1);
    const std::vector<unsigned char> framed = all_cells();
    for (int line = 0; line < 40; ++line) console_printf("line %d of a text longer than the window\r\n", line);
    const std::vector<unsigned char> after = all_cells();
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) {
            if (x >= 2 && x <= 78 && y >= 5 && y <= 19) continue;
            const std::size_t at = static_cast<std::size_t>(2 * ((y - 1) * 80 + x - 1));
            ASSERT_EQ(after[at], framed[at]) << "column " << x << " row " << y;
            ASSERT_EQ(after[at + 1], framed[at + 1]) << "column " << x << " row " << y;
        }
    EXPECT_EQ(screen_text(2, 18, 12, 19), "line 39 of \n           \n");
}

TEST_F(popup_window_test, second_open_and_second_close_change_nothing) {
    open_screen(25);
    fill_with_pattern();
    const window_state before = state();
    const std::vector<unsigned char> cells_before = all_cells();
    open_window(10, 5, 50, 15, 0, 3, 2, 1);
    console_put_string("first");
    const window_state first = state();
    const std::vector<unsigned char> first_cells = all_cells();
    // The arguments differ from the first popup's in position, colour, border and shadow, so any
    // effect of this call would show in the cells or the state.
    open_window(1, 1, 79, 24, 15, 1, 1, 2);
    EXPECT_EQ(window_depth, 2);
    EXPECT_EQ(all_cells(), first_cells);
    EXPECT_TRUE(same_state(state(), first));
    close_window();
    EXPECT_EQ(all_cells(), cells_before);
    close_window();
    EXPECT_EQ(window_depth, 1);
    EXPECT_EQ(all_cells(), cells_before);
    EXPECT_TRUE(same_state(state(), before));
}

struct ignored_case {
    const char* name;
    int left, top, right, bottom, border;
};

// A frame needs at least three columns and three rows. The last case starts at row 25, below the
// lowest row 24 that a popup may use on this screen.
const ignored_case IGNORED_CASES[] = {
    {"bordered and two columns wide", 10, 5, 11, 10, 2},
    {"bordered and two rows high", 10, 5, 30, 6, 1},
    {"left of the screen", 0, 5, 30, 10, 0},
    {"above the screen", 1, 0, 30, 10, 0},
    {"right of the screen", 70, 5, 81, 10, 0},
    {"left beyond right", 30, 5, 20, 10, 0},
    {"top below the bottom limit", 1, 25, 30, 30, 0},
};

TEST_F(popup_window_test, rectangles_that_cannot_be_drawn_open_nothing) {
    open_screen(25);
    fill_with_pattern();
    console_goto(4, 4);
    const window_state before = state();
    const std::vector<unsigned char> cells_before = all_cells();
    for (const ignored_case& c : IGNORED_CASES) {
        open_window(c.left, c.top, c.right, c.bottom, 0, 3, c.border, 1);
        EXPECT_EQ(window_depth, 1) << c.name;
        EXPECT_EQ(all_cells(), cells_before) << c.name;
        EXPECT_TRUE(same_state(state(), before)) << c.name;
        // Closing with nothing open must also do no harm; the next case's comparisons would show a
        // change.
        close_window();
    }
}

TEST_F(popup_window_test, without_scr_lines_the_program_ends_with_two_lines) {
    open_screen(25);
    const auto out = std::filesystem::temp_directory_path() / ("zf-popup-abort-" + std::to_string(getpid()));
    console_set_facts({0, 1, true});
    // The statement runs in a child process, so its exit and the redirected standard output leave
    // this process alone. The output goes to a file because EXPECT_EXIT matches what is written to
    // standard error.
    EXPECT_EXIT(
        {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            open_window(1, 4, 79, 20, 0, 3, 2, 1);
        },
        ::testing::ExitedWithCode(1), "");
    std::ostringstream text;
    text << std::ifstream(out).rdbuf();
    std::filesystem::remove(out);
    EXPECT_EQ(text.str(),
              "scr_lines NOT initialized! Aborting!\n"
              "To init 'int scr_lines = peekb(0x0040,0x0084)+1;'\n");
    EXPECT_EQ(window_depth, 1);
}

}  // namespace
}  // namespace zorafind
