#include "console/help.h"

#include <cassert>
#include <string>

#include "console/console.h"
#include "console/help_texts.h"
#include "console/popup_window.h"
#include "console/screen_grid.h"
#include "console/standard_streams.h"

namespace zorafind {
namespace {

struct help_popup {
    const char* const* text;
    int left, top, right, bottom;
};

constexpr int HELP_FOREGROUND = 0;  // black
constexpr int HELP_BACKGROUND = 3;  // cyan
constexpr int DOUBLE_BORDER = 2;
constexpr int COVERED_SHADOW = 1;

// The help as plain lines: each "\r\n" fragment becomes "\n".
std::string plain_help(const char* const* list) {
    std::string text;
    for (; *list; ++list) text += std::string(*list) == "\r\n" ? "\n" : *list;
    return text + "\n";
}

// The popup and its shadow, one row below it, fit the terminal as it is.
bool popup_fits(const help_popup& popup) {
    return console_terminal_columns() >= SCREEN_COLUMNS && console_terminal_rows() >= popup.bottom + 1;
}

// Waits for the key; a change of the terminal's size draws the popup again,
// or, when it no longer fits, gives up the popup: then false.
bool popup_waited_for_key(const help_popup& popup) {
    while (console_read_key_or_resize() == CONSOLE_RESIZED) {
        if (!popup_fits(popup)) return false;
        console_redraw_resized();
    }
    return true;
}

}  // namespace

void print_help(int extended) {
    assert(help_short[3] && help_extended[3]);  // set_help_version ran
    stdout_write(plain_help(extended ? help_extended : help_short));
}

void show_help(int extended) {
    assert(help_short[3] && help_extended[3]);  // set_help_version ran
    const help_popup popup = extended ? help_popup{help_extended, 1, 2, 78, 22}
                                      : help_popup{help_short, 1, 4, 79, 20};
    if (!console_screen_available() || !popup_fits(popup)) {
        stdout_write(plain_help(popup.text));
        return;
    }
    console_enter_screen();
    open_window(popup.left, popup.top, popup.right, popup.bottom, HELP_FOREGROUND, HELP_BACKGROUND,
                DOUBLE_BORDER, COVERED_SHADOW);
    for (const char* const* fragment = popup.text; *fragment; ++fragment) console_put_string(*fragment);
    const bool shown_to_the_key = popup_waited_for_key(popup);
    close_window();
    console_leave_screen();
    if (!shown_to_the_key) stdout_write(plain_help(popup.text));
}

}  // namespace zorafind
