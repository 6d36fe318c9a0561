#pragma once
// Standard output through a large buffer, and unbuffered standard error.
// A reader that went away (a closed pipe) ends the program quietly; any other
// write failure ends it with a message and status 2.

#include <string_view>

namespace zorafind {

void stdout_write(std::string_view bytes);
void stdout_flush();
// Flushes standard output first, so that both appear in the order written.
void stderr_write(std::string_view bytes);

}  // namespace zorafind
