#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace file_organizer_engine::platform {

// What a directory listing tells of an entry without another system call.
enum class EntryKind { directory, regular, symlink, other, unknown };

struct FileStat {
    bool is_directory = false;
    bool is_regular = false;
    std::uint64_t size = 0;
    double modified = 0.0; // seconds since the epoch, with the fraction
    // The last change of content or metadata (POSIX st_ctim, Windows ChangeTime): unlike the
    // modification time no user call can set it back, so an edit that restores size and
    // modification time still shows here. 0 when the listing did not carry it.
    double changed = 0.0;
    // File identity: device and inode, or on Windows volume serial and file index.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // A cloud placeholder whose content is not on the device (Windows offline or recall
    // attributes): reading it would download it. Always false off Windows.
    bool online_only = false;
};

// Metadata following links. Raises IoError with the system's message.
FileStat stat_path(const std::filesystem::path& path);

// The same, or nothing when no file is there (a dangling link included); raises IoError
// with the system's message when the name cannot be looked at.
std::optional<FileStat> stat_if_present(const std::filesystem::path& path);

// Creates one folder (its parent must exist) with the system's default permissions; a folder
// already there, also through a link, is no error. Raises IoError "{path}: {message}".
void create_directory(const std::filesystem::path& folder);

// What the name itself holds, without following a link: `symlink` for a link (on Windows a
// symbolic link or a junction); on Windows a file with any other reparse point is `other`,
// so that `regular` always means a plain file. nullopt when nothing holds the name. Raises
// IoError with the system's message when the name cannot be looked at.
std::optional<EntryKind> kind_at(const std::filesystem::path& path);

// Whether the folder holds no entry at all, hidden ones included; false when it cannot be
// listed, so that a folder we cannot see into is never taken for empty.
bool folder_is_empty(const std::filesystem::path& folder);

// The last change (seconds since the epoch: POSIX st_ctim, Windows ChangeTime) of the plain
// file at the name, without following a link; nullopt when the name holds anything else or
// cannot be looked at.
std::optional<double> plain_file_changed(const std::filesystem::path& path);

// Whether the plain file at the name (not a link) has not changed for `min_age`, by its change
// time: a copy in the making carries its source's modification time. A change time ahead of
// the clock is not old; a `min_age` of zero or less takes any plain file.
bool plain_file_unchanged_for(const std::filesystem::path& path, std::chrono::seconds min_age);

// Whether the folder is the top of a volume. On Windows this is told from the text alone (dot
// parts already settled): the root of a drive or of a share. Elsewhere a mount point, where the
// device changes, or the file system's root; false when it cannot be looked at.
bool is_volume_top(const std::filesystem::path& folder);

// One open folder, listed entry by entry. The entries "." and ".." are skipped.
class Directory {
public:
    struct Entry {
        std::filesystem::path::string_type name; // exactly as listed
        EntryKind kind = EntryKind::unknown;
        // On Windows the listing carries the metadata of entries that are not links.
        std::optional<FileStat> stat;
    };

    // Raises IoError when the folder cannot be opened for listing.
    explicit Directory(const std::filesystem::path& folder);
    ~Directory();
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    // The next entry, or false at the end. Raises IoError when the listing fails part-way.
    bool next(Entry& entry);

    // Metadata of an entry of this folder, following links. Raises IoError.
    FileStat stat_entry(const Entry& entry) const;

    // What the entry itself is, without following a link (for an entry of unknown kind).
    EntryKind entry_kind(const Entry& entry) const;

private:
    std::filesystem::path m_folder;
#ifdef _WIN32
    void* m_handle = nullptr;
    struct Batch;
    Batch* m_batch = nullptr;
#else
    void* m_dir = nullptr;
#endif
};

// A file opened for reading bytes, closed by the destructor.
class InputFile {
public:
    // How the file will be read: `sequential` tells the system to read ahead further; `brief`
    // (a small file or one block) spares the call.
    enum class Reading { sequential, brief };

    // Raises IoError with the system's message.
    explicit InputFile(const std::filesystem::path& path, Reading reading = Reading::sequential);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Up to `size` bytes; 0 at the end of the file. Raises IoError.
    std::size_t read(void* buffer, std::size_t size);

    // The next read starts `offset` bytes from the beginning. Raises IoError.
    void seek(std::uint64_t offset);

private:
    std::filesystem::path m_path;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

// "{path}: {message}", the form of every file error the engine reports.
std::string path_error(const std::filesystem::path& path, const std::string& message);

// Whether two path texts name the same path by the platform's rules (letter case does not
// count on Windows).
bool same_path_text(const std::filesystem::path& a, const std::filesystem::path& b);

// The path with its last name as the folder stores it: on Windows a name found regardless of
// letter case ("A.jpg" for "a.jpg"); elsewhere the path itself. The path itself too when
// nothing holds the name or it cannot be looked at.
std::filesystem::path stored_name(const std::filesystem::path& path);

} // namespace file_organizer_engine::platform
