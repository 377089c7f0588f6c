#include "platform/trash.h"

#include "clock.h"
#include "errors.h"
#include "platform/durable_file.h"
#include "platform/file_operation.h"
#include "platform/file_system.h"
#include "platform/posix_io.h"
#include "platform/shell_target.h"
#include "platform/system.h"
#include "recycle_rules.h"

#include <string>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <utility>
#include <vector>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#ifdef __linux__
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>
#endif

namespace file_organizer_engine::platform {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

// The shell's own flags: no progress window, no questions, no error dialog, undoable.
constexpr FILEOP_FLAGS RECYCLE_FLAGS =
    static_cast<FILEOP_FLAGS>(FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI);
static_assert(RECYCLE_FLAGS == 0x0454);

// The root of the volume that holds the path ("C:\", or a mounted folder), empty when unknown.
std::wstring volume_root(const fs::path& path) {
    const std::wstring full = win32_path(path);
    std::wstring root(std::max<std::size_t>(full.size() + 2, MAX_PATH + 1), L'\0');
    if (!GetVolumePathNameW(full.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
        return {};
    }
    root.resize(std::wcslen(root.c_str()));
    return without_win32_prefix(root);
}

// Network shares and removable drives have no Recycle Bin: the shell would delete their
// files for good, silently under our flags. A drive the shell cannot query is treated alike.
bool root_has_recycle_bin(const std::wstring& root) {
    if (root.empty() || GetDriveTypeW(root.c_str()) != DRIVE_FIXED) {
        return false;
    }
    SHQUERYRBINFO info{};
    info.cbSize = sizeof info;
    return SHQueryRecycleBinW(root.c_str(), &info) == S_OK;
}

// Explorer's Recycle Bin settings of the user: the defaults in this key, and under
// Volume\{GUID} one key per volume whose values win over them.
constexpr std::wstring_view BIN_SETTINGS =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\BitBucket";
// "Do not move deleted files to the Recycle Bin" and "Maximum allowed Recycle Bin size".
constexpr const wchar_t* EXPLORER_POLICIES =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";

// A number of the registry, nothing when it is not set. One that is set but cannot be read
// as a number counts as `unsafe`, so that no setting we cannot read lets a file go for good.
std::optional<DWORD> registry_number(HKEY root, const wchar_t* key, const wchar_t* name,
                                     DWORD unsafe) {
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS status = RegGetValueW(root, key, name, RRF_RT_DWORD, nullptr, &value, &size);
    if (status == ERROR_SUCCESS) {
        return value;
    }
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) {
        return std::nullopt;
    }
    return unsafe;
}

// The key of the volume's own settings, empty when the system gives the volume no name.
std::wstring volume_settings_key(const std::wstring& root) {
    wchar_t name[MAX_PATH] = {}; // "\\?\Volume{GUID}\"
    if (!GetVolumeNameForVolumeMountPointW(root.c_str(), name, MAX_PATH)) {
        return {};
    }
    const std::wstring_view text(name);
    const std::size_t open = text.find(L'{');
    const std::size_t close = text.find(L'}', open);
    if (open == std::wstring_view::npos || close == std::wstring_view::npos) {
        return {};
    }
    return std::wstring(BIN_SETTINGS) + L"\\Volume\\" +
           std::wstring(text.substr(open, close - open + 1));
}

// What the shell does with the files of one volume.
struct VolumeBin {
    bool recycles = false;                   // into a bin that keeps them
    std::uint64_t capacity = 0;              // bytes; a file of this size or more is left out
    std::string_view reason = NO_BIN_REASON; // why not, when it does not
};

// The shell deletes for good, silently under our flags, where there is no Recycle Bin, where
// the user turned it off ("Don't move files to the Recycle Bin", or the policy that says so),
// and a file larger than the bin. Such files are never handed to it.
VolumeBin volume_bin(const std::wstring& root) {
    VolumeBin bin;
    if (!root_has_recycle_bin(root)) {
        return bin;
    }
    // A drive letter without a volume name (a substituted folder) has no settings of its
    // own: the defaults may not be those of the bin its files would reach.
    const std::wstring volume_key = volume_settings_key(root);
    if (volume_key.empty()) {
        return bin;
    }
    const std::wstring defaults_key(BIN_SETTINGS);
    const auto setting = [&](const wchar_t* name, DWORD unsafe) {
        const std::optional<DWORD> value =
            registry_number(HKEY_CURRENT_USER, volume_key.c_str(), name, unsafe);
        return value ? value
                     : registry_number(HKEY_CURRENT_USER, defaults_key.c_str(), name, unsafe);
    };
    bool turned_off = setting(L"NukeOnDelete", 1).value_or(0) != 0;
    // A policy of the machine or of the user, whichever leaves the smaller bin.
    std::optional<DWORD> size_percent;
    for (const HKEY policies : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        turned_off =
            turned_off ||
            registry_number(policies, EXPLORER_POLICIES, L"NoRecycleFiles", 1).value_or(0) != 0;
        if (const auto percent =
                registry_number(policies, EXPLORER_POLICIES, L"RecycleBinSize", 0)) {
            size_percent = std::min(size_percent.value_or(*percent), *percent);
        }
    }
    if (turned_off) {
        bin.reason = BIN_OFF_REASON;
        return bin;
    }
    ULARGE_INTEGER volume_size{};
    const bool sized = GetDiskFreeSpaceExW(root.c_str(), nullptr, &volume_size, nullptr) != 0;
    if (const std::optional<DWORD> megabytes = setting(L"MaxCapacity", 0)) {
        bin.capacity = static_cast<std::uint64_t>(*megabytes) << 20;
    } else if (sized) {
        // Never set: a twentieth of the volume, which is no more than Windows gives a new bin.
        bin.capacity = volume_size.QuadPart / 20;
    } else {
        bin.reason = BIN_OFF_REASON;
        return bin;
    }
    if (size_percent) {
        bin.capacity =
            sized ? std::min(bin.capacity, volume_size.QuadPart / 100 * *size_percent) : 0;
    }
    bin.recycles = true;
    bin.reason = {};
    return bin;
}

// The size of the file itself (of a link, the link's; of a folder, which goes only while
// empty, 0), nothing when it cannot be looked at.
std::optional<std::uint64_t> entry_size(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(win32_path(path).c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return 0;
    }
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Nothing in the folder but folders going before it in the same batch, which are gone by
// its turn; through IFileOperation the sink looks once more as the shell comes to it.
bool empty_but_for(const fs::path& folder, const std::vector<fs::path>& before) {
    try {
        Directory listing(folder);
        Directory::Entry entry;
        while (listing.next(entry)) {
            const fs::path inner = folder / entry.name;
            if (std::none_of(before.begin(), before.end(), [&inner](const fs::path& earlier) {
                    return same_path_text(earlier, inner);
                })) {
                return false;
            }
        }
        return true;
    } catch (const IoError&) {
        return false;
    }
}

} // namespace

PathEntry path_entry(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(win32_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathEntry::none
                                                                              : PathEntry::unknown;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return PathEntry::folder;
    }
    // A file link: DeleteFileW and the shell act on the link itself.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? PathEntry::link : PathEntry::file;
}

namespace {

// FileDispositionInfoEx and its flags, which MinGW declares only for later targets.
constexpr auto DISPOSITION_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct DispositionInfoEx {
    DWORD flags;
};
constexpr DWORD DISPOSITION_DELETE = 0x1;
constexpr DWORD DISPOSITION_POSIX_SEMANTICS = 0x2;
constexpr DWORD DISPOSITION_IGNORE_READONLY = 0x10;

// The name goes at once, whoever else holds the file open with delete sharing, and a
// read-only file goes too: the user asked for its deletion. Needs Windows 10 1809 and NTFS.
bool remove_by_disposition(const std::wstring& name, DWORD& error) {
    const HANDLE file =
        CreateFileW(name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    DispositionInfoEx disposition{DISPOSITION_DELETE | DISPOSITION_POSIX_SEMANTICS |
                                  DISPOSITION_IGNORE_READONLY};
    const bool set = SetFileInformationByHandle(file, DISPOSITION_INFO_EX, &disposition,
                                                sizeof disposition) != 0;
    error = set ? ERROR_SUCCESS : GetLastError();
    CloseHandle(file);
    return set;
}

// Systems or file systems that know no such disposition answer with one of these.
bool disposition_unsupported(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED ||
           error == ERROR_ACCESS_DENIED;
}

} // namespace

bool remove_entry(const std::filesystem::path& path) {
    const std::wstring name = win32_path(path);
    DWORD error = ERROR_SUCCESS;
    if (remove_by_disposition(name, error)) {
        return true;
    }
    if (!disposition_unsupported(error)) {
        SetLastError(error);
        return false;
    }
    // Without it: the read-only attribute cleared for the deletion, and put back when the
    // file stays.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    const bool read_only =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only) {
        const DWORD cleared = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (!SetFileAttributesW(name.c_str(), cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL)) {
            return false;
        }
    }
    if (DeleteFileW(name.c_str())) {
        return true;
    }
    error = GetLastError();
    if (read_only) {
        SetFileAttributesW(name.c_str(), attributes);
    }
    SetLastError(error);
    return false;
}

bool volume_has_recycle_bin(const std::filesystem::path& path) {
    return root_has_recycle_bin(volume_root(path));
}

namespace {

// A file the shell is given: its place in the batch, its name for the shell, its volume.
struct Candidate {
    std::size_t index = 0;
    const fs::path* path = nullptr;
    std::wstring shell;
    std::wstring root;
    std::uint64_t size = 0;
};

// What the bin of a volume holds, nothing when the shell cannot say.
std::optional<SHQUERYRBINFO> bin_contents(const std::wstring& root) {
    SHQUERYRBINFO info{};
    info.cbSize = sizeof info;
    if (SHQueryRecycleBinW(root.c_str(), &info) != S_OK) {
        return std::nullopt;
    }
    return info;
}

std::uint64_t unsigned_count(__int64 value) {
    return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

// Where the system offers no IFileOperation: one SHFileOperationW call, which says nothing
// of each file.
void recycle_with_shell_call(const std::vector<Candidate>& candidates,
                             const std::map<std::wstring, VolumeBin>& bins,
                             std::vector<TrashOutcome>& outcomes) {
    // Per volume, in input order, what fits into the bin's free room; and what its bin
    // holds beforehand, so that afterwards a file gone without a new item in the bin shows.
    std::map<std::wstring, std::vector<const Candidate*>> by_root;
    for (const Candidate& candidate : candidates) {
        by_root[candidate.root].push_back(&candidate);
    }
    std::map<std::wstring, std::uint64_t> items_before;
    std::vector<const Candidate*> handed;
    std::wstring list;
    for (const auto& [root, members] : by_root) {
        const std::optional<SHQUERYRBINFO> held = bin_contents(root);
        if (!held) {
            for (const Candidate* member : members) {
                outcomes[member->index].reason = std::string(NO_BIN_REASON);
            }
            continue;
        }
        items_before[root] = unsigned_count(held->i64NumItems);
        std::vector<std::uint64_t> sizes;
        sizes.reserve(members.size());
        for (const Candidate* member : members) {
            sizes.push_back(member->size);
        }
        const std::size_t fit = fitting_count(
            sizes, bin_free_room(bins.at(root).capacity, unsigned_count(held->i64Size)));
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i >= fit) {
                outcomes[members[i]->index].reason = std::string(NO_ROOM_REASON);
                continue;
            }
            handed.push_back(members[i]);
            list += members[i]->shell;
            list.push_back(L'\0');
        }
    }
    if (list.empty()) {
        return;
    }
    list.push_back(L'\0');

    SHFILEOPSTRUCTW operation{};
    operation.hwnd = nullptr;
    operation.wFunc = FO_DELETE;
    operation.pFrom = list.c_str();
    operation.pTo = nullptr;
    operation.fFlags = RECYCLE_FLAGS;
    operation.fAnyOperationsAborted = FALSE;
    operation.hNameMappings = nullptr;
    operation.lpszProgressTitle = nullptr;
    const int result = SHFileOperationW(&operation);
    if (result != 0) {
        throw IoError("Windows Recycle Bin operation failed with code " + std::to_string(result) +
                      ".");
    }
    // A volume's files count as recycled only when its bin gained an item for each of them
    // that went.
    std::map<std::wstring, std::vector<std::size_t>> gone;
    for (const Candidate* candidate : handed) {
        if (path_entry(*candidate->path) == PathEntry::none) {
            gone[candidate->root].push_back(candidate->index);
        }
    }
    for (const auto& [root, indexes] : gone) {
        const std::optional<SHQUERYRBINFO> after = bin_contents(root);
        const std::uint64_t items_after = after ? unsigned_count(after->i64NumItems) : 0;
        if (items_after >= items_before[root] + indexes.size()) {
            for (const std::size_t index : indexes) {
                outcomes[index].kind = TrashOutcome::Kind::recycled;
            }
        }
    }
}

} // namespace

std::vector<TrashOutcome> move_to_trash(const std::vector<std::filesystem::path>& paths) {
    std::vector<TrashOutcome> outcomes(paths.size());
    std::map<std::wstring, VolumeBin> bins;
    // A name given twice would make the shell fail the batch on the second one: it goes
    // once, and its other places share its outcome.
    std::map<std::wstring, std::size_t> listed;
    std::vector<std::pair<std::size_t, std::size_t>> repeats;
    std::vector<Candidate> candidates;
    std::vector<fs::path> folders;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const fs::path& path = paths[i];
        const std::wstring root = volume_root(path);
        auto bin = bins.find(root);
        if (bin == bins.end()) {
            bin = bins.emplace(root, volume_bin(root)).first;
        }
        if (!bin->second.recycles) {
            outcomes[i].reason = std::string(bin->second.reason);
            continue;
        }
        // The shell would take a folder with everything in it.
        const bool folder = path_entry(path) == PathEntry::folder;
        if (folder && !empty_but_for(path, folders)) {
            outcomes[i].reason = std::string(FOLDER_NOT_EMPTY_REASON);
            continue;
        }
        const std::optional<std::uint64_t> size = entry_size(path);
        if (!size) {
            continue;
        }
        if (*size >= bin->second.capacity) {
            outcomes[i].reason = std::string(TOO_LARGE_REASON);
            continue;
        }
        // The shell takes neither the long form nor a name that Win32 would cut: without a
        // form it reads unchanged, the file stays.
        std::optional<std::wstring> shell = shell_path(path);
        if (!shell) {
            outcomes[i].reason = std::string(NO_SHELL_NAME_REASON);
            continue;
        }
        if (const auto [first, added] = listed.emplace(*shell, i); !added) {
            repeats.emplace_back(i, first->second);
            continue;
        }
        candidates.push_back({i, &path, std::move(*shell), root, *size});
        if (folder) {
            folders.push_back(path);
        }
    }

    if (!candidates.empty()) {
        std::vector<std::wstring> names;
        names.reserve(candidates.size());
        for (const Candidate& candidate : candidates) {
            names.push_back(candidate.shell);
        }
        if (const auto items = recycle_through_file_operation(names)) {
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                TrashOutcome& outcome = outcomes[candidates[i].index];
                outcome.reason = (*items)[i].reason;
                if ((*items)[i].state == ShellItemState::recycled) {
                    outcome.kind = TrashOutcome::Kind::recycled;
                }
            }
        } else {
            recycle_with_shell_call(candidates, bins, outcomes);
        }
    }

    // Whatever the shell said, the file's place has the last word: still there, it stays;
    // gone without being seen to reach the bin, it was deleted.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        TrashOutcome& outcome = outcomes[i];
        if (path_entry(paths[i]) == PathEntry::none) {
            if (outcome.kind != TrashOutcome::Kind::recycled) {
                outcome.kind = TrashOutcome::Kind::deleted;
            }
            outcome.reason.clear();
        } else {
            outcome.kind = TrashOutcome::Kind::in_place;
        }
    }
    for (const auto& [repeat, first] : repeats) {
        outcomes[repeat] = outcomes[first];
    }
    return outcomes;
}

#else

PathEntry path_entry(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? PathEntry::none : PathEntry::unknown;
    }
    if (S_ISLNK(info.st_mode)) {
        return PathEntry::link;
    }
    if (S_ISREG(info.st_mode)) {
        return PathEntry::file;
    }
    return S_ISDIR(info.st_mode) ? PathEntry::folder : PathEntry::other;
}

bool remove_entry(const std::filesystem::path& path) {
    // unlink never follows a link and never removes a folder.
    return ::unlink(path.c_str()) == 0;
}

#endif

#ifdef __linux__

namespace {

constexpr std::string_view INFO_SUFFIX = ".trashinfo";
// The longest entry name whose info file name still fits a file name (255 bytes).
constexpr std::size_t NAME_LIMIT = 255 - INFO_SUFFIX.size();
constexpr unsigned MAX_NAME_TRIES = 10000;

// Path= as a URL path: every byte but unreserved ASCII and '/' as %XX.
std::string percent_encoded(std::string_view bytes) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' ||
                           byte == '.' || byte == '~' || byte == '/';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 0xF]);
        }
    }
    return out;
}

// Local time, as the trash layout wants it: YYYY-MM-DDThh:mm:ss.
std::string deletion_date() {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(current_time());
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) {
        ::gmtime_r(&seconds, &local);
    }
    char buffer[64];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
    return std::string(buffer, length);
}

// The name in files/ (and, with ".trashinfo", in info/) for the n-th try: "photo.jpg",
// "photo.2.jpg", ... cut in its stem, at a UTF-8 character boundary, so that the info file
// name fits.
std::string entry_name(const std::string& base, unsigned n) {
    const std::string number = n > 1 ? "." + std::to_string(n) : std::string();
    std::string stem = base;
    std::string suffix = number;
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0 && base.size() - dot < NAME_LIMIT / 2) {
        stem = base.substr(0, dot);
        suffix = number + base.substr(dot);
    }
    const std::size_t room = NAME_LIMIT - suffix.size();
    if (stem.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        stem.resize(cut);
    }
    return stem + suffix;
}

bool flush_folder(const fs::path& folder) {
    try {
        sync_directory(folder);
        return true;
    } catch (const IoError&) {
        return false;
    }
}

// A trash folder of a top folder: ours alone (created 0700 when missing), a real folder and
// not a link, so that no one else can read or redirect what we put there.
bool ensure_own_folder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        if (!flush_folder(folder.parent_path())) {
            return false;
        }
    } else if (errno != EEXIST) {
        return false;
    }
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid();
}

// The home trash with all missing parents (private), each new entry flushed.
bool ensure_home_trash(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path level = folder; level.has_relative_path(); level = level.parent_path()) {
        struct stat info {};
        if (::stat(level.c_str(), &info) == 0) {
            break;
        }
        missing.push_back(level);
    }
    try {
        create_private_directories(folder);
        for (const fs::path& level : missing) {
            sync_directory(level.parent_path());
        }
    } catch (const IoError&) {
        return false;
    }
    return true;
}

bool prepare(const TrashFolder& trash) {
    const bool base = trash.kind == TrashFolder::Kind::home ? ensure_home_trash(trash.folder)
                                                            : ensure_own_folder(trash.folder);
    return base && ensure_own_folder(trash.folder / "files") &&
           ensure_own_folder(trash.folder / "info");
}

enum class Reservation { reserved, name_taken, failed };

// Claims a name with its info file: created exclusively, written and flushed with its
// folder. An entry already in files/ under that name (left by another tool) holds it too.
Reservation reserve(const fs::path& info, const fs::path& target, std::string_view content) {
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return errno == EEXIST ? Reservation::name_taken : Reservation::failed;
    }
    struct stat existing {};
    Reservation outcome = Reservation::reserved;
    if (::lstat(target.c_str(), &existing) == 0) {
        outcome = Reservation::name_taken;
    } else if (errno != ENOENT || write_all(fd, content.data(), content.size()) != 0 ||
               sync_descriptor(fd) != 0) {
        // The name cannot be looked at, or the info file cannot be written whole.
        outcome = Reservation::failed;
    }
    if (::close(fd) != 0 && outcome == Reservation::reserved) {
        outcome = Reservation::failed;
    }
    if (outcome == Reservation::reserved && !flush_folder(info.parent_path())) {
        outcome = Reservation::failed;
    }
    if (outcome != Reservation::reserved) {
        ::unlink(info.c_str());
    }
    return outcome;
}

enum class Move { moved, name_taken, other_device, failed };

Move move_outcome(int error) {
    if (error == EEXIST) {
        return Move::name_taken;
    }
    return error == EXDEV ? Move::other_device : Move::failed;
}

// A rename that never replaces what stands at the target and never copies.
Move move_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return Move::moved;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return move_outcome(errno);
    }
    // No no-replace rename on this file system: a second name, then the first one dropped.
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) == 0) {
            return Move::moved;
        }
        // The entry is still in its place: its second name goes again.
        ::unlink(to.c_str());
        return Move::failed;
    }
    if (errno != EPERM && errno != ENOTSUP) {
        return move_outcome(errno);
    }
    // No hard links either (FAT): our info file holds the name, so a plain rename is safe
    // unless some other program put an entry there without one.
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0 || errno != ENOENT) {
        return Move::name_taken;
    }
    return ::rename(from.c_str(), to.c_str()) == 0 ? Move::moved : move_outcome(errno);
}

enum class Attempt { moved, next_folder, give_up };

Attempt try_folder(const fs::path& path, const TrashFolder& trash, const std::string& date) {
    const Attempt unusable =
        trash.kind == TrashFolder::Kind::home ? Attempt::give_up : Attempt::next_folder;
    std::string original = path.native();
    if (!trash.top.empty()) {
        const fs::path relative = path.lexically_relative(trash.top);
        if (relative.empty() || *relative.begin() == "..") {
            return Attempt::next_folder;
        }
        original = relative.native();
    }
    if (!prepare(trash)) {
        return unusable;
    }
    const std::string content =
        "[Trash Info]\nPath=" + percent_encoded(original) + "\nDeletionDate=" + date + "\n";
    const fs::path info_folder = trash.folder / "info";
    const fs::path files_folder = trash.folder / "files";
    const std::string base = path.filename().native();
    for (unsigned n = 1; n <= MAX_NAME_TRIES; ++n) {
        const std::string name = entry_name(base, n);
        const fs::path info = info_folder / (name + std::string(INFO_SUFFIX));
        const fs::path target = files_folder / name;
        const Reservation reservation = reserve(info, target, content);
        if (reservation == Reservation::name_taken) {
            continue;
        }
        if (reservation == Reservation::failed) {
            return unusable;
        }
        const Move move = move_no_replace(path, target);
        if (move == Move::moved) {
            // The entry has moved; a flush that fails does not move it back.
            flush_folder(files_folder);
            flush_folder(path.parent_path());
            return Attempt::moved;
        }
        ::unlink(info.c_str());
        flush_folder(info_folder);
        if (move == Move::other_device) {
            return Attempt::next_folder;
        }
        if (move == Move::failed) {
            return Attempt::give_up;
        }
    }
    return unusable;
}

// The device of the folder, or of its nearest existing parent when it is yet to be made.
std::optional<std::uint64_t> device_of(fs::path folder) {
    for (;;) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0) {
            return static_cast<std::uint64_t>(info.st_dev);
        }
        if (!folder.has_relative_path()) {
            return std::nullopt;
        }
        folder = folder.parent_path();
    }
}

// The top folder of the mount that holds `folder` (absolute, free of links).
fs::path mount_top(const fs::path& folder) {
    fs::path current = folder;
    while (current.has_relative_path()) {
        struct statx info {};
        if (::statx(AT_FDCWD, current.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &info) == 0 &&
            (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
            if ((info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
                return current;
            }
        } else {
            // Without the mount-root attribute: the top is where the device changes.
            struct stat here {};
            struct stat above {};
            if (::stat(current.c_str(), &here) == 0 &&
                ::stat(current.parent_path().c_str(), &above) == 0 && here.st_dev != above.st_dev) {
                return current;
            }
        }
        current = current.parent_path();
    }
    return current;
}

} // namespace

std::filesystem::path home_trash_folder() {
    if (auto value = environment_variable("XDG_DATA_HOME");
        value && !value->empty() && value->is_absolute()) {
        return (*value / "Trash").lexically_normal();
    }
    try {
        const fs::path home = home_folder();
        return home.is_absolute() ? (home / ".local" / "share" / "Trash").lexically_normal()
                                  : fs::path();
    } catch (const IoError&) {
        return {};
    }
}

std::vector<TrashFolder> trash_folders_for(std::uint64_t device, const std::filesystem::path& top,
                                           const std::filesystem::path& home_trash,
                                           std::optional<std::uint64_t> home_device) {
    std::vector<TrashFolder> folders;
    if (!home_trash.empty() && home_device == device) {
        folders.push_back({home_trash, {}, TrashFolder::Kind::home});
    }
    const std::string uid = std::to_string(::geteuid());
    const fs::path shared = top / ".Trash";
    struct stat info {};
    // lstat: a link named .Trash is refused like any folder without the sticky bit.
    if (::lstat(shared.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
        (info.st_mode & S_ISVTX) != 0) {
        folders.push_back({shared / uid, top, TrashFolder::Kind::shared_top});
    }
    folders.push_back({top / (".Trash-" + uid), top, TrashFolder::Kind::private_top});
    return folders;
}

bool trash_entry(const std::filesystem::path& path, const std::vector<TrashFolder>& folders) {
    const std::string date = deletion_date();
    for (const TrashFolder& trash : folders) {
        const Attempt attempt = try_folder(path, trash, date);
        if (attempt != Attempt::next_folder) {
            return attempt == Attempt::moved;
        }
    }
    return false;
}

std::vector<TrashOutcome> move_to_trash(const std::vector<std::filesystem::path>& paths) {
    const fs::path home_trash = home_trash_folder();
    const std::optional<std::uint64_t> home_device =
        home_trash.empty() ? std::nullopt : device_of(home_trash);
    std::vector<TrashOutcome> outcomes(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const fs::path& path = paths[i];
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            continue;
        }
        // A folder goes only while it is empty, looked at just before its move: a folder
        // before it in the batch may have failed to go.
        if (S_ISDIR(info.st_mode) && !folder_is_empty(path)) {
            outcomes[i].reason = std::string(FOLDER_NOT_EMPTY_REASON);
            continue;
        }
        // The folder without links, so that the mount's top and Path= name where it really is.
        std::error_code error;
        const fs::path folder = fs::canonical(path.parent_path(), error);
        if (error) {
            continue;
        }
        // The move either happens or not: nothing here deletes for good.
        if (trash_entry(folder / path.filename(),
                        trash_folders_for(static_cast<std::uint64_t>(info.st_dev),
                                          mount_top(folder), home_trash, home_device))) {
            outcomes[i].kind = TrashOutcome::Kind::recycled;
        }
    }
    return outcomes;
}

#elif !defined(_WIN32)

std::vector<TrashOutcome> move_to_trash(const std::vector<std::filesystem::path>&) {
    throw IoError("Recycle Bin deletion is currently supported only on Windows.");
}

#endif

} // namespace file_organizer_engine::platform
