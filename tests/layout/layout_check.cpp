// Checks that the source tree keeps the house rules that no compiler checks: the engine
// and the command line include no Qt header; Windows branches live only in the platform folders;
// the application reaches the engine's platform layer only through the headers the engine offers
// it, and the command line not at all; nothing but main includes the window; and no two units
// include each other, directly or around a circle. Prints every breach and exits 1 when there is
// one.
//   layout_check SOURCE_ROOT

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The engine's platform headers meant for the application.
const std::set<std::string> OFFERED_PLATFORM = {"platform/regular_file.h",
                                                "platform/shell_target.h", "platform/thumbnail.h"};

struct Source {
    fs::path path;    // relative to the root
    std::string area; // "file_organizer", "file_organizer_engine" or "cli"
    std::vector<std::string> lines;
};

std::vector<std::string> breaches;

void breach(const Source& source, std::size_t line, const std::string& what) {
    breaches.push_back(source.path.generic_string() + ":" + std::to_string(line + 1) + ": " + what);
}

bool in_platform(const Source& source) {
    const std::string text = source.path.generic_string();
    return text.starts_with(source.area + "/platform/");
}

// A unit is a .h/.cpp pair: what one includes, the other may include too.
std::string unit_of(const fs::path& path) {
    fs::path unit = path;
    unit.replace_extension();
    return unit.generic_string();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: layout_check SOURCE_ROOT\n";
        return 2;
    }
    const fs::path root = argv[1];
    std::vector<Source> sources;
    for (const std::string area : {"file_organizer", "file_organizer_engine", "cli"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / area)) {
            const fs::path extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) {
                continue;
            }
            Source source{fs::relative(entry.path(), root), area, {}};
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                source.lines.push_back(line);
            }
            sources.push_back(std::move(source));
        }
    }
    std::sort(sources.begin(), sources.end(),
              [](const Source& a, const Source& b) { return a.path < b.path; });

    const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
    const std::regex angled(R"(^\s*#\s*include\s*<(Q[A-Za-z]*|qt[^>]*)>)");
    const std::regex windows(R"(_WIN32|Q_OS_WIN)");
    std::map<std::string, std::set<std::string>> unit_includes;

    for (const Source& source : sources) {
        const std::string unit = unit_of(source.path);
        for (std::size_t i = 0; i < source.lines.size(); ++i) {
            const std::string& line = source.lines[i];
            std::smatch match;
            if (source.area != "file_organizer" && std::regex_search(line, angled)) {
                breach(source, i,
                       source.area == "cli" ? "the command line includes a Qt header"
                                            : "the engine includes a Qt header");
            }
            if (std::regex_search(line, windows) && line.find('#') != std::string::npos &&
                !in_platform(source)) {
                breach(source, i, "a Windows branch outside " + source.area + "/platform/");
            }
            if (!std::regex_search(line, match, quoted)) {
                continue;
            }
            const std::string name = match[1];
            // Quoted includes look beside the file first, then in the include folders.
            std::vector<fs::path> candidates = {source.path.parent_path() / name,
                                                fs::path(source.area) / name};
            if (source.area != "file_organizer_engine") {
                candidates.push_back(fs::path("file_organizer_engine") / name);
            }
            fs::path found;
            for (const fs::path& candidate : candidates) {
                if (fs::exists(root / candidate)) {
                    found = candidate.lexically_normal();
                    break;
                }
            }
            if (found.empty()) {
                continue; // a generated file or a system header
            }
            const std::string target = found.generic_string();
            if (source.area == "file_organizer" &&
                target.starts_with("file_organizer_engine/platform/") &&
                OFFERED_PLATFORM.count(name) == 0) {
                breach(source, i, "the application includes the engine's " + name);
            }
            if (source.area == "cli" && target.starts_with("file_organizer_engine/platform/")) {
                breach(source, i, "the command line includes the engine's " + name);
            }
            if (target == "file_organizer/organizer_window.h" &&
                source.path.filename() != "main.cpp" &&
                unit_of(source.path) != "file_organizer/organizer_window") {
                breach(source, i, "a component includes the window");
            }
            const std::string included = unit_of(found);
            if (included != unit) {
                unit_includes[unit].insert(included);
            }
        }
    }

    // Circles among units, each reported once from its smallest member.
    std::set<std::string> reported;
    for (const auto& [start, _] : unit_includes) {
        std::map<std::string, std::string> came_from;
        std::vector<std::string> queue = {start};
        for (std::size_t next = 0; next < queue.size(); ++next) {
            const std::string current = queue[next];
            const auto edges = unit_includes.find(current);
            if (edges == unit_includes.end()) {
                continue;
            }
            for (const std::string& target : edges->second) {
                if (target == start) {
                    std::vector<std::string> circle = {start};
                    for (std::string at = current; at != start; at = came_from[at]) {
                        circle.insert(circle.begin() + 1, at);
                    }
                    if (*std::min_element(circle.begin(), circle.end()) == start &&
                        reported.insert(start).second) {
                        std::string text = "include circle:";
                        for (const std::string& member : circle) {
                            text += " " + member + " ->";
                        }
                        breaches.push_back(text + " " + start);
                    }
                } else if (target != start && !came_from.count(target)) {
                    came_from[target] = current;
                    queue.push_back(target);
                }
            }
        }
    }

    for (const std::string& text : breaches) {
        std::cout << text << "\n";
    }
    return breaches.empty() ? 0 : 1;
}
