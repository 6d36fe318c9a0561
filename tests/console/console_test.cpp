// The console operations on the screen's cells.
#include <gtest/gtest.h>

#include "console/console.h"
#include "screen_fixture.h"

namespace zorafind {
namespace {

// Drives the console calls on a six-row, 80-column screen and checks them against the cells the
// screen then holds. Tests that change cells first fill the screen with a pattern computed from
// column and row, so a cell written by mistake shows up outside the expected rectangle. Window,
// cursor and attribute are state that one console call leaves for the next, so each test sets what
// it relies on before it writes. Window and rectangle corners are screen positions, while cursor
// positions count from the window's corner; both start at 1.
class console_test : public screen_test {
protected:
    void SetUp() override { open_screen(6); }
};

window_state state() {
    window_state s{};
    console_get_state(s);
    return s;
}

// Cells outside the rectangle still hold the pattern.
void expect_pattern_outside(int left, int top, int right, int bottom) {
    // A failed ASSERT leaves only this helper: the first wrong cell is reported and the calling
    // test goes on.
    const std::vector<unsigned char> cells = all_cells();
    for (int row = 1; row <= 6; ++row)
        for (int column = 1; column <= 80; ++column) {
            if (column >= left && column <= right && row >= top && row <= bottom) continue;
            // Cells lie row by row, character byte before attribute byte: column 3 of row 2 is at
            // 2 * (80 + 2) = 164, its attribute at 165.
            const std::size_t at = static_cast<std::size_t>(2 * ((row - 1) * 80 + column - 1));
            ASSERT_EQ(cells[at], pattern_character(column, row)) << "column " << column << " row " << row;
            ASSERT_EQ(cells[at + 1], pattern_attribute(column, row)) << "column " << column << " row " << row;
        }
}

struct text_case {
    const char* text;
    const char* window_after;  // the 4 by 3 window's characters
    int column, row;           // cursor after
};

// A line feed keeps the column and only a carriage return goes back to column 1. Filling the last
// column wraps at once, without waiting for another character: four letters leave the cursor at 1,
// 2, and twelve have already scrolled the window.
const text_case TEXT_CASES[] = {
    {"ab\r\ncd", "ab  \ncd  \n    \n", 3, 2},
    {"abcdef", "abcd\nef  \n    \n", 3, 2},
    {"x\ny", "x   \n y  \n    \n", 3, 2},
    {"abcd", "abcd\n    \n    \n", 1, 2},
    {"abcdefghijklm", "efgh\nijkl\nm   \n", 2, 3},
    {"abcdefghijkl", "efgh\nijkl\n    \n", 1, 3},
    {"a\n\n\n\nz", "    \n    \n z  \n", 3, 3},
    {"abc\rX", "Xbc \n    \n    \n", 2, 1},
};

TEST_F(console_test, text_wraps_and_scrolls_inside_the_window) {
    for (const text_case& c : TEXT_CASES) {
        fill_with_pattern();
        console_window(3, 2, 6, 4);
        console_attribute(0x30);
        // Must follow the attribute, which the blanks take on, and puts the cursor at 1, 1 for
        // every case.
        console_clear();
        console_put_string(c.text);
        EXPECT_EQ(screen_text(3, 2, 6, 4), c.window_after) << "text " << ::testing::PrintToString(c.text);
        // All twelve cells must have the colour of 0x30, the row blanked by a scroll included.
        EXPECT_EQ(screen_colours(3, 2, 6, 4), "pppp\npppp\npppp\n") << ::testing::PrintToString(c.text);
        EXPECT_EQ(console_column(), c.column) << ::testing::PrintToString(c.text);
        EXPECT_EQ(console_row(), c.row) << ::testing::PrintToString(c.text);
        expect_pattern_outside(3, 2, 6, 4);
    }
}

TEST_F(console_test, put_char_and_printf_write_as_put_string) {
    console_window(1, 1, 10, 2);
    console_put_char('Q');
    console_printf("%d-%s\r\n", 42, "ok");
    // Byte 0xC9 is a code page 437 box corner, read back as U+2554.
    console_put_char('\xC9');
    EXPECT_EQ(screen_text(1, 1, 10, 2), "Q42-ok    \n\u2554         \n");
    EXPECT_EQ(console_column(), 2);
    EXPECT_EQ(console_row(), 2);
}

TEST_F(console_test, clear_line_end_blanks_to_the_window_edge_and_keeps_the_cursor) {
    fill_with_pattern();
    console_window(2, 2, 9, 3);
    console_attribute(0x1F);
    // Window position 5, 2 is screen column 6, row 3, since the window's corner is at 2, 2.
    console_goto(5, 2);
    console_clear_line_end();
    EXPECT_EQ(console_column(), 5);
    EXPECT_EQ(console_row(), 2);
    EXPECT_EQ(screen_text(6, 3, 9, 3), "    \n");
    EXPECT_EQ(screen_colours(6, 3, 9, 3), "ssss\n");
    expect_pattern_outside(6, 3, 9, 3);
}

TEST_F(console_test, clear_blanks_the_window_in_the_current_attribute) {
    fill_with_pattern();
    console_window(70, 5, 80, 6);
    console_goto(3, 2);
    console_attribute(0x30);
    console_clear();
    EXPECT_EQ(console_column(), 1);
    EXPECT_EQ(console_row(), 1);
    EXPECT_EQ(screen_colours(70, 5, 80, 6), "ppppppppppp\nppppppppppp\n");
    expect_pattern_outside(70, 5, 80, 6);
}

struct attribute_case {
    int before;
    void (*operation)(int);
    int value;
    int after;
};

const attribute_case ATTRIBUTE_CASES[] = {
    {0x07, console_foreground, 0x0F, 0x0F},  // bits 0-3 from c
    {0x7A, console_foreground, 0x81, 0xF1},  // bit 7 from c, bits 4-6 kept
    {0xBF, console_foreground, 0x70, 0x30},  // c's bits 4-6 ignored, blink cleared
    {0x07, console_background, 0x03, 0x37},  // bits 4-6 from c's low bits
    {0x8F, console_background, 0xF9, 0x9F},  // c's other bits ignored, blink kept
    {0x12, console_attribute, 0xC5, 0xC5},
};

TEST_F(console_test, attribute_setters_change_their_own_bits) {
    for (const attribute_case& c : ATTRIBUTE_CASES) {
        console_attribute(c.before);
        c.operation(c.value);
        EXPECT_EQ(state().attribute, c.after) << std::hex << "before 0x" << c.before << " value 0x" << c.value;
    }
}

TEST_F(console_test, saved_cells_come_back_row_by_row) {
    fill_with_pattern();
    // Two bytes for each of three columns in two rows: the second row starts at byte 6, and byte
    // 11 is the last attribute.
    unsigned char cells[2 * 3 * 2];
    console_save_cells(10, 2, 12, 3, cells);
    EXPECT_EQ(cells[0], pattern_character(10, 2));
    EXPECT_EQ(cells[1], pattern_attribute(10, 2));
    EXPECT_EQ(cells[6], pattern_character(10, 3));
    EXPECT_EQ(cells[11], pattern_attribute(12, 3));

    console_attribute(0x30);
    console_clear();
    console_restore_cells(10, 2, 12, 3, cells);
    for (int row = 2; row <= 3; ++row)
        for (int column = 10; column <= 12; ++column) {
            unsigned char cell[2];
            console_save_cells(column, row, column, row, cell);
            EXPECT_EQ(cell[0], pattern_character(column, row));
            EXPECT_EQ(cell[1], pattern_attribute(column, row));
        }
}

TEST_F(console_test, state_reports_window_cursor_and_screen) {
    console_window(3, 2, 40, 5);
    console_attribute(0x30);
    console_goto(7, 4);
    const window_state s = state();
    EXPECT_EQ(s.left, 3);
    EXPECT_EQ(s.top, 2);
    EXPECT_EQ(s.right, 40);
    EXPECT_EQ(s.bottom, 5);
    EXPECT_EQ(s.attribute, 0x30);
    EXPECT_EQ(s.normal_attribute, 0x07);
    EXPECT_EQ(s.screen_height, 6);
    EXPECT_EQ(s.screen_width, 80);
    // Still 7, not screen column 9: the cursor is reported relative to the window.
    EXPECT_EQ(s.cursor_column, 7);
    EXPECT_EQ(s.cursor_row, 4);
}

TEST_F(console_test, requests_off_the_screen_or_window_change_nothing) {
    fill_with_pattern();
    console_window(3, 2, 40, 5);
    console_goto(7, 4);
    const std::vector<unsigned char> before = all_cells();
    console_window(0, 1, 10, 2);
    console_window(1, 1, 81, 2);
    console_window(1, 5, 10, 7);
    // The right edge lies left of the left edge.
    console_window(5, 1, 4, 2);
    // The window is 38 columns wide and 4 rows high, so column 39 and, below, row 5 are each one
    // too far.
    console_goto(39, 1);
    console_goto(1, 5);
    console_goto(0, 1);
    unsigned char cells[8] = {'x', 0x30, 'y', 0x30, 'z', 0x30, 'w', 0x30};
    // Column 80 of row 6 is on the screen, yet a rectangle partly off it must not be written even
    // there.
    console_restore_cells(80, 6, 81, 7, cells);
    console_save_cells(0, 1, 1, 2, cells);
    const window_state s = state();
    EXPECT_EQ(s.left, 3);
    EXPECT_EQ(s.bottom, 5);
    EXPECT_EQ(s.cursor_column, 7);
    EXPECT_EQ(s.cursor_row, 4);
    EXPECT_EQ(cells[0], 'x');
    EXPECT_EQ(all_cells(), before);
}

}  // namespace
}  // namespace zorafind
