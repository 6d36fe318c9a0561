// The rows text takes at a terminal's width, as the pager counts them, on
// the visible form the output has on a terminal.
#include "output/row_counter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/visible_text.h"

namespace zorafind {
namespace {

// Builds the long inputs; it works on whole strings, so a piece may be a character of several
// bytes.
std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

const std::string WIDE = "\xe4\xb8\x80";       // U+4E00, two columns
const std::string ACUTE = "\xcc\x81";          // U+0301, a combining mark
const std::string E_ACUTE = "\xc3\xa9";        // U+00E9, one column

// Text written to a terminal of a given width, with the rows the cursor must move. Line feeds and
// wraps are kept apart, so a wrong split between them fails even if the sum is right.
struct row_case {
    const char* what;
    // Each piece is a write of its own, which lets a row cut a character in two between writes.
    std::vector<std::string> pieces;  // written one after another
    int columns;
    bool utf8;
    rows_moved moved;
    bool ends_at_row_start;
};

// A full row wraps only when another character comes, so n one-column characters in w columns wrap
// (n - 1) / w times, rounded down: 240 in 80 gives 2, and the 25 characters of the prompt in 10
// columns also give 2. For other text, add up the columns first: 41 escapes shown as ^[ make 82
// and wrap once, while 40 wide characters make exactly 80 and do not.
const row_case CASES[] = {
    {"a short line", {"money\n"}, 80, false, {1, 0}, true},
    {"an empty line", {"\n"}, 80, false, {1, 0}, true},
    {"the header on the console: a blank row and the name's", {"\r\na.txt ->---------\r\n"}, 80, false, {2, 0},
     true},
    {"a line that fills the row wraps only at the next character", {std::string(80, 'x') + "\n"}, 80, false,
     {1, 0}, true},
    {"one column more wraps once", {std::string(81, 'x') + "\n"}, 80, false, {1, 1}, true},
    {"200 columns in 80 take three rows", {std::string(200, 'x') + "\n"}, 80, false, {1, 2}, true},
    {"240 columns in 80: the third row full, no fourth", {std::string(240, 'x') + "\n"}, 80, false, {1, 2}, true},
    {"a line without its line end leaves the cursor in the row", {std::string(100, 'x')}, 80, false, {0, 1},
     false},
    {"the reporter's added line end ends it", {"last money", "\n"}, 80, false, {1, 0}, true},
    {"the offset prefix and the line", {"123: ", std::string(76, 'x'), "\n"}, 80, false, {1, 1}, true},
    {"tabs to the next multiple of 8", {repeated("\tx", 9) + "\n"}, 80, false, {1, 0}, true},
    {"the tenth tab stops at the last column, its character fills it", {repeated("\tx", 10) + "\n"}, 80,
     false, {1, 0}, true},
    {"... and the next one wraps", {repeated("\tx", 10) + "y\n"}, 80, false, {1, 1}, true},
    {"a tab never wraps: it stops at the last column", {std::string(75, 'x') + "\t\t\t" + "y\n"}, 80, false,
     {1, 0}, true},
    {"a tab after a full row waits for the wrap", {std::string(80, 'x') + "\ty\n"}, 80, false, {1, 1}, true},
    {"a carriage return at the end goes back to column 1", {std::string(80, 'x') + "\r\n"}, 80, false, {1, 0},
     true},
    {"controls in caret notation take two columns each", {visible_text(repeated("\x1b", 41) + "\n", false)}, 80,
     false, {1, 1}, true},
    {"C1 controls shown as M-^[ take four", {visible_text(repeated("\x9b", 21) + "\n", false)}, 80, false,
     {1, 1}, true},
    {"a carriage return inside the line is shown, not obeyed",
     {visible_text(std::string(40, 'x') + "\r" + std::string(39, 'y') + "\n", false)}, 80, false, {1, 1}, true},
    {"a 10-column terminal wraps the prompt twice", {"<Press a key to continue>"}, 10, false, {0, 2}, false},
    {"wide characters take two columns in UTF-8", {repeated(WIDE, 40) + "\n"}, 80, true, {1, 0}, true},
    {"... and one more wraps", {repeated(WIDE, 41) + "\n"}, 80, true, {1, 1}, true},
    {"a wide character at the last column wraps whole", {std::string(79, 'x') + WIDE + "\n"}, 80, true, {1, 1},
     true},
    {"outside UTF-8 every byte takes a column", {repeated(WIDE, 27) + "\n"}, 80, false, {1, 1}, true},
    {"in UTF-8 a letter of two bytes takes one column", {repeated(E_ACUTE, 80) + "\n"}, 80, true, {1, 0}, true},
    {"combining marks take none", {repeated("e" + ACUTE, 80) + "\n"}, 80, true, {1, 0}, true},
    {"a character split between writes", {std::string(79, 'x') + "\xe4", "\xb8\x80", "\n"}, 80, true, {1, 1}, true},
    {"bytes that are not well formed take a column each", {repeated("\xff\xe4\xb8", 27) + "\n"}, 80, true,
     {1, 1}, true},
    {"a sequence cut off by the line end", {std::string(79, 'x') + "\xe4\xb8\n"}, 80, true, {1, 1}, true},
    {"a terminal one column wide", {"abc\n"}, 1, false, {1, 2}, true},
    {"a wide character on a terminal one column wide", {WIDE + WIDE + "\n"}, 1, true, {1, 1}, true},
};

TEST(row_counter, case_table) {
    for (const row_case& c : CASES) {
        SCOPED_TRACE(c.what);
        // One counter takes all pieces of a case, since the column and any unfinished character
        // must carry over from write to write.
        row_counter cursor(c.columns, c.utf8);
        rows_moved moved;
        // Adds up what each write moved; a write can move nothing by itself, as when it only
        // completes part of a row.
        for (const std::string& piece : c.pieces) moved += cursor.write(piece);
        EXPECT_EQ(moved.line_feeds, c.moved.line_feeds);
        EXPECT_EQ(moved.wraps, c.moved.wraps);
        // Tells a finished line from one that leaves the cursor in the middle of a row, which the
        // counts alone would not show.
        EXPECT_EQ(cursor.at_row_start(), c.ends_at_row_start);
    }
}

// Resizing keeps the cursor's column and affects only what is written later; rows already counted
// stay as they were.
TEST(row_counter, a_narrower_terminal_wraps_sooner_from_then_on) {
    row_counter cursor(80, false);
    // 100 columns in 80 wrap once, and the line feed makes 2 rows.
    EXPECT_EQ(cursor.write(std::string(100, 'x') + "\n").total(), 2);
    cursor.set_columns(40);
    // The same text in 40 columns fills two rows and part of a third: two wraps and a line feed.
    EXPECT_EQ(cursor.write(std::string(100, 'x') + "\n").total(), 3);
    // The line feed before put the cursor at the row's start, so it now stands after column 30,
    // beyond the width of 20 set next.
    cursor.write(std::string(30, 'x'));
    cursor.set_columns(20);  // the cursor beyond the new edge: a wrap is pending
    // The pending wrap comes before the y, then the line feed: 2 rows.
    EXPECT_EQ(cursor.write("y\n").total(), 2);
}

}  // namespace
}  // namespace zorafind
