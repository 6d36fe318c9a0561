#pragma once
// What a terminal type can do, as its terminfo entry says: the escape
// sequences the console sends, copied out of the entry so that nothing else
// needs the terminfo headers. An empty string is a capability the terminal
// lacks. Delays ("$<5>") are left out: no terminal reached through a
// pseudo-terminal needs them.

#include <string>

namespace zorafind::platform {

struct terminal_capabilities {
    bool wraps_at_edge = false;       // am: writing the last column wraps
    bool wrap_deferred = false;       // xenl: ... only at the next character
    int colours = 0;                  // colors; 0 when not given
    std::string enter_alternate;      // smcup
    std::string leave_alternate;      // rmcup
    std::string move_cursor;          // cup, parameters row and column from 0
    std::string hide_cursor;          // civis
    std::string show_cursor;          // cnorm
    std::string clear_all;            // clear
    std::string clear_line_end;       // el
    std::string margins_off;          // rmam
    std::string margins_on;           // smam
    std::string plain;                // sgr0: every attribute off
    std::string bold;                 // bold
    std::string blink;                // blink
    std::string foreground;           // setaf, parameter an ANSI colour number
    std::string background;           // setab
    std::string line_drawing_map;     // acsc: pairs of a VT100 line character and the terminal's own
    std::string enable_line_drawing;  // enacs
    std::string enter_line_drawing;   // smacs
    std::string leave_line_drawing;   // rmacs
    std::string move_right;           // cuf, parameter a count of columns
    std::string to_column;            // hpa, parameter a column from 0
    std::string row_up;               // cuu1: one row up, same column
};

// The capabilities of the terminal type term (nullptr: $TERM). A type
// without an entry, or no $TERM, has none at all.
terminal_capabilities load_terminal_capabilities(const char* term = nullptr);

// A parameterised capability with its parameters filled in; empty when the
// capability is.
std::string with_parameters(const std::string& capability, int first, int second = 0);

}  // namespace zorafind::platform
