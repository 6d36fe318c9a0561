/*
 * Opens one popup over the screen and later puts back what it covered. open_window checks the
 * request, records the console in base_state, saves the covered cells in popup_slot, sets the
 * popup's window and colours, records those in popup_state, and then draws shadow and border.
 * close_window reads the same globals to undo this, so they must stay unchanged while window_depth
 * is 2. A rejected request leaves window_depth at 1, which makes a following close_window do
 * nothing.
 */
#include "console/popup_window.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "console/screen_grid.h"
#include "console/standard_streams.h"

namespace zorafind {

int window_depth = 1;
window_state base_state{};
window_state popup_state{};
window_slot popup_slot;

namespace {

constexpr int SHADOW_FOREGROUND = 15;  // bright white
constexpr int SHADOW_BACKGROUND = 1;   // blue
constexpr int BLANK_SHADOW = 2;
constexpr int SINGLE_BORDER = 1;

// Code page 437 box-drawing characters.
struct frame_pieces {
    // The two frames below are initialised by position, so the order of these members must match
    // them.
    char top_left;
    char horizontal;
    char top_right;
    char vertical;
    char bottom_left;
    char bottom_right;
};

constexpr frame_pieces SINGLE_FRAME{'\xDA', '\xC4', '\xBF', '\xB3', '\xC0', '\xD9'};
constexpr frame_pieces DOUBLE_FRAME{'\xC9', '\xCD', '\xBB', '\xBA', '\xC8', '\xBC'};

// Leaves the screen before writing, so that the two lines go out in normal output rather than onto
// a screen about to vanish.
[[noreturn]] void abort_without_scr_lines() {
    console_leave_screen();
    stdout_write("scr_lines NOT initialized! Aborting!\n");
    stdout_write("To init 'int scr_lines = peekb(0x0040,0x0084)+1;'\n");
    std::exit(1);
}

// Valid once open_window has filled popup_state; its bottom is already the limited one.
cell_rect popup_rect() { return {popup_state.left, popup_state.top, popup_state.right, popup_state.bottom}; }

// Every row and column that drawing the popup uses, the border's one extra
// row included, lies on the screen; a border needs room for an interior.
bool drawable(const cell_rect& popup, int s, int border) {
    // draw_border opens its window down to bottom + 1 even without a shadow, so a border needs
    // that row on the screen too.
    const int extra_row = border != 0 ? 1 : s;
    const bool on_screen = popup.left >= 1 && popup.top >= 1 && popup.left <= popup.right &&
                           popup.top <= popup.bottom && popup.right + s <= base_state.screen_width &&
                           popup.bottom + extra_row <= base_state.screen_height;
    return on_screen && (border == 0 || (popup.width() >= 3 && popup.height() >= 3));
}

// The saved rows are one cell wider than the popup because they include the shadow column, so this
// holds only for a popup with a shadow. For columns 1 to 78 from row 2, the cell at column 79, row
// 3 is at 2 * (1 * 79 + 78) = 314, the character byte of its pair.
unsigned char covered_character(int column, int row) {
    if (popup_slot.shadow == BLANK_SHADOW) return ' ';
    const cell_rect popup = popup_rect();
    const int at = 2 * ((row - popup.top) * (popup.width() + 1) + (column - popup.left));
    return popup_slot.cells[static_cast<std::size_t>(at)];
}

// Written as cells rather than as text, so that the screen's last cell can
// take a shadow without the window scrolling.
void draw_shadow_strip(const cell_rect& strip, unsigned char attribute) {
    // A popup one row high has no right-hand strip: it would start at top + 1, below bottom.
    if (strip.left > strip.right || strip.top > strip.bottom) return;
    std::vector<unsigned char> cells;
    for (int row = strip.top; row <= strip.bottom; ++row)
        for (int column = strip.left; column <= strip.right; ++column)
            cells.insert(cells.end(), {covered_character(column, row), attribute});
    console_restore_cells(strip.left, strip.top, strip.right, strip.bottom, cells.data());
}

// The console composes the shadow's attribute byte, which is read back through pen; the popup's
// own attribute must return afterwards, or the border and text would take the shadow's colours.
// For the popup 1, 2, 78, 22 the strips are column 79 in rows 3 to 22 and row 23 in columns 2 to
// 79.
void draw_shadow(const cell_rect& popup) {
    console_foreground(SHADOW_FOREGROUND);
    console_background(SHADOW_BACKGROUND);
    window_state pen{};
    console_get_state(pen);
    draw_shadow_strip({popup.right + 1, popup.top + 1, popup.right + 1, popup.bottom}, pen.attribute);
    draw_shadow_strip({popup.left + 1, popup.bottom + 1, popup.right + 1, popup.bottom + 1}, pen.attribute);
    console_attribute(popup_state.attribute);
}

// Needs a width of at least 2, or the count would wrap to a huge size; drawable guarantees 3 for a
// border.
std::string frame_line(char first, char middle, char last, int width) {
    return first + std::string(static_cast<std::size_t>(width - 2), middle) + last;
}

void draw_border(const cell_rect& popup, const frame_pieces& frame) {
    const int w = popup.width();
    const int h = popup.height();
    // One row taller than the frame, so that its last corner does not
    // scroll the window.
    console_window(popup.left, popup.top, popup.right, popup.bottom + 1);
    console_put_string(frame_line(frame.top_left, frame.horizontal, frame.top_right, w));
    for (int row = 2; row < h; ++row) {
        console_goto(1, row);
        console_put_char(frame.vertical);
        console_goto(w, row);
        console_put_char(frame.vertical);
    }
    console_goto(1, h);
    console_put_string(frame_line(frame.bottom_left, frame.horizontal, frame.bottom_right, w));
    // From here on text is confined to the interior and cannot overwrite the frame.
    console_window(popup.left + 1, popup.top + 1, popup.right - 1, popup.bottom - 1);
}

// The drawing step of open_window, once the slot and popup_state are set.
void draw_frame() {
    const cell_rect popup = popup_rect();
    // Clears while the console window is still the whole rectangle; after draw_border it is just
    // the interior.
    console_clear();
    if (popup_slot.shadow != 0) draw_shadow(popup);
    if (popup_slot.border != 0) draw_border(popup, popup_slot.border == SINGLE_BORDER ? SINGLE_FRAME : DOUBLE_FRAME);
}

}  // namespace

void open_window(int left, int top, int right, int bottom, int foreground, int background,
                 int border, int shadow) {
    const int scr_lines = console_facts().scr_lines;
    if (scr_lines == 0) abort_without_scr_lines();
    // Keeps the last screen line free for the shadow or the border's extra row: with 25 lines, a
    // bottom of 30 becomes 24.
    bottom = std::min(bottom, scr_lines - 1);
    const int s = shadow != 0 && right < SCREEN_COLUMNS ? 1 : 0;
    // Returns before base_state is written, since the open popup still needs it for closing.
    if (window_depth >= MAX_WINDOWS) return;
    console_get_state(base_state);
    if (!drawable({left, top, right, bottom}, s, border)) return;

    // drawable has passed, so both factors are positive. The popup 1, 2, 78, 22 with a shadow
    // takes 79 * 22 = 1738 cells of two bytes each.
    const auto cell_count = static_cast<std::size_t>((right - left + 1 + s) * (bottom - top + 1 + s));
    unsigned char* cells = new (std::nothrow) unsigned char[2 * cell_count]();
    if (!cells) return;
    popup_slot.cells.reset(cells);
    console_save_cells(left, top, right + s, bottom + s, cells);

    console_window(left, top, right, bottom);
    console_foreground(foreground);
    console_background(background);
    console_get_state(popup_state);
    popup_slot.border = border;
    // Stores 0 when the shadow was dropped for lack of a column, so that close_window restores
    // exactly the rectangle that was saved.
    popup_slot.shadow = s == 1 ? shadow : 0;
    draw_frame();
    ++window_depth;
}

void close_window() {
    if (window_depth <= 1) return;
    const int s = popup_slot.shadow != 0 ? 1 : 0;
    const cell_rect popup = popup_rect();
    // Uses the saved rectangle and bytes, so it must come before the reset that frees them.
    console_restore_cells(popup.left, popup.top, popup.right + s, popup.bottom + s, popup_slot.cells.get());
    popup_slot.cells.reset();
    --window_depth;
    console_attribute(base_state.attribute);
    console_window(base_state.left, base_state.top, base_state.right, base_state.bottom);
    // Comes after the window is set, because cursor positions count from the window's corner.
    console_goto(base_state.cursor_column, base_state.cursor_row);
}

}  // namespace zorafind
