#pragma once
// Popup windows: a rectangle of the screen opened over whatever it shows,
// blanked in its own colours, with an optional border and shadow, and closed
// with every covered cell, the attribute, the console window and the cursor
// put back. The windows are levels of a stack that holds the base screen and
// at most one popup. All screen work goes through the console.
//
// Nothing is reported to the caller: a request that cannot be served is
// ignored. The one exception is a run whose scr_lines is still 0, which ends
// with two lines on standard output and status 1.

#include <memory>

#include "console/console.h"

namespace zorafind {

constexpr int MAX_WINDOWS = 2;

struct window_slot {
    int border = 0;  // 0 none, 1 single line, any other value double line
    int shadow = 0;  // 0 none, 2 blank, any other value shows the covered characters
    // The cells under the saved rectangle, as console_save_cells gives them.
    std::unique_ptr<unsigned char[]> cells;
};

// Window levels in use: 1 for the base screen, 2 while a popup is open.
extern int window_depth;
// The console as it was when the popup opened.
extern window_state base_state;
// The console right after the popup's window and colours were set: its
// rectangle (after the bottom limit) and attribute.
extern window_state popup_state;
extern window_slot popup_slot;

// Opens a popup over the rectangle (1-based, inclusive; its bottom limited
// to scr_lines - 1) in foreground on background. A shadow one column to the
// right and one row below is drawn only when right < 80. On return the
// console window is the popup's interior (all of it without a border), the
// cursor at its (1, 1). Ignored while a popup is open, for a rectangle that
// is not on the screen, and for a bordered one under 3 by 3 cells.
void open_window(int left, int top, int right, int bottom, int foreground, int background,
                 int border, int shadow);

// Closes the open popup, if any.
void close_window();

}  // namespace zorafind
