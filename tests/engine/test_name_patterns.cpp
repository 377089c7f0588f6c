/*
 * Checks the patterns that leave names out of a scan: how one matches a name, how a typed text is
 * split into a list, and which patterns are refused. Building a NamePatterns trims its entries,
 * drops blank ones and throws InvalidInputError for one that can match no name, so matching only
 * ever deals with usable patterns. A separate check then refuses a list that would leave out the
 * scan root itself. Most tests run over tables and print the failing row. Error messages are
 * compared word for word, so a change of wording has to be made here too.
 */
#include "errors.h"
#include "name_patterns.h"
#include "platform/path_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fo = file_organizer_engine;
namespace fs = std::filesystem;

namespace {

struct MatchCase {
    // A hex escape in a literal takes in every hex digit after it. A row with a letter from a to f
    // right behind such a byte needs its literal split in two.
    const char* pattern;
    const char* name;
    bool matches;
};

// The same on every system: no letter case differs between pattern and name.
const MatchCase MATCHES[] = {
    {"*.tmp", "a.tmp", true},
    {"*.tmp", ".tmp", true},
    {"*.tmp", "a.tmp.jpg", false},
    {"*.tmp", "a.tm", false},
    {"node_modules", "node_modules", true},
    {"node_modules", "node_modules2", false},
    {"node_modules", "my_node_modules", false},
    {".git", ".git", true},
    {".git", "a.git", false},
    {".git", ".gitignore", false},
    {"Thumbs.db", "Thumbs.db", true},
    {"Thumbs.db", "Thumbs_db", false},
    {"?", "a", true},
    {"?", "", false},
    {"?", "ab", false},
    {"a?c", "abc", true},
    {"a?c", "ac", false},
    {"[abc]", "b", true},
    {"[abc]", "d", false},
    {"[abc]", "ab", false},
    {"[a-z].jpg", "q.jpg", true},
    {"[a-z].jpg", "-.jpg", false},
    {"[a-z].jpg", "0.jpg", false},
    {"[a-]", "-", true},
    {"[!a]", "b", true},
    {"[!a]", "a", false},
    {"[!a]", "", false},
    {"[]a]", "]", true},
    {"[]a]", "a", true},
    {"[]a]", "b", false},
    {"[!]a]", "]", false},
    {"[!]a]", "b", true},
    {"[[]", "[", true},
    {"x]", "x]", true},
    {"a*z", "az", true},
    {"a*z", "abcz", true},
    {"a*z", "abcza", false},
    {"a*b*c", "aXbYc", true},
    {"a*b*c", "abbbc", true},
    {"a*b*c", "acb", false},
    {"**", "anything", true},
    {"*a*a*a", "aaa", true},
    {"*a*a*a", "aaXa", true},
    {"*a*a*a", "aXa", false},
    {"*", ".hidden", true},
    // Non-ASCII names are matched by code point, not by byte.
    {"?.jpg", "\xc3\xa9.jpg", true},
    {"caf\xc3\xa9*", "caf\xc3\xa9 noir", true},
    {"[\xc3\xa9\xc3\xa8]", "\xc3\xa8", true},
    {"[\xc3\xa9\xc3\xa8]", "e", false},
    {"??", "\xe6\x97\xa5\xe6\x9c\xac", true},
    {"?", "\xe6\x97\xa5\xe6\x9c\xac", false},
    {"\xe6\x97\xa5*", "\xe6\x97\xa5\xe6\x9c\xac", true},
    // A byte that is not UTF-8 is one character of its own, equal only to itself.
    {"*.tmp", "\xff.tmp", true},
    {"?.tmp", "\xff.tmp", true},
    {"?.tmp", "\xff\xfe.tmp", false},
    {"\xff*", "\xff.tmp", true},
    {"\xfe*", "\xff.tmp", false},
    {"[a-z].tmp", "\xff.tmp", false},
    {"[!a].tmp", "\xff.tmp", true},
};

// A pattern has to cover the whole name: "node_modules" does not match "node_modules2". In a set,
// a "]" directly after "[" or "[!" is a member and not the end, so "[]a]" accepts "]" and "a", and
// a "-" at the end stands for itself. "*a*a*a" needs three separate a's: "aaXa" has them, "aXa"
// does not.
TEST(NamePatterns, MatchTable) {
    for (const MatchCase& c : MATCHES) {
        const fo::NamePatterns patterns({c.pattern});
        EXPECT_EQ(patterns.matches(c.name), c.matches)
            << "pattern \"" << c.pattern << "\", name \"" << c.name << "\"";
    }
}

TEST(NamePatterns, LetterCaseCountsOnlyWhereTheSystemsNamesDo) {
    const struct {
        const char* pattern;
        const char* name;
    } cases[] = {
        {"*.TMP", "a.tmp"}, {"thumbs.db", "Thumbs.db"},     {"[A-Z]", "q"},
        {"[a-z]", "Q"},     {"CAF\xc3\x89", "caf\xc3\xa9"}, // É and é
    };
    // Every pair differs in letter case alone, so all rows share one expected result: the system's
    // own rule. It covers ranges such as "[A-Z]" against "q", and letters beyond ASCII.
    for (const auto& c : cases) {
        EXPECT_EQ(fo::NamePatterns({c.pattern}).matches(c.name), fo::platform::NAMES_IGNORE_CASE)
            << "pattern \"" << c.pattern << "\", name \"" << c.name << "\"";
    }
}

TEST(NamePatterns, AnyPatternOfTheListMatchesAndBlanksAreIgnored) {
    // The spaces around "*.tmp" go, the three blank entries vanish and the rest keep their order.
    const fo::NamePatterns patterns({"", "  ", "\t", " *.tmp ", "node_modules"});
    EXPECT_EQ(patterns.patterns(), (std::vector<std::string>{"*.tmp", "node_modules"}));
    EXPECT_TRUE(patterns.matches("x.tmp"));
    EXPECT_TRUE(patterns.matches("node_modules"));
    EXPECT_FALSE(patterns.matches("x.tmp2"));
    EXPECT_FALSE(patterns.matches("photo.jpg"));

    const fo::NamePatterns blanks({" ", "\n"});
    EXPECT_TRUE(blanks.empty());
    // A blank entry kept as an empty pattern would match the empty name; dropped, it matches
    // nothing.
    EXPECT_FALSE(blanks.matches(""));
    EXPECT_FALSE(blanks.matches("a"));
    EXPECT_FALSE(fo::NamePatterns().matches("a"));
}

TEST(NamePatterns, PatternsThatCanMatchNoNameAreRefusedWithTheirMessage) {
    // A vector, because one row is added below on some systems only. " a/ " is quoted in its
    // message as "a/", already trimmed. In "x[]" and "[!]" the "]" counts as the set's first
    // member, so nothing closes the set; in "[a]b[" the first set is closed and the second is not.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"photos/*.tmp", "The pattern \"photos/*.tmp\" cannot match a name: a name holds no "
                         "\"/\"."},
        {" a/ ", "The pattern \"a/\" cannot match a name: a name holds no \"/\"."},
        {"[abc", "The pattern \"[abc\" cannot match a name: its \"[\" is not closed."},
        {"x[]", "The pattern \"x[]\" cannot match a name: its \"[\" is not closed."},
        {"[!]", "The pattern \"[!]\" cannot match a name: its \"[\" is not closed."},
        {"[a]b[", "The pattern \"[a]b[\" cannot match a name: its \"[\" is not closed."},
    };
    if (fo::platform::NAMES_IGNORE_CASE) {
        // Windows: the backslash separates too.
        cases.emplace_back("a\\b", "The pattern \"a\\b\" cannot match a name: a name holds no "
                                   "\"\\\".");
    }
    for (const auto& [pattern, message] : cases) {
        try {
            // The valid pattern in front shows that a single bad entry refuses the whole list.
            const fo::NamePatterns patterns({"*.tmp", pattern});
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << "accepted \"" << pattern << "\"";
        } catch (const fo::InvalidInputError& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
}

TEST(SplitPatterns, CommasSemicolonsAndLineBreaksSeparateAndBlanksDrop) {
    // A space inside a name does not separate, so "my file.tmp" stays whole, while spaces around
    // an entry are trimmed. "\r\n" leaves an empty piece between its two characters, which drops
    // out like the one in "a,,b".
    const struct {
        const char* text;
        std::vector<std::string> patterns;
    } cases[] = {
        {"", {}},
        {" , ;\n\r\n", {}},
        {"*.tmp", {"*.tmp"}},
        {"*.tmp, node_modules;.git\nThumbs.db\r\n desktop.ini ",
         {"*.tmp", "node_modules", ".git", "Thumbs.db", "desktop.ini"}},
        {"a,,b", {"a", "b"}},
        {"my file.tmp", {"my file.tmp"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fo::split_patterns(c.text), c.patterns) << "\"" << c.text << "\"";
    }
}

TEST(CheckPatternsSpareRoot, APatternMatchingTheRootsOwnNameIsRefused) {
    const fs::path base = fs::temp_directory_path();
    // The test never creates this folder; the check has only the path to go by.
    const fs::path root = base / "node_modules";
    // With a separator at its end, filename() of this path is empty, so the check has to find
    // "node_modules" in front of it.
    const fs::path with_separator = fs::path(root.native() + fs::path::preferred_separator);
    for (const fs::path& given : {root, with_separator}) {
        try {
            // "*.tmp" does not match the root's name, so the message must quote the second
            // pattern, the one that does.
            fo::check_patterns_spare_root(fo::NamePatterns({"*.tmp", "node_*"}), given);
            ADD_FAILURE() << given << " spared";
        } catch (const fo::InvalidInputError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "The pattern \"node_*\" would leave out the scan root itself.");
        }
        EXPECT_NO_THROW(fo::check_patterns_spare_root(fo::NamePatterns({"*.tmp", ".git"}), given));
        EXPECT_NO_THROW(fo::check_patterns_spare_root(fo::NamePatterns(), given));
    }
    // A pattern that matches a folder above the root leaves the root's tree alone.
    EXPECT_NO_THROW(
        fo::check_patterns_spare_root(fo::NamePatterns({"photos"}), base / "photos" / "2024"));
    // The root of a file system has no name of its own, so even "*" has nothing to match there.
    EXPECT_NO_THROW(fo::check_patterns_spare_root(fo::NamePatterns({"*"}), base.root_path()));
}

} // namespace
