#pragma once

namespace zorafind::platform {

// Display columns of the character c on a terminal in a UTF-8 locale (wcwidth
// there): 0 for combining marks, 2 for wide characters, -1 for those that are
// not printable. Safe on any thread.
int character_width(char32_t c);

}  // namespace zorafind::platform
