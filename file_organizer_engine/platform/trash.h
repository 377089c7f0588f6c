#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace file_organizer_engine::platform {

// What stands at a path. The last component is never followed: a link is a link, whatever
// it points at. On Windows a folder link or junction counts as a folder, so that no shell
// operation is ever asked to go through it.
enum class PathEntry { none, file, link, folder, other, unknown };

// `unknown` when the system cannot tell (for example access denied on a parent folder).
PathEntry path_entry(const std::filesystem::path& path);

// Removes a file, or a link itself, for good; on Windows a read-only one too, as the user
// asked. False when the system refuses, with its error left for last_error_message.
bool remove_entry(const std::filesystem::path& path);

// What became of one file handed to move_to_trash.
struct TrashOutcome {
    enum class Kind {
        recycled, // in the Recycle Bin (the trash)
        deleted,  // gone, but not into the bin: the system deleted it for good
        in_place, // still where it was
    };
    Kind kind = Kind::in_place;
    std::string reason; // in_place: why, when known
};

// Sends files (or links themselves) to the Recycle Bin on Windows, or to the trash of the
// freedesktop.org layout on Linux, and says of each, in input order, what became of it. What
// cannot be moved stays where it is. A folder goes too, but only while it holds nothing, looked at
// as late as the system lets us: right before its move on Linux; on Windows before the
// batch (where folders going before it in the batch do not count) and again when the shell
// comes to it through IFileOperation. Otherwise it stays with FOLDER_NOT_EMPTY_REASON. On Windows a
// file is handed to the shell only when it will land in the Recycle Bin: files of volumes without
// one (or without a volume name, as a substituted drive), of a bin that Explorer's settings (or a
// policy) turn off, and files as large as the bin or larger are left out, because the shell would
// delete them for good; so are files that the shell cannot be given a name for (see shell_path in
// system.h). Through IFileOperation the shell says of each item whether it lands in the bin, and
// one it would delete for good is refused; without IFileOperation the batch is also cut to the
// bin's free room, and a file gone without the bin growing by as many counts as deleted. Raises
// IoError when the shell reports failure, and on every other system ("Recycle Bin deletion is
// currently supported only on Windows.").
std::vector<TrashOutcome> move_to_trash(const std::vector<std::filesystem::path>& paths);

#ifdef _WIN32

// Whether the volume that holds `path` keeps a Recycle Bin: a fixed drive whose Recycle Bin
// the shell can query.
bool volume_has_recycle_bin(const std::filesystem::path& path);

#elif defined(__linux__)

// One trash folder (holding files/ and info/) of the freedesktop.org layout.
struct TrashFolder {
    enum class Kind { home, shared_top, private_top };
    std::filesystem::path folder;
    // The mount's top folder, to which Path= is relative; empty for the home trash, whose
    // Path= is absolute.
    std::filesystem::path top;
    Kind kind = Kind::home;

    bool operator==(const TrashFolder&) const = default;
};

// $XDG_DATA_HOME/Trash when that variable is an absolute path, else ~/.local/share/Trash;
// empty when there is no home folder.
std::filesystem::path home_trash_folder();

// The trash folders for an entry on `device` whose mount has the top folder `top`, in the
// order they are tried: the home trash when `home_device` is that device, then top/.Trash/$uid
// when top/.Trash is a sticky folder and not a link, then top/.Trash-$uid.
std::vector<TrashFolder> trash_folders_for(std::uint64_t device, const std::filesystem::path& top,
                                           const std::filesystem::path& home_trash,
                                           std::optional<std::uint64_t> home_device);

// Moves one entry (absolute, its folder free of links) into the first of `folders` that
// takes it: info file first, then a rename that never replaces and never copies. True when
// moved. A rename across devices goes on to the next folder, and so does a top folder's trash
// that cannot be set up; a home trash that cannot be set up ends the attempt, so that a file
// of the home device never lands in the trash at the root of its file system instead.
bool trash_entry(const std::filesystem::path& path, const std::vector<TrashFolder>& folders);

#endif

} // namespace file_organizer_engine::platform
