#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace file_organizer_engine::platform {

// What a create or a move found at the name it was given.
enum class NameOutcome { done, name_taken };

// A file's access and modification times in the platform's own form.
struct FileTimes {
#ifdef _WIN32
    std::uint64_t accessed = 0; // FILETIME ticks
    std::uint64_t modified = 0;
#else
    std::int64_t accessed_seconds = 0;
    std::int64_t accessed_nanoseconds = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
#endif
};

// Copies `source` into a new file `target`, which is created exclusively: content in large
// chunks, then the modification and access times (returned in `times`, as the source had
// them before the copy read it) and the permission bits (the read-only attribute on
// Windows). The copy is forced to the storage device and, on Linux, its pages are dropped
// from the cache, so that reading it back reads what the device holds.
// Returns name_taken, touching nothing, when anything already holds `target`. Every other
// failure raises IoError with the system's message after removing the partial `target`.
NameOutcome copy_to_new_file(const std::filesystem::path& source,
                             const std::filesystem::path& target, FileTimes& times);

// Sets a file's access and modification times again: reading a copy back to verify it
// may move its access time. Raises IoError with the system's message.
void set_file_times(const std::filesystem::path& path, const FileTimes& times);

// Renames `from` to `to` within one folder without ever replacing what holds `to`.
// Returns name_taken when a file, a link (also one to a folder) or anything else but a
// folder holds `to`; raises IoError with the system's message for a folder at `to` and for
// every other failure.
// On Linux a file system without a no-replace rename gets a link and an unlink instead.
NameOutcome move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file of ours after a failure; errors are ignored (there is nothing left to do).
// Returns whether it removed the file.
bool remove_file_quietly(const std::filesystem::path& path) noexcept;

// The longest file name a folder takes, in the units of the native path text (bytes on
// Linux, UTF-16 code units on Windows).
std::size_t max_name_length(const std::filesystem::path& folder);

// The longest start of `name` of at most `length` native units that does not split a
// character (a UTF-8 sequence on Linux, a surrogate pair on Windows).
std::filesystem::path::string_type truncate_name(const std::filesystem::path::string_type& name,
                                                 std::size_t length);

} // namespace file_organizer_engine::platform
