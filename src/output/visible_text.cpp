#include "output/visible_text.h"

#include <algorithm>

namespace zorafind {
namespace {

bool is_control(unsigned char b) {
    return (b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7F;
}

}  // namespace

bool has_control_bytes(std::string_view bytes) {
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return is_control(static_cast<unsigned char>(c)); });
}

std::string visible_text(std::string_view bytes) {
    std::string shown;
    shown.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (!is_control(b)) {
            shown += c;
            continue;
        }
        shown += '^';
        shown += static_cast<char>(b ^ 0x40);
    }
    return shown;
}

}  // namespace zorafind
