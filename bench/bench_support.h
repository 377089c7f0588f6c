#pragma once

#include "categories.h"

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Small helpers shared by the benchmark programs (Linux only: they read /proc and run
// peer tools through the shell).
namespace bench {

// The extensions every benchmark scans for, without their dots.
inline const std::vector<std::string> WANTED_EXTENSIONS = {"jpg", "jpeg", "png", "heic",
                                                           "mp4", "mov",  "pdf"};

file_organizer_engine::ExtensionSet wanted_extension_set();

// Seconds taken by one call of `run`.
template <typename Run>
double time_once(Run&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One untimed call to warm caches, then the best of `runs` timed calls.
template <typename Run>
double warm_best_of(int runs, Run&& run) {
    run();
    double best = time_once(run);
    for (int i = 1; i < runs; ++i) {
        best = std::min(best, time_once(run));
    }
    return best;
}

// `text` in single quotes for /bin/sh.
std::string shell_quote(std::string_view text);

// Runs a shell command and returns what it wrote to stdout; throws when it fails.
std::string run_command(const std::string& command);

// The cores this process may run on (its affinity mask, so that taskset is honoured).
unsigned available_cores();

// The process's resident memory in bytes (from /proc/self/statm).
std::size_t resident_bytes();

// The bytes malloc has handed out and not had back, all arenas and mappings together. Freed
// memory that malloc keeps for reuse counts in resident memory but not here.
std::size_t heap_in_use();

// What a program accepts on its command line; the usage is printed with every error.
class Syntax {
public:
    explicit Syntax(std::string usage)
        : m_usage(std::move(usage)) {}

    // `required` positionals must be given, `optional` more may follow them.
    Syntax& positionals(std::size_t required, std::size_t optional = 0) {
        m_required = required;
        m_optional = optional;
        return *this;
    }
    // Flags followed by a value ("--runs 3").
    Syntax& options(std::initializer_list<std::string> flags) {
        m_options.insert(flags);
        return *this;
    }
    // Flags on their own ("--keep").
    Syntax& switches(std::initializer_list<std::string> flags) {
        m_switches.insert(flags);
        return *this;
    }

private:
    friend class Arguments;
    std::string m_usage;
    std::size_t m_required = 0;
    std::size_t m_optional = 0;
    std::set<std::string> m_options;
    std::set<std::string> m_switches;
};

// A command line read once: positionals in order and "--flag value" options, the last one
// winning when a flag is repeated. An unknown flag, a missing value, a wrong number of
// positionals or a value that does not parse throws std::runtime_error with the usage.
class Arguments {
public:
    Arguments(int argc, char** argv, Syntax syntax);

    // Throws unless the positional was given (the required ones always are).
    const std::string& positional(std::size_t index) const;
    int positional_integer(std::size_t index, int fallback, int minimum = INT_MIN) const;

    // Whether an option or a switch was given.
    bool has(const std::string& flag) const;
    std::string text(const std::string& flag, const std::string& fallback) const;
    int integer(const std::string& flag, int fallback, int minimum = INT_MIN) const;
    std::uint64_t uint64(const std::string& flag, std::uint64_t fallback) const;
    std::size_t size(const std::string& flag, std::size_t fallback) const;
    double number(const std::string& flag, double fallback) const;

    // `why`, then the usage.
    std::runtime_error error(const std::string& why) const;

private:
    const std::string* value(const std::string& flag) const;
    int to_integer(const std::string& what, const std::string& text, int minimum) const;

    Syntax m_syntax;
    std::vector<std::string> m_positionals;
    std::map<std::string, std::string> m_options;
    std::set<std::string> m_switches;
};

// A small fast pseudo-random generator (xorshift64*), deterministic from its seed.
class Random {
public:
    explicit Random(std::uint64_t seed)
        : m_state(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}

    std::uint64_t next() {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return m_state * 0x2545F4914F6CDD1Dull;
    }

    // Uniform in [low, high].
    std::uint64_t between(std::uint64_t low, std::uint64_t high) {
        return low + next() % (high - low + 1);
    }

    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

private:
    std::uint64_t m_state;
};

} // namespace bench
