#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace file_organizer_engine {

// Code points of a document that its preview shows at most.
inline constexpr std::size_t DOCUMENT_EXCERPT_LENGTH = 2600;

// The preview text of a document, built from its bytes as they are read: decoded as UTF-8
// (each maximal invalid subsequence becomes U+FFFD), CR LF and lone CR made LF, tabs made
// four spaces, white space trimmed at both ends, and cut after DOCUMENT_EXCERPT_LENGTH code
// points with "\n\n..." appended when more than white space follows. The result equals that
// of the same steps applied to the whole document, but memory stays bounded and the input
// may stop as soon as `decided` is true.
class DocumentExcerpt {
public:
    // Feeds the next bytes. Returns `decided()`.
    bool feed(std::string_view bytes);
    // True once no further byte can change the excerpt.
    bool decided() const { return m_decided; }
    // Ends the input: the excerpt, or "Document is empty".
    std::string finish();

private:
    void decoded(char32_t code_point);
    void normalized(char32_t code_point);
    void kept(char32_t code_point);

    // UTF-8 decoder state: continuation bytes still expected, the value so far, and the
    // range the next continuation byte must fall in.
    int m_needed = 0;
    char32_t m_value = 0;
    unsigned char m_lower = 0x80;
    unsigned char m_upper = 0xBF;

    bool m_pending_cr = false;
    bool m_started = false;
    bool m_decided = false;
    bool m_truncated = false;
    std::size_t m_length = 0;
    std::string m_text;
};

// The preview text of the document at `path`: its excerpt, "Document is empty", or
// "Document preview unavailable" when it cannot be opened or read. Reads only as far as
// the excerpt needs, in chunks.
std::string document_preview_text(const std::filesystem::path& path);

} // namespace file_organizer_engine
