#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace file_organizer_engine {

// Name patterns the scan leaves out (`*.tmp`, `node_modules`, `.git`, `Thumbs.db`): globs
// over one file or folder name, where `*` stands for any run of characters, `?` for one, and
// `[abc]`, `[a-z]` or `[!abc]` for one of a set. Letter case does not count where the
// system's names ignore it (Windows).
class NamePatterns {
public:
    NamePatterns() = default;
    // Blank patterns (white space alone) are ignored. Raises InvalidInputError naming the
    // first pattern that can match no name: one with a path separator, or an unclosed `[`.
    explicit NamePatterns(const std::vector<std::string>& patterns);

    bool matches(std::string_view name) const;
    bool empty() const { return m_patterns.empty(); }
    // The patterns in use, trimmed, in the order given.
    const std::vector<std::string>& patterns() const { return m_patterns; }

private:
    std::vector<std::string> m_patterns; // as given, trimmed
    std::vector<std::u32string> m_compiled;
};

// Splits what the user typed into patterns: separated by commas, semicolons or line breaks,
// each trimmed; blanks dropped.
std::vector<std::string> split_patterns(std::string_view text);

// Raises InvalidInputError when a pattern matches the root's own name, so that the scan
// would leave out everything.
void check_patterns_spare_root(const NamePatterns& patterns, const std::filesystem::path& root);

} // namespace file_organizer_engine
