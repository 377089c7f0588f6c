/*
 * Gives the benchmark programs their command-line parsing, shell access and process measurements.
 * An Arguments object sorts the whole command line in its constructor, checking it against a
 * Syntax, so a bad flag or count fails before a getter runs. The getters then look up the stored
 * strings and convert them on request, which is when a malformed number is reported. The free
 * functions keep no state and read the process or the kernel afresh at each call.
 */
#include "bench_support.h"

#include <malloc.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace bench {

file_organizer_engine::ExtensionSet wanted_extension_set() {
    return file_organizer_engine::normalize_extensions(WANTED_EXTENSIONS);
}

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. Empty text gives '', which the shell
// still passes as an argument.
std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string run_command(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot start: " + command);
    }
    std::string output;
    char buffer[1 << 16];
    std::size_t got = 0;
    // Reads to end of file before pclose, so a command with much output cannot block on a full
    // pipe while this process waits for it to exit.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    // A command ended by a signal has no exit status, so WIFEXITED is tested before WEXITSTATUS.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
    return output;
}

namespace {

// The whole of `text` as a number of type T, or nothing.
template <typename T>
std::optional<T> parse_whole(const std::string& text) {
    T number{};
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, number);
    // from_chars stops at the first character that does not fit, so "3x" parses as 3 but leaves
    // stop short of end and is refused. Out-of-range numbers set failure, and leading spaces or a
    // plus sign are not accepted.
    if (failure != std::errc() || stop != end || text.empty()) {
        return std::nullopt;
    }
    return number;
}

} // namespace

// m_syntax is set before the loop because error() takes the usage from it.
Arguments::Arguments(int argc, char** argv, Syntax syntax)
    : m_syntax(std::move(syntax)) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Only a double dash marks a flag, so "-5" counts as a positional and can be a negative
        // number.
        if (!argument.starts_with("--")) {
            m_positionals.push_back(argument);
        } else if (m_syntax.m_switches.count(argument) > 0) {
            m_switches.insert(argument);
        } else if (m_syntax.m_options.count(argument) == 0) {
            throw error("unknown option " + argument);
        } else if (i + 1 >= argc) {
            throw error(argument + " needs a value");
        } else {
            // Takes the next argument as the value whatever it looks like, even if it starts with
            // "--", and steps past it so that it is not read as a positional.
            m_options[argument] = argv[++i];
        }
    }
    if (m_positionals.size() < m_syntax.m_required ||
        m_positionals.size() > m_syntax.m_required + m_syntax.m_optional) {
        throw error("wrong number of arguments");
    }
}

const std::string& Arguments::positional(std::size_t index) const {
    if (index >= m_positionals.size()) {
        throw error("missing argument " + std::to_string(index + 1));
    }
    return m_positionals[index];
}

// The fallback is returned as it is; only a number that was given is checked against minimum.
int Arguments::positional_integer(std::size_t index, int fallback, int minimum) const {
    if (index >= m_positionals.size()) {
        return fallback;
    }
    return to_integer("argument " + std::to_string(index + 1), m_positionals[index], minimum);
}

bool Arguments::has(const std::string& flag) const {
    return m_options.count(flag) > 0 || m_switches.count(flag) > 0;
}

std::string Arguments::text(const std::string& flag, const std::string& fallback) const {
    const std::string* given = value(flag);
    return given != nullptr ? *given : fallback;
}

int Arguments::integer(const std::string& flag, int fallback, int minimum) const {
    const std::string* given = value(flag);
    return given != nullptr ? to_integer(flag, *given, minimum) : fallback;
}

std::uint64_t Arguments::uint64(const std::string& flag, std::uint64_t fallback) const {
    const std::string* given = value(flag);
    if (given == nullptr) {
        return fallback;
    }
    const std::optional<std::uint64_t> number = parse_whole<std::uint64_t>(*given);
    if (!number) {
        throw error(flag + " takes a whole number from 0, not " + *given);
    }
    return *number;
}

std::size_t Arguments::size(const std::string& flag, std::size_t fallback) const {
    const std::string* given = value(flag);
    if (given == nullptr) {
        return fallback;
    }
    const std::optional<std::size_t> number = parse_whole<std::size_t>(*given);
    if (!number) {
        throw error(flag + " takes a whole number from 0, not " + *given);
    }
    return *number;
}

double Arguments::number(const std::string& flag, double fallback) const {
    const std::string* given = value(flag);
    if (given == nullptr) {
        return fallback;
    }
    const std::optional<double> number = parse_whole<double>(*given);
    if (!number) {
        throw error(flag + " takes a number, not " + *given);
    }
    return *number;
}

// Builds the exception without throwing it, so callers write throw error(...) and the compiler
// sees that the path ends there.
std::runtime_error Arguments::error(const std::string& why) const {
    return std::runtime_error(why + "\n" + m_syntax.m_usage);
}

// Returns null when a declared option was not given. Otherwise the pointer leads into m_options
// and is valid as long as this object. Switches are not in the option list, so asking for one here
// throws too; has() is the way to test them.
const std::string* Arguments::value(const std::string& flag) const {
    if (m_syntax.m_options.count(flag) == 0) {
        // A getter for a flag the syntax does not list is a mistake in the program.
        throw std::logic_error("undeclared option " + flag);
    }
    const auto found = m_options.find(flag);
    return found != m_options.end() ? &found->second : nullptr;
}

int Arguments::to_integer(const std::string& what, const std::string& text, int minimum) const {
    const std::optional<int> number = parse_whole<int>(text);
    if (!number) {
        throw error(what + " takes a whole number, not " + text);
    }
    if (*number < minimum) {
        throw error(what + " must be at least " + std::to_string(minimum));
    }
    return *number;
}

unsigned available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 means the calling thread.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t total_pages = 0;
    std::size_t resident_pages = 0;
    if (!(statm >> total_pages >> resident_pages)) {
        throw std::runtime_error("cannot read /proc/self/statm");
    }
    // statm counts in pages: 2560 resident pages of 4096 bytes give 10485760 bytes.
    return resident_pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t heap_in_use() {
    const struct mallinfo2 info = ::mallinfo2();
    // uordblks covers the arenas and hblkhd the blocks malloc mapped on their own, so large
    // allocations are missed unless both are added.
    return info.uordblks + info.hblkhd;
}

} // namespace bench
