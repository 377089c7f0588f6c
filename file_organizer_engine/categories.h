#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace file_organizer_engine {

// Lower-case extensions with their leading dot, in code-point order.
using ExtensionSet = std::set<std::string, std::less<>>;

struct Category {
    std::string_view name;
    ExtensionSet extensions;
};

// "Images", "Videos", "Documents", in the order the window lists them; the sets are disjoint.
extern const std::array<Category, 3> CATEGORY_EXTENSIONS;

// The set of a category, or nullptr for a name the table does not hold ("Custom").
const ExtensionSet* category_extensions(std::string_view name);

bool category_contains(std::string_view category, std::string_view extension);

// One text: ";" and "," separate the parts. A sequence: each element is a part.
// Parts are trimmed, lower-cased and given a leading dot; empty parts are dropped.
ExtensionSet normalize_extensions(std::string_view value);
ExtensionSet normalize_extensions(const std::vector<std::string>& parts);
ExtensionSet normalize_extensions(const ExtensionSet& parts);

// Whether a normalized part can be a file's extension as the scan reads one (see
// file_extension): a dot and at least one character, none of them a dot, a path separator
// or a wildcard ("*", "?"), which no name the user means holds.
bool names_extension(std::string_view extension);
// Whether any of them does: a set of none scans for nothing.
bool names_any_extension(const ExtensionSet& extensions);

} // namespace file_organizer_engine
