#pragma once

#include <string>
#include <vector>

namespace file_organizer_cli {

// The program's arguments after its name, as UTF-8. On Windows the C runtime's argv is in
// the ANSI code page, which cannot carry every file name, so they are read again as UTF-16.
std::vector<std::string> utf8_arguments(int argc, char** argv);

} // namespace file_organizer_cli
