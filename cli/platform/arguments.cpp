#include "platform/arguments.h"

#include "paths.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include <filesystem>

namespace file_organizer_cli {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
#ifdef _WIN32
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count); wide != nullptr) {
        for (int i = 1; i < count; ++i) {
            arguments.push_back(
                file_organizer_engine::path_to_utf8(std::filesystem::path(wide[i])));
        }
        LocalFree(wide);
        return arguments;
    }
#endif
    // A POSIX argument is kept as its bytes, as a POSIX name is.
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return arguments;
}

} // namespace file_organizer_cli
