#pragma once

namespace zorafind {

// Shows the short help (extended 0) or the extended help (any other value),
// waits for a key and returns with the screen as it was. A change of the
// terminal's size meanwhile draws the help again. Where the popup cannot give
// the screen back (no terminal, a terminal without cursor addressing or an
// alternate screen) or does not fit with its shadow (80 columns and 21 rows,
// 23 for the extended help), or no longer fits after a change of size, the
// text goes to standard output as plain lines instead and nothing waits.
void show_help(int extended);

// The short help (extended 0) or the extended one as plain lines on standard
// output, as show_help gives them where the popup cannot be shown.
void print_help(int extended);

}  // namespace zorafind
