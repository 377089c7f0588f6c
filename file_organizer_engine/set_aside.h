#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace file_organizer_engine {

// The record of a phase's set-aside names in its session folder, and the temporary name it is
// written through (which the next session removes when a kill left it).
inline constexpr const char* SET_ASIDE_RECORD_NAME = "set_aside.json";
inline constexpr const char* SET_ASIDE_RECORD_TEMPORARY_NAME = "set_aside.json.tmp";

// A removal candidate waits under a temporary name in its own folder while the plan run
// proves that no other name leads to it: "." + name + "." + 32 hex digits + ".set-aside".
// The pairs are written to the session folder's "set_aside.json" before any file moves, so
// a killed run's files are put back by the next run, never removed.
class SetAside {
public:
    using Pair = std::pair<std::filesystem::path, std::filesystem::path>; // original, aside

    explicit SetAside(const std::filesystem::path& session_dir);

    // A fresh temporary name beside `original`, within the longest name its folder takes.
    static std::filesystem::path aside_path(const std::filesystem::path& original);

    // Puts the pairs on the device before any of them moves. Raises IoError.
    void record(const std::vector<Pair>& pairs);

    // Forgets the pairs once every file is back at its name or gone; errors are ignored
    // (a left-over record finds nothing to put back).
    void clear() noexcept;

private:
    std::filesystem::path m_record;
};

// Whether a file name has the form of SetAside::aside_path.
bool is_set_aside_name(const std::filesystem::path::string_type& name);

struct RestoreOutcome {
    std::vector<std::string> restored; // the paths put back
    std::vector<std::string> problems; // one message per file left at its temporary name
};

// Puts back, under its own name, every file that a run no longer running left set aside, for
// every session folder under `sessions_root`. A file whose name another file took meanwhile
// stays where it is and is reported, and so does its record. Never raises.
RestoreOutcome restore_set_aside(const std::filesystem::path& sessions_root);

} // namespace file_organizer_engine
