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

// The lead byte of the two-byte encodings of U+0080 to U+00BF.
bool lead_is_c1_prefix(unsigned char b) { return b == 0xC2; }

// Whether the carriage return or line feed at i ends the line.
bool ends_line(std::string_view bytes, std::size_t i) {
    const std::size_t last = bytes.size() - 1;
    if (i == last) return true;
    return bytes[i] == '\r' && i + 1 == last && bytes[last] == '\n';
}

// The bytes from i that go together: a control to show visibly (with its
// code), or bytes that pass as they are.
struct piece {
    std::size_t length = 1;
    bool control = false;
    unsigned char code = 0;
};

constexpr piece passes(std::size_t length) { return {length, false, 0}; }
constexpr piece shown_as(std::size_t length, unsigned char code) { return {length, true, code}; }

// The length of the well-formed UTF-8 sequence of two bytes or more that
// starts at i, or 0 when none does.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (bytes.size() - i < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(bytes[i + k]);
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

bool is_c1_byte(unsigned char b) { return b >= 0x80 && b <= 0x9F; }

piece piece_at(std::string_view bytes, std::size_t i, bool utf8, text_kind kind) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == '\t') return passes(1);
    if (b == '\r' || b == '\n') {
        if (kind == text_kind::line && ends_line(bytes, i)) return passes(1);
        return shown_as(1, b);
    }
    if (is_c0_control(b)) return shown_as(1, b);
    if (b < 0x80) return passes(1);
    if (utf8) {
        // A C1 control encoded, or, alone, a byte that a terminal taking
        // 8-bit controls would take as one.
        if (const std::size_t length = utf8_sequence_length(bytes, i); length > 0) {
            const auto next = static_cast<unsigned char>(bytes[i + 1]);
            return lead_is_c1_prefix(b) && is_c1_byte(next) ? shown_as(2, next) : passes(length);
        }
    }
    return is_c1_byte(b) ? shown_as(1, b) : passes(1);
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
        const piece p = piece_at(bytes, i, utf8, kind);
        if (p.control) append_visible(shown, p.code);
        else shown.append(bytes.substr(i, p.length));
        i += p.length;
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
    for (std::size_t i = 0; i < bytes.size();) {
        const piece p = piece_at(bytes, i, utf8, text_kind::line);
        if (p.control) return true;
        i += p.length;
    }
    return false;
}

}  // namespace zorafind
