#include "platform/character_width.h"

#include <locale.h>
#include <wchar.h>

namespace zorafind::platform {
namespace {

// The widths do not depend on which UTF-8 locale is asked; the environment's
// may not be one, so C.UTF-8 is asked first.
locale_t utf8_locale() {
    static const locale_t locale = [] {
        locale_t found = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (found == static_cast<locale_t>(0)) found = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
        return found;
    }();
    return locale;
}

}  // namespace

int character_width(char32_t c) {
    const locale_t locale = utf8_locale();
    if (locale == static_cast<locale_t>(0)) return c >= 0x20 && c < 0x7F ? 1 : -1;
    const locale_t before = uselocale(locale);
    const int width = wcwidth(static_cast<wchar_t>(c));
    uselocale(before);
    return width;
}

}  // namespace zorafind::platform
