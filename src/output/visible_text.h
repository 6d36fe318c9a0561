#pragma once
// Text from files and file names made safe to show on a terminal: every
// byte that could drive the terminal is shown visibly instead.
//   - C0 controls and DEL in caret notation: ESC as ^[, DEL as ^?, a
//     carriage return as ^M, a line feed as ^J. Tab passes.
//   - C1 controls (U+0080 to U+009F) as M- and the caret notation of the
//     control 128 below it, as cat -v writes them: CSI (0x9B) as M-^[.
//     In a UTF-8 locale they are the two-byte encodings 0xC2 0x80 to
//     0xC2 0x9F, and the single bytes 0x80 to 0x9F that are not part of a
//     well-formed sequence (a terminal taking 8-bit controls takes them as
//     C1); other bytes of 128 and more pass. In any other locale they are
//     the single bytes 0x80 to 0x9F.
// A line of a file keeps its line end: a final line feed, and a carriage
// return right before it or at the very end, pass. A name keeps nothing.

#include <string>
#include <string_view>

namespace zorafind {

// A line of a file, possibly with its line feed, in the locale of the
// environment, or as utf8 says.
std::string visible_text(std::string_view bytes);
std::string visible_text(std::string_view bytes, bool utf8);

// A file name or any other text that is not a whole line, in the locale of
// the environment, or as utf8 says.
std::string visible_name(std::string_view name);
std::string visible_name(std::string_view name, bool utf8);

// Whether visible_text would change bytes.
bool has_control_bytes(std::string_view bytes);
bool has_control_bytes(std::string_view bytes, bool utf8);

}  // namespace zorafind
