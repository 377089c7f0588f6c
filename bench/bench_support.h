#pragma once

#include "categories.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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
