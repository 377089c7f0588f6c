#include "document_excerpt.h"

#include "errors.h"
#include "platform/file_system.h"
#include "text.h"

#include <array>

namespace file_organizer_engine {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

} // namespace

bool DocumentExcerpt::feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (m_decided) {
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (m_needed > 0) {
            if (byte >= m_lower && byte <= m_upper) {
                m_value = (m_value << 6) | (byte & 0x3Fu);
                m_lower = 0x80;
                m_upper = 0xBF;
                if (--m_needed == 0) {
                    decoded(m_value);
                }
                continue;
            }
            // The sequence ends early: one replacement for it, and this byte starts anew.
            m_needed = 0;
            m_lower = 0x80;
            m_upper = 0xBF;
            decoded(REPLACEMENT);
            if (m_decided) {
                break;
            }
        }
        if (byte < 0x80) {
            decoded(byte);
        } else if (byte >= 0xC2 && byte <= 0xDF) {
            m_needed = 1;
            m_value = byte & 0x1Fu;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            m_needed = 2;
            m_value = byte & 0x0Fu;
            // No overlong forms, no surrogates.
            if (byte == 0xE0) {
                m_lower = 0xA0;
            } else if (byte == 0xED) {
                m_upper = 0x9F;
            }
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            m_needed = 3;
            m_value = byte & 0x07u;
            // No overlong forms, nothing above U+10FFFF.
            if (byte == 0xF0) {
                m_lower = 0x90;
            } else if (byte == 0xF4) {
                m_upper = 0x8F;
            }
        } else {
            decoded(REPLACEMENT);
        }
    }
    return m_decided;
}

void DocumentExcerpt::decoded(char32_t code_point) {
    if (m_pending_cr) {
        m_pending_cr = false;
        normalized(U'\n');
        if (code_point == U'\n') {
            return;
        }
    }
    if (code_point == U'\r') {
        m_pending_cr = true;
        return;
    }
    normalized(code_point);
}

void DocumentExcerpt::normalized(char32_t code_point) {
    if (code_point == U'\t') {
        for (int i = 0; i < 4; ++i) {
            kept(U' ');
        }
        return;
    }
    kept(code_point);
}

void DocumentExcerpt::kept(char32_t code_point) {
    const bool space = is_space(code_point);
    if (!m_started) {
        if (space) {
            return; // leading white space is trimmed
        }
        m_started = true;
    }
    if (m_length < DOCUMENT_EXCERPT_LENGTH) {
        append_utf8(m_text, code_point);
        ++m_length;
    } else if (!space) {
        // More than white space follows the first code points: that settles the excerpt.
        m_truncated = true;
        m_decided = true;
    }
}

std::string DocumentExcerpt::finish() {
    if (!m_decided) {
        if (m_needed > 0) {
            m_needed = 0;
            decoded(REPLACEMENT);
        }
        if (m_pending_cr) {
            m_pending_cr = false;
            normalized(U'\n');
        }
    }
    std::string result(trim_space(m_text));
    if (m_truncated) {
        result += "\n\n...";
    }
    if (result.empty()) {
        return "Document is empty";
    }
    return result;
}

std::string document_preview_text(const std::filesystem::path& path) {
    try {
        platform::InputFile file(path);
        DocumentExcerpt excerpt;
        std::array<char, std::size_t{64} * 1024> buffer{};
        for (;;) {
            const std::size_t got = file.read(buffer.data(), buffer.size());
            if (got == 0 || excerpt.feed(std::string_view(buffer.data(), got))) {
                break;
            }
        }
        return excerpt.finish();
    } catch (const IoError&) {
        return "Document preview unavailable";
    }
}

} // namespace file_organizer_engine
