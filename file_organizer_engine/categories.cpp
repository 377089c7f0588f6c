#include "categories.h"

#include "text.h"

#include <algorithm>

namespace file_organizer_engine {

const std::array<Category, 3> CATEGORY_EXTENSIONS = {{
    {"Images",
     {".avif", ".bmp", ".gif", ".heic", ".heif", ".ico", ".jpeg", ".jpg", ".png", ".psd", ".raw",
      ".svg", ".tga", ".tif", ".tiff", ".webp"}},
    {"Videos",
     {".3gp", ".avi", ".flv", ".m2ts", ".m4v", ".mkv", ".mov", ".mp4", ".mpeg", ".mpg", ".mts",
      ".ogv", ".webm", ".wmv"}},
    {"Documents", {".csv", ".doc", ".docm", ".docx", ".epub", ".json", ".md",   ".msg",
                   ".odf", ".odp", ".ods",  ".odt",  ".pdf",  ".ppt",  ".pptm", ".pptx",
                   ".rtf", ".tex", ".txt",  ".xls",  ".xlsb", ".xlsm", ".xlsx", ".xml"}},
}};

const ExtensionSet* category_extensions(std::string_view name) {
    for (const Category& category : CATEGORY_EXTENSIONS) {
        if (category.name == name) {
            return &category.extensions;
        }
    }
    return nullptr;
}

bool category_contains(std::string_view category, std::string_view extension) {
    const ExtensionSet* set = category_extensions(category);
    return set != nullptr && set->find(extension) != set->end();
}

namespace {

void add_part(ExtensionSet& result, std::string_view part) {
    std::string text = lower_text(trim_space(part));
    if (text.empty()) {
        return;
    }
    if (text.front() != '.') {
        text.insert(text.begin(), '.');
    }
    result.insert(std::move(text));
}

} // namespace

ExtensionSet normalize_extensions(std::string_view value) {
    ExtensionSet result;
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t end = value.find_first_of(",;", start);
        const std::size_t stop = end == std::string_view::npos ? value.size() : end;
        add_part(result, value.substr(start, stop - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return result;
}

ExtensionSet normalize_extensions(const std::vector<std::string>& parts) {
    ExtensionSet result;
    for (const std::string& part : parts) {
        add_part(result, part);
    }
    return result;
}

ExtensionSet normalize_extensions(const ExtensionSet& parts) {
    ExtensionSet result;
    for (const std::string& part : parts) {
        add_part(result, part);
    }
    return result;
}

bool names_extension(std::string_view extension) {
    return extension.size() > 1 && extension.front() == '.' &&
           extension.find_first_of("./\\*?", 1) == std::string_view::npos;
}

bool names_any_extension(const ExtensionSet& extensions) {
    return std::any_of(extensions.begin(), extensions.end(),
                       [](const std::string& extension) { return names_extension(extension); });
}

} // namespace file_organizer_engine
