/*
 * Leaves names out of a scan by matching them against globs. Each pattern is trimmed, checked and
 * turned into folded code points once, at construction; a name goes through the same conversion
 * when it is tested, so the two compare character by character. The matcher relies on the
 * constructor having refused patterns with an unclosed set. The functions at the end turn typed
 * text into a pattern list and refuse a list that would hit the scan root.
 */
#include "name_patterns.h"

#include "errors.h"
#include "paths.h"
#include "platform/path_text.h"
#include "platform/text_case.h"
#include "text.h"

#include <cstddef>
#include <optional>

namespace file_organizer_engine {

namespace {

// Patterns and names must both pass through here: with one side folded alone, `*.TMP` would miss
// `a.tmp` where case is ignored. Set bounds fold too, so `[A-F]` becomes `[a-f]`.
char32_t fold(char32_t c) {
    return platform::NAMES_IGNORE_CASE ? platform::to_lower(c) : c;
}

// Code points, folded; a byte that is not UTF-8 stands for itself far above Unicode, so that
// such a name only ever matches `*` or `?`.
std::u32string code_points(std::string_view text) {
    std::u32string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const std::optional<char32_t> c = decode_utf8(text, pos);
        out.push_back(c ? fold(*c) : char32_t(0x110000 + static_cast<unsigned char>(text[start])));
    }
    return out;
}

// The end of the set that opens at `open` (its `]`), or npos when it is not closed.
std::size_t set_end(const std::u32string& pattern, std::size_t open) {
    // A `]` right after `[` or `[!` does not close the set: `[]a]` ends at index 3, while `[]` and
    // `[!]` count as unclosed.
    std::size_t i = open + 1;
    if (i < pattern.size() && pattern[i] == U'!') {
        ++i;
    }
    if (i < pattern.size() && pattern[i] == U']') {
        ++i; // a leading ']' is a member
    }
    for (; i < pattern.size(); ++i) {
        if (pattern[i] == U']') {
            return i;
        }
    }
    return std::u32string::npos;
}

// `close` must be what set_end returned for `open`, and not npos.
bool in_set(const std::u32string& pattern, std::size_t open, std::size_t close, char32_t c) {
    std::size_t i = open + 1;
    bool negated = false;
    if (pattern[i] == U'!') {
        negated = true;
        ++i;
    }
    bool found = false;
    for (bool first = true; i < close; ++i, first = false) {
        if (!first && pattern[i] == U']') {
            break;
        }
        // A range needs its upper bound before `close`. In `[a-c]` the bound is at 3 and `close`
        // at 4, so it is a range; in `[a-]` the bound would be `close` itself, so `a` and `-` are
        // plain members.
        if (i + 2 < close && pattern[i + 1] == U'-') {
            found = found || (pattern[i] <= c && c <= pattern[i + 2]);
            i += 2;
        } else {
            found = found || pattern[i] == c;
        }
    }
    return found != negated;
}

// Glob match with one remembered star: linear for patterns without sets in practice.
bool glob(const std::u32string& pattern, const std::u32string& name) {
    // On a mismatch the latest `*` swallows one more character and matching resumes behind it.
    // With `a*bc` and `abbc`, `c` fails against the second `b`, so the star takes the first `b`
    // and `bc` then fits the rest.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::u32string::npos;
    std::size_t star_name = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            const char32_t c = pattern[p];
            if (c == U'*') {
                star = p++;
                star_name = n;
                continue;
            }
            if (c == U'[') {
                // Not npos here, since the constructor refused unclosed sets; npos + 1 would wrap
                // to 0 and restart the pattern.
                const std::size_t close = set_end(pattern, p);
                if (in_set(pattern, p, close, name[n])) {
                    p = close + 1;
                    ++n;
                    continue;
                }
            } else if (c == U'?' || c == name[n]) {
                ++p;
                ++n;
                continue;
            }
        }
        if (star == std::u32string::npos) {
            return false;
        }
        p = star + 1;
        n = ++star_name;
    }
    // The name is used up, so what is left of the pattern can match nothing but the empty run:
    // stars alone.
    while (p < pattern.size() && pattern[p] == U'*') {
        ++p;
    }
    return p == pattern.size();
}

} // namespace

NamePatterns::NamePatterns(const std::vector<std::string>& patterns) {
    for (const std::string& given : patterns) {
        const std::string_view text = trim_space(given);
        if (text.empty()) {
            continue;
        }
        for (const char c : text) {
            if (platform::is_path_separator(c)) {
                throw InvalidInputError("The pattern \"" + std::string(text) +
                                        "\" cannot match a name: a name holds no \"" +
                                        std::string(1, c) + "\".");
            }
        }
        std::u32string compiled = code_points(text);
        for (std::size_t i = 0; i < compiled.size(); ++i) {
            if (compiled[i] == U'[') {
                const std::size_t close = set_end(compiled, i);
                if (close == std::u32string::npos) {
                    throw InvalidInputError("The pattern \"" + std::string(text) +
                                            "\" cannot match a name: its \"[\" is not closed.");
                }
                // Goes on after the set, so a `[` inside it is a member and opens nothing: `[[]`
                // is valid.
                i = close;
            }
        }
        // Both lists grow together, after all checks, so the same index means the same pattern in
        // each.
        m_patterns.emplace_back(text);
        m_compiled.push_back(std::move(compiled));
    }
}

bool NamePatterns::matches(std::string_view name) const {
    if (m_compiled.empty()) {
        return false;
    }
    const std::u32string folded = code_points(name);
    for (const std::u32string& pattern : m_compiled) {
        if (glob(pattern, folded)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> split_patterns(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // The extra turn at text.size() closes the last part, which has no separator after it. A
        // "\r\n" gives an empty part between its two characters, dropped below.
        if (i == text.size() || text[i] == ',' || text[i] == ';' || text[i] == '\n' ||
            text[i] == '\r') {
            const std::string_view part = trim_space(text.substr(start, i - start));
            if (!part.empty()) {
                out.emplace_back(part);
            }
            start = i + 1;
        }
    }
    return out;
}

void check_patterns_spare_root(const NamePatterns& patterns, const std::filesystem::path& root) {
    std::filesystem::path normal = root.lexically_normal();
    if (normal.filename().empty()) {
        normal = normal.parent_path(); // "a/b/" names "b"
    }
    const std::string name = path_to_utf8(normal.filename());
    for (std::size_t i = 0; i < patterns.patterns().size(); ++i) {
        // Each pattern is compiled again on its own so that the message can name the one that
        // matched. A root such as "/" has no name of its own and passes.
        if (!name.empty() && NamePatterns({patterns.patterns()[i]}).matches(name)) {
            throw InvalidInputError("The pattern \"" + patterns.patterns()[i] +
                                    "\" would leave out the scan root itself.");
        }
    }
}

} // namespace file_organizer_engine
