#include "platform/text_case.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <locale.h>
#include <wctype.h>

#include <clocale>
#include <cwctype>
#endif

namespace file_organizer_engine::platform {

#ifdef _WIN32

char32_t to_lower(char32_t c) {
    wchar_t units[2];
    int count = 0;
    if (c < 0x10000) {
        units[0] = static_cast<wchar_t>(c);
        count = 1;
    } else {
        const char32_t v = c - 0x10000;
        units[0] = static_cast<wchar_t>(0xD800 + (v >> 10));
        units[1] = static_cast<wchar_t>(0xDC00 + (v & 0x3FF));
        count = 2;
    }
    wchar_t lowered[4];
    const int written = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, units, count, lowered,
                                      4, nullptr, nullptr, 0);
    if (written == 1) {
        return lowered[0];
    }
    if (written == 2 && lowered[0] >= 0xD800 && lowered[0] < 0xDC00) {
        return 0x10000 + ((static_cast<char32_t>(lowered[0]) - 0xD800) << 10) +
               (static_cast<char32_t>(lowered[1]) - 0xDC00);
    }
    return c;
}

#else

namespace {

// The C.UTF-8 locale carries the Unicode case tables whatever the user's locale is.
locale_t unicode_locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

} // namespace

char32_t to_lower(char32_t c) {
    const locale_t locale = unicode_locale();
    if (locale == static_cast<locale_t>(0)) {
        return c;
    }
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

#endif

} // namespace file_organizer_engine::platform
