/*
 * Copies one terminfo entry into a plain struct and later fills parameters into the copied
 * strings. The lookups read the library's global cur_term, so they work only after setupterm has
 * loaded an entry and before del_curterm frees it.
 */
#include "platform/terminfo.h"

// term.h defines macros named after every capability (lines, columns, tab,
// ...): it is included here only, and last.
#include <unistd.h>

#include <curses.h>
#include <term.h>

namespace zorafind::platform {
namespace {

// Drops the delays "$<...>" of a capability string.
std::string without_delays(const char* text) {
    std::string kept;
    for (const char* p = text; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* close = p + 2;
            while (*close && *close != '>') ++close;
            // "ab$<5>c" becomes "abc": p moves to the '>', which the loop then steps over. A "$<"
            // that is never closed is kept as text.
            if (*close) {
                p = close;
                continue;
            }
        }
        kept += *p;
    }
    return kept;
}

std::string string_capability(const char* name) {
    const char* value = tigetstr(name);
    // tigetstr answers nullptr for a capability the entry lacks and -1 for a name that is not a
    // string capability.
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
    return without_delays(value);
}

bool flag_capability(const char* name) { return tigetflag(name) > 0; }

int number_capability(const char* name) {
    // Negative answers, for an absent or non-numeric capability, become 0.
    const int value = tigetnum(name);
    return value > 0 ? value : 0;
}

terminal_capabilities read_loaded_entry() {
    terminal_capabilities caps;
    caps.wraps_at_edge = flag_capability("am");
    caps.wrap_deferred = flag_capability("xenl");
    caps.colours = number_capability("colors");
    caps.enter_alternate = string_capability("smcup");
    caps.leave_alternate = string_capability("rmcup");
    caps.move_cursor = string_capability("cup");
    caps.hide_cursor = string_capability("civis");
    caps.show_cursor = string_capability("cnorm");
    caps.clear_all = string_capability("clear");
    caps.clear_line_end = string_capability("el");
    caps.margins_off = string_capability("rmam");
    caps.margins_on = string_capability("smam");
    caps.plain = string_capability("sgr0");
    caps.bold = string_capability("bold");
    caps.blink = string_capability("blink");
    caps.foreground = string_capability("setaf");
    caps.background = string_capability("setab");
    caps.line_drawing_map = string_capability("acsc");
    caps.enable_line_drawing = string_capability("enacs");
    caps.enter_line_drawing = string_capability("smacs");
    caps.leave_line_drawing = string_capability("rmacs");
    caps.move_right = string_capability("cuf");
    caps.to_column = string_capability("hpa");
    caps.row_up = string_capability("cuu1");
    return caps;
}

}  // namespace

terminal_capabilities load_terminal_capabilities(const char* term) {
    // Given a place for its result, setupterm returns an error instead of printing a message and
    // ending the process.
    int result = 0;
    // The descriptor only serves the entry's idea of the screen size, which
    // is not used.
    if (setupterm(term, STDERR_FILENO, &result) != OK) return {};
    terminal_capabilities caps = read_loaded_entry();
    // The strings in caps are copies, so they outlive the entry.
    del_curterm(cur_term);
    cur_term = nullptr;
    return caps;
}

std::string with_parameters(const std::string& capability, int first, int second) {
    if (capability.empty()) return {};
    // A cup of "\E[%i%p1%d;%p2%dH" with 4 and 9 gives "\E[5;10H", as %i counts from 1. The result
    // is in the library's own buffer, hence the copy.
    const char* text = tiparm(capability.c_str(), first, second);
    return text ? without_delays(text) : std::string();
}

}  // namespace zorafind::platform
