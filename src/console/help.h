#pragma once

namespace zorafind {

// Shows the short help (extended 0) or the extended help (any other value),
// waits for a key and returns with the screen as it was. Without a terminal
// the text goes to standard output as plain lines and nothing waits.
void show_help(int extended);

}  // namespace zorafind
