#include "output/visible_text.h"

#include "console/console.h"

namespace zorafind {
namespace {

enum class text_kind { line, name };

// The locale does not change during a run; asking for it is not cheap.
bool environment_utf8() {
    static const bool utf8 = console_utf8();
    return utf8;
}

bool is_c0_control(unsigned char b) { return b < 0x20 || b == 0x7F; }

// Whether the carriage return or line feed at i ends the line.
bool ends_line(std::string_view bytes, std::size_t i) {
    const std::size_t last = bytes.size() - 1;
    if (i == last) return true;
    return bytes[i] == '\r' && i + 1 == last && bytes[last] == '\n';
}

// How many bytes from i show a control, and which control; 0 when the
// byte at i passes.
struct control_at {
    std::size_t length = 0;
    unsigned char code = 0;
};

control_at find_control(std::string_view bytes, std::size_t i, bool utf8, text_kind kind) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == '\t') return {};
    if (b == '\r' || b == '\n') {
        if (kind == text_kind::line && ends_line(bytes, i)) return {};
        return {1, b};
    }
    if (is_c0_control(b)) return {1, b};
    if (utf8) {
        if (b != 0xC2 || i + 1 >= bytes.size()) return {};
        const auto next = static_cast<unsigned char>(bytes[i + 1]);
        if (next >= 0x80 && next <= 0x9F) return {2, next};
        return {};
    }
    if (b >= 0x80 && b <= 0x9F) return {1, b};
    return {};
}

void append_visible(std::string& shown, unsigned char code) {
    if (code >= 0x80) shown += "M-";
    shown += '^';
    shown += static_cast<char>((code & 0x7F) ^ 0x40);
}

std::string shown_safely(std::string_view bytes, bool utf8, text_kind kind) {
    std::string shown;
    shown.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const control_at control = find_control(bytes, i, utf8, kind);
        if (control.length == 0) {
            shown += bytes[i++];
            continue;
        }
        append_visible(shown, control.code);
        i += control.length;
    }
    return shown;
}

}  // namespace

std::string visible_text(std::string_view bytes) { return visible_text(bytes, environment_utf8()); }

std::string visible_text(std::string_view bytes, bool utf8) { return shown_safely(bytes, utf8, text_kind::line); }

std::string visible_name(std::string_view name) { return visible_name(name, environment_utf8()); }

std::string visible_name(std::string_view name, bool utf8) { return shown_safely(name, utf8, text_kind::name); }

bool has_control_bytes(std::string_view bytes) { return has_control_bytes(bytes, environment_utf8()); }

bool has_control_bytes(std::string_view bytes, bool utf8) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (find_control(bytes, i, utf8, text_kind::line).length != 0) return true;
    return false;
}

}  // namespace zorafind
