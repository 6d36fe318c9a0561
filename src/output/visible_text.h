#pragma once

#include <string>
#include <string_view>

namespace zorafind {

// bytes with every control byte that could drive a terminal shown as caret
// notation (ESC as ^[, DEL as ^?). Tab, carriage return and line feed stay.
std::string visible_text(std::string_view bytes);

// Whether visible_text would change bytes.
bool has_control_bytes(std::string_view bytes);

}  // namespace zorafind
