#include "platform/shell_target.h"

#ifdef _WIN32
#include "platform/system.h"

#include <windows.h>
#endif

namespace file_organizer_engine::platform {

namespace {

// Win32's MAX_PATH, which counts the closing null.
constexpr std::size_t SHELL_PATH_LIMIT = 260;

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

wchar_t ascii_upper(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

bool same_ascii_letters(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) {
            return false;
        }
    }
    return true;
}

// A name Win32 takes for a device: what stands before the first dot or colon, trailing spaces
// dropped, is a device's name in any case. The digits 0 and the superscripts one to three
// count too, as some versions of Windows take them.
bool is_device_name(std::wstring_view name) {
    const std::size_t cut = name.find_first_of(L".:");
    std::wstring_view stem = name.substr(0, cut);
    while (!stem.empty() && stem.back() == L' ') {
        stem.remove_suffix(1);
    }
    for (const std::wstring_view device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (same_ascii_letters(stem, device)) {
            return true;
        }
    }
    if (stem.size() != 4) {
        return false;
    }
    const std::wstring_view digits = L"0123456789\u00b9\u00b2\u00b3";
    return (same_ascii_letters(stem.substr(0, 3), L"COM") ||
            same_ascii_letters(stem.substr(0, 3), L"LPT")) &&
           digits.find(stem[3]) != std::wstring_view::npos;
}

// "\\?\..." or "\\.\...": a form that Win32 hands on untouched and the shell does not know.
bool is_device_form(std::wstring_view text) {
    return text.size() >= 4 && is_separator(text[0]) && is_separator(text[1]) &&
           (text[2] == L'?' || text[2] == L'.') && is_separator(text[3]);
}

} // namespace

bool win32_reads_unchanged(std::wstring_view text) {
    if (text.empty() || text.size() >= SHELL_PATH_LIMIT || is_device_form(text)) {
        return false;
    }
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !is_separator(text[end])) {
            ++end;
        }
        const std::wstring_view name = text.substr(start, end - start);
        // "." and ".." too: Win32 would settle them, and the long form does not.
        if (!name.empty() && (name.back() == L'.' || name.back() == L' ')) {
            return false;
        }
        if (is_device_name(name)) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::optional<std::wstring> choose_shell_text(std::wstring_view plain,
                                              const std::optional<std::wstring>& short_form) {
    if (win32_reads_unchanged(plain)) {
        return std::wstring(plain);
    }
    if (short_form && win32_reads_unchanged(*short_form)) {
        return short_form;
    }
    return std::nullopt;
}

#ifdef _WIN32

namespace {

// The short form of the file at `full` (a "\\?\" path), as the user would write it; nothing
// when the volume keeps no short names or the file is gone.
std::optional<std::wstring> short_form_of(const std::wstring& full) {
    const DWORD needed = GetShortPathNameW(full.c_str(), nullptr, 0);
    if (needed == 0) {
        return std::nullopt;
    }
    std::wstring buffer(needed, L'\0');
    const DWORD length = GetShortPathNameW(full.c_str(), buffer.data(), needed);
    if (length == 0 || length >= needed) {
        return std::nullopt;
    }
    buffer.resize(length);
    return without_win32_prefix(buffer);
}

} // namespace

std::optional<std::filesystem::path> desktop_path(const std::filesystem::path& path) {
    const std::wstring full = win32_path(path);
    const std::wstring plain = without_win32_prefix(full);
    if (win32_reads_unchanged(plain)) {
        return std::filesystem::path(plain);
    }
    const std::optional<std::wstring> chosen = choose_shell_text(plain, short_form_of(full));
    if (!chosen) {
        return std::nullopt;
    }
    return std::filesystem::path(*chosen);
}

std::optional<std::wstring> shell_path(const std::filesystem::path& path) {
    // One decision for every shell call, which also refuses a device's name ("CON.jpg").
    const std::optional<std::filesystem::path> target = desktop_path(path);
    if (!target) {
        return std::nullopt;
    }
    return target->native();
}

#else

std::optional<std::filesystem::path> desktop_path(const std::filesystem::path& path) {
    return path;
}

#endif

} // namespace file_organizer_engine::platform
