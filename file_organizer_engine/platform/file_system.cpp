/*
 * Gives the rest of the engine one set of file system calls, written once on Win32 and once on
 * POSIX: metadata, folder creation, folder listing, reading and questions about a path. A
 * Directory is read by calling next until it answers false, and stat_entry or entry_kind then
 * supply what the listing itself left open. Failures are raised as IoError with the path in front,
 * while a few probes answer false or nothing instead. The functions after the platform branches
 * build on either implementation.
 */
#include "platform/file_system.h"

#include "errors.h"
#include "platform/path_text.h"
#include "platform/system.h"

#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace file_organizer_engine::platform {

// Puts the path in front of the reason, as in "/data/a: Permission denied".
std::string path_error(const std::filesystem::path& path, const std::string& message) {
    return native_to_utf8(path) + ": " + message;
}

#ifdef _WIN32

namespace {

// Converts to seconds since 1970. For 116444736015000000 ticks the whole part is 11644473601 -
// 11644473600 = 1 and the rest is 5000000 ticks, or 500000000 ns, which gives 1.5.
double filetime_seconds(const FILETIME& time) {
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // 100 ns ticks since 1601; seconds and nanoseconds as the C runtime gives them.
    const auto seconds = static_cast<std::int64_t>(ticks / 10000000u) - 11644473600LL;
    // The remainder is never negative, so times before 1970 come out right as well: half a second
    // before it is -1 + 0.5 = -0.5.
    const auto nanoseconds = static_cast<std::int64_t>(ticks % 10000000u) * 100;
    return static_cast<double>(seconds) + static_cast<double>(nanoseconds) * 1e-9;
}

// Goes through the same conversion, so equal ticks give exactly equal doubles whichever structure
// they came in.
double filetime_seconds(const LARGE_INTEGER& time) {
    return filetime_seconds(
        FILETIME{static_cast<DWORD>(time.LowPart), static_cast<DWORD>(time.HighPart)});
}

// Counts symbolic links and junctions as links. The attribute has to be checked too, because
// without it the tag field of a listing record holds something else.
bool is_link_tag(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

// What a cloud provider sets on a placeholder whose content it fetches when read or opened.
bool is_online_only(DWORD attributes) {
    constexpr DWORD OFFLINE = 0x00001000;
    constexpr DWORD RECALL_ON_OPEN = 0x00040000;
    constexpr DWORD RECALL_ON_DATA_ACCESS = 0x00400000;
    return (attributes & (OFFLINE | RECALL_ON_OPEN | RECALL_ON_DATA_ACCESS)) != 0;
}

} // namespace

namespace {

// Metadata following links, or nothing with `error` set when the file cannot be opened.
std::optional<FileStat> try_stat(const std::filesystem::path& path, DWORD& error) {
    // Asks for attributes only and shares everything, so it does not get in the way of other users
    // of the file. FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened, and without
    // FILE_FLAG_OPEN_REPARSE_POINT a link leads to its target.
    HANDLE handle = CreateFileW(win32_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Handed back rather than raised, because stat_if_present treats some of these codes as an
        // ordinary answer.
        error = GetLastError();
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    const BOOL ok = GetFileInformationByHandle(handle, &info) &&
                    GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic);
    const DWORD type = GetFileType(handle);
    if (!ok) {
        const std::string message = last_error_message();
        CloseHandle(handle);
        throw IoError(path_error(path, message));
    }
    CloseHandle(handle);
    FileStat stat;
    stat.is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Pipes and devices can be opened by name too; the file type keeps them from passing as
    // regular files.
    stat.is_regular = !stat.is_directory && type == FILE_TYPE_DISK;
    stat.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stat.modified = filetime_seconds(info.ftLastWriteTime);
    stat.changed = filetime_seconds(basic.ChangeTime);
    stat.device = info.dwVolumeSerialNumber;
    // Together with the volume serial this identifies the file; Directory::next fills the same two
    // fields from its records.
    stat.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stat.online_only = !stat.is_directory && is_online_only(info.dwFileAttributes);
    return stat;
}

} // namespace

FileStat stat_path(const std::filesystem::path& path) {
    DWORD error = ERROR_SUCCESS;
    if (std::optional<FileStat> stat = try_stat(path, error)) {
        return *stat;
    }
    // last_error_message takes no code, so the one try_stat kept is made the thread's last error
    // again.
    SetLastError(error);
    throw IoError(path_error(path, last_error_message()));
}

// Absence covers a missing name, a missing parent folder and a link whose target is gone. Any
// other failure, such as denied access, is raised and not taken for absence.
std::optional<FileStat> stat_if_present(const std::filesystem::path& path) {
    DWORD error = ERROR_SUCCESS;
    std::optional<FileStat> stat = try_stat(path, error);
    if (!stat && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        SetLastError(error);
        throw IoError(path_error(path, last_error_message()));
    }
    return stat;
}

// Creates a single level and accepts a folder that is already there, so calling it twice does no
// harm. The parent has to exist.
void create_directory(const std::filesystem::path& folder) {
    const std::wstring target = win32_path(folder);
    if (CreateDirectoryW(target.c_str(), nullptr)) {
        return;
    }
    // Saved before the next system call can overwrite it; it is also the error reported when
    // something other than a folder holds the name.
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return;
    }
    SetLastError(error);
    throw IoError(path_error(folder, last_error_message()));
}

namespace {

// Used both to declare Batch::buffer and as the size told to the system in query_listing, so the
// two cannot drift apart.
constexpr DWORD listing_buffer_size = 64 * 1024;

} // namespace

// The folder's records as the system hands them over, one buffer at a time.
struct Directory::Batch {
    // The records hold 64-bit fields.
    alignas(8) unsigned char buffer[listing_buffer_size];
    DWORD offset = 0;   // of the next record in the buffer
    bool ready = false; // the buffer holds records not yet handed out
    // Once set, next answers false without asking the system again.
    bool at_end = false;
    // Settled by the constructor's first query and then kept, since it decides both the later
    // queries and how next reads the records.
    bool with_ids = true; // FILE_ID_BOTH_DIR_INFO records, else FILE_FULL_DIR_INFO
    // Copied into the device of each entry's stat, as the records themselves do not carry it.
    std::uint64_t volume = 0;
};

namespace {

// Fills the buffer with as many records as fit. The system keeps the position in the handle: the
// Restart classes begin again at the first entry and the plain ones carry on. The buffer must have
// room for listing_buffer_size bytes.
bool query_listing(HANDLE handle, void* buffer, FILE_INFO_BY_HANDLE_CLASS type) {
    return GetFileInformationByHandleEx(handle, type, buffer, listing_buffer_size) != 0;
}

// What a file system answers for an information class it does not implement.
bool unsupported_class(DWORD code) {
    return code == ERROR_INVALID_PARAMETER || code == ERROR_INVALID_LEVEL ||
           code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION;
}

} // namespace

// Opens the folder, makes sure it is one and fetches the first batch, so an unreadable folder
// fails here and not in the first call of next.
Directory::Directory(const std::filesystem::path& folder)
    : m_folder(folder) {
    // Attribute access for the volume serial, which stands as the device of every entry.
    HANDLE handle =
        CreateFileW(win32_path(folder).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw IoError(path_error(folder, last_error_message()));
    }
    // Owned here until the object is complete: a failed allocation or message closes it too.
    struct Closer {
        void operator()(void* owned) const { CloseHandle(owned); }
    };
    std::unique_ptr<void, Closer> owner(handle);
    auto batch = std::make_unique<Batch>();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        throw IoError(path_error(folder, last_error_message()));
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // A file opens as well: refuse it as the listing of a folder would.
        SetLastError(ERROR_DIRECTORY);
        throw IoError(path_error(folder, last_error_message()));
    }
    batch->volume = info.dwVolumeSerialNumber;
    batch->ready = query_listing(handle, batch->buffer, FileIdBothDirectoryRestartInfo);
    // Only an unsupported class leads to the second attempt; other errors are left to the check
    // below.
    if (!batch->ready && unsupported_class(GetLastError())) {
        // Some network redirectors list no file ids: names only, stat_entry asks each file.
        batch->with_ids = false;
        batch->ready = query_listing(handle, batch->buffer, FileFullDirectoryRestartInfo);
    }
    // Only an empty root, without even "." and "..", gives nothing to a first query.
    if (!batch->ready && GetLastError() != ERROR_NO_MORE_FILES &&
        GetLastError() != ERROR_FILE_NOT_FOUND) {
        throw IoError(path_error(folder, last_error_message()));
    }
    // With no records at all the listing starts out finished, and the first call of next answers
    // false.
    batch->at_end = !batch->ready;
    // Ownership passes to the members only here, where nothing can throw any more. The destructor
    // does not run for a constructor that threw.
    m_handle = owner.release();
    m_batch = batch.release();
}

Directory::~Directory() {
    CloseHandle(m_handle);
    delete m_batch;
}

// Hands out one record per call and fetches a new batch when the last is used up. If the record at
// offset 0 names 104 as its next offset, the following call reads at 104; a next offset of 0 marks
// the batch's last record.
bool Directory::next(Entry& entry) {
    Batch& batch = *m_batch;
    for (;;) {
        if (batch.at_end) {
            return false;
        }
        if (!batch.ready) {
            if (!query_listing(m_handle, batch.buffer,
                               batch.with_ids ? FileIdBothDirectoryInfo : FileFullDirectoryInfo)) {
                // The ordinary end of a listing arrives as an error code and must not be raised.
                if (GetLastError() == ERROR_NO_MORE_FILES) {
                    batch.at_end = true;
                    return false;
                }
                throw IoError(path_error(m_folder, last_error_message()));
            }
            batch.ready = true;
            batch.offset = 0;
        }
        // The record stays valid until the next query: nothing below reads the folder again.
        const unsigned char* record = batch.buffer + batch.offset;
        // Stays null for records without ids, which later keeps their stat empty.
        const FILE_ID_BOTH_DIR_INFO* with_id = nullptr;
        DWORD next_offset = 0;
        DWORD attributes = 0;
        DWORD tag = 0; // EaSize holds the tag of a reparse point
        std::wstring_view name;
        if (batch.with_ids) {
            with_id = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(record);
            next_offset = with_id->NextEntryOffset;
            attributes = with_id->FileAttributes;
            tag = with_id->EaSize;
            // The length is in bytes and the name has no terminator: 10 bytes are 5 characters.
            name = {with_id->FileName, with_id->FileNameLength / sizeof(wchar_t)};
        } else {
            const auto* info = reinterpret_cast<const FILE_FULL_DIR_INFO*>(record);
            next_offset = info->NextEntryOffset;
            attributes = info->FileAttributes;
            tag = info->EaSize;
            name = {info->FileName, info->FileNameLength / sizeof(wchar_t)};
        }
        // The position moves on before the name is looked at, so skipping "." or ".." cannot read
        // the same record again.
        if (next_offset == 0) {
            batch.ready = false;
        } else {
            batch.offset += next_offset;
        }
        if (name == L"." || name == L"..") {
            continue;
        }
        // Copied out, because the view points into a buffer that the next query overwrites.
        entry.name.assign(name);
        // Callers may pass the same Entry again, and the stat of the previous file must not remain
        // in it.
        entry.stat.reset();
        // Tested before the folder attribute, since a link to a folder carries both.
        if (is_link_tag(attributes, tag)) {
            entry.kind = EntryKind::symlink;
        } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            entry.kind = EntryKind::directory;
        } else {
            entry.kind = EntryKind::regular;
            // Other reparse points (cloud placeholders, deduplicated files) and listings
            // without file ids are left to stat_entry, which asks the file itself.
            if (with_id != nullptr && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                with_id->FileId.QuadPart != 0) {
                // The record already holds all that a stat needs, which spares opening each file
                // of a large folder.
                FileStat stat;
                stat.is_regular = true;
                stat.size = static_cast<std::uint64_t>(with_id->EndOfFile.QuadPart);
                stat.modified = filetime_seconds(with_id->LastWriteTime);
                stat.changed = filetime_seconds(with_id->ChangeTime);
                stat.device = batch.volume;
                stat.inode = static_cast<std::uint64_t>(with_id->FileId.QuadPart);
                stat.online_only = is_online_only(attributes);
                entry.stat = stat;
            }
        }
        return true;
    }
}

// Uses the metadata from the listing when there is some and otherwise opens the entry. Links are
// followed then, so a link gives the metadata of its target.
FileStat Directory::stat_entry(const Entry& entry) const {
    if (entry.stat) {
        return *entry.stat;
    }
    return stat_path(m_folder / entry.name);
}

// Nothing is left to look up on Windows: next has already settled on link, folder or regular file.
EntryKind Directory::entry_kind(const Entry& entry) const {
    return entry.kind;
}

// Sharing all access lets others write, rename or delete the file while it is being read. A folder
// cannot be opened this way, as FILE_FLAG_BACKUP_SEMANTICS is not given.
InputFile::InputFile(const std::filesystem::path& path, Reading reading)
    : m_path(path) {
    HANDLE handle = CreateFileW(
        win32_path(path).c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        reading == Reading::sequential ? FILE_FLAG_SEQUENTIAL_SCAN : FILE_ATTRIBUTE_NORMAL,
        nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw IoError(path_error(path, last_error_message()));
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        // Closed by hand, since the destructor does not run when the constructor throws.
        CloseHandle(handle);
        throw IoError(path_error(path, "not a regular file"));
    }
    m_handle = handle;
}

InputFile::~InputFile() {
    CloseHandle(m_handle);
}

// May return less than asked for, and 0 at the end of the file, so callers have to loop. ReadFile
// takes a 32-bit count: a request for 6 GiB is cut to 1 GiB per call.
std::size_t InputFile::read(void* buffer, std::size_t size) {
    DWORD got = 0;
    const DWORD wanted = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!ReadFile(m_handle, buffer, wanted, &got, nullptr)) {
        throw IoError(path_error(m_path, last_error_message()));
    }
    return got;
}

// Counts from the start of the file. Moving beyond the end is no error; a read there returns 0.
void InputFile::seek(std::uint64_t offset) {
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(m_handle, distance, nullptr, FILE_BEGIN)) {
        throw IoError(path_error(m_path, last_error_message()));
    }
}

// Compares text only, ignoring case and without touching the disk: "C:\Data" equals "c:\data" but
// not "C:/Data".
bool same_path_text(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::wstring& x = a.native();
    const std::wstring& y = b.native();
    return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

bool is_volume_top(const std::filesystem::path& folder) {
    const std::wstring& text = folder.native();
    if (text.size() > 2 && is_path_separator(text[0]) && is_path_separator(text[1])) {
        // "\\server\share": told from the text, since not every library splits a share off.
        std::size_t parts = 0;
        bool in_part = false;
        for (const wchar_t c : std::wstring_view(text).substr(2)) {
            const bool separator = is_path_separator(c);
            // Adds one at the first character of each part: "\\server\share" and "\\server\share\"
            // both give 2, while "\\server\share\x" gives 3 and is no top.
            parts += !separator && !in_part ? 1u : 0u;
            in_part = !separator;
        }
        return parts == 2;
    }
    // "C:\" qualifies, as nothing follows the root; "C:" lacks the root directory and does not.
    return folder.has_root_directory() && folder.relative_path().empty();
}

std::optional<EntryKind> kind_at(const std::filesystem::path& path) {
    // The attributes of a link are the link's own.
    const std::wstring target = win32_path(path);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return std::nullopt;
        }
        throw IoError(path_error(path, last_error_message()));
    }
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return folder ? EntryKind::directory : EntryKind::regular;
    }
    // The attributes tell that there is a reparse point but not which; the search result carries
    // its tag in dwReserved0.
    WIN32_FIND_DATAW data{};
    HANDLE find =
        FindFirstFileExW(target.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        throw IoError(path_error(path, last_error_message()));
    }
    FindClose(find);
    if (is_link_tag(data.dwFileAttributes, data.dwReserved0)) {
        return EntryKind::symlink;
    }
    // A folder with another reparse point (a cloud folder, say) is still a folder.
    return folder ? EntryKind::directory : EntryKind::other;
}

// Opens the name itself and not a link's target, and answers nothing for whatever is not a plain
// file or cannot be examined. The time is the change time, which also moves when only metadata
// changes.
std::optional<double> plain_file_changed(const std::filesystem::path& path) {
    HANDLE handle =
        CreateFileW(win32_path(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    FILE_BASIC_INFO basic{};
    const BOOL ok = GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic);
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    constexpr DWORD NOT_PLAIN = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (!ok || type != FILE_TYPE_DISK || (basic.FileAttributes & NOT_PLAIN) != 0) {
        return std::nullopt;
    }
    FILETIME changed{};
    changed.dwLowDateTime = basic.ChangeTime.LowPart;
    changed.dwHighDateTime = static_cast<DWORD>(basic.ChangeTime.HighPart);
    return filetime_seconds(changed);
}

#else

namespace {

FileStat from_stat(const struct stat& info) {
    FileStat stat;
    stat.is_directory = S_ISDIR(info.st_mode);
    stat.is_regular = S_ISREG(info.st_mode);
    stat.size = static_cast<std::uint64_t>(info.st_size);
    stat.modified =
        static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) * 1e-9;
    // st_ctim is the last change of content or metadata, not the time of creation.
    stat.changed =
        static_cast<double>(info.st_ctim.tv_sec) + static_cast<double>(info.st_ctim.tv_nsec) * 1e-9;
    stat.device = static_cast<std::uint64_t>(info.st_dev);
    stat.inode = static_cast<std::uint64_t>(info.st_ino);
    return stat;
}

// Some file systems do not report a type; those entries stay unknown until entry_kind asks.
// Sockets, FIFOs and devices become other.
EntryKind kind_of(unsigned char type) {
    switch (type) {
    case DT_DIR:
        return EntryKind::directory;
    case DT_REG:
        return EntryKind::regular;
    case DT_LNK:
        return EntryKind::symlink;
    case DT_UNKNOWN:
        return EntryKind::unknown;
    default:
        return EntryKind::other;
    }
}

} // namespace

FileStat stat_path(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw IoError(path_error(path, last_error_message()));
    }
    return from_stat(info);
}

std::optional<FileStat> stat_if_present(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // ENOTDIR means that a file stands where a parent folder was expected, so nothing can
        // exist below it.
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        throw IoError(path_error(path, last_error_message()));
    }
    return from_stat(info);
}

void create_directory(const std::filesystem::path& folder) {
    // The process's umask takes its bits off these permissions.
    if (::mkdir(folder.c_str(), 0777) == 0) {
        return;
    }
    // Kept because the stat below may set errno anew.
    const int error = errno;
    struct stat info {};
    // stat follows links, so a link to an existing folder is accepted as well.
    if (error == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return;
    }
    throw IoError(path_error(folder, std::generic_category().message(error)));
}

Directory::Directory(const std::filesystem::path& folder)
    : m_folder(folder) {
    // O_DIRECTORY makes the open itself fail for anything but a folder.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        throw IoError(path_error(folder, last_error_message()));
    }
    // On success the stream owns the descriptor, and closedir in the destructor closes both. On
    // failure it is still ours to close.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        // Read before close, which may change errno.
        const std::string message = last_error_message();
        ::close(fd);
        throw IoError(path_error(folder, message));
    }
    m_dir = dir;
}

Directory::~Directory() {
    ::closedir(static_cast<DIR*>(m_dir));
}

bool Directory::next(Entry& entry) {
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* found = ::readdir(static_cast<DIR*>(m_dir));
        if (found == nullptr) {
            if (errno != 0) {
                throw IoError(path_error(m_folder, last_error_message()));
            }
            return false;
        }
        const char* name = found->d_name;
        // Skips exactly "." and "..": ".git" and "..." fail these tests and are listed.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        entry.name.assign(name);
        entry.kind = kind_of(found->d_type);
        entry.stat.reset();
        return true;
    }
}

// Looks the name up relative to the open folder, so it still works if the folder has been renamed
// meanwhile. The flags of 0 follow a link to its target.
FileStat Directory::stat_entry(const Entry& entry) const {
    struct stat info {};
    if (::fstatat(::dirfd(static_cast<DIR*>(m_dir)), entry.name.c_str(), &info, 0) != 0) {
        throw IoError(path_error(m_folder / entry.name, last_error_message()));
    }
    return from_stat(info);
}

// Costs a system call only when the listing gave no type. Unlike stat_entry it does not follow
// links, and a failed lookup leaves the kind unknown instead of raising.
EntryKind Directory::entry_kind(const Entry& entry) const {
    if (entry.kind != EntryKind::unknown) {
        return entry.kind;
    }
    struct stat info {};
    if (::fstatat(::dirfd(static_cast<DIR*>(m_dir)), entry.name.c_str(), &info,
                  AT_SYMLINK_NOFOLLOW) != 0) {
        return EntryKind::unknown;
    }
    if (S_ISLNK(info.st_mode)) {
        return EntryKind::symlink;
    }
    if (S_ISDIR(info.st_mode)) {
        return EntryKind::directory;
    }
    return S_ISREG(info.st_mode) ? EntryKind::regular : EntryKind::other;
}

InputFile::InputFile(const std::filesystem::path& path, Reading reading)
    : m_path(path) {
    // Non-blocking open, so that a FIFO put in place of a file cannot hang the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        throw IoError(path_error(path, last_error_message()));
    }
    // Checks the open descriptor and not the path again, so the answer holds for the very file
    // that will be read.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw IoError(path_error(path, "not a regular file"));
    }
    // Only a hint to the kernel's read-ahead; its result does not matter.
    if (reading == Reading::sequential) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    m_fd = fd;
}

InputFile::~InputFile() {
    ::close(m_fd);
}

// Starts over when a signal interrupts the call. It may return fewer bytes than asked for, and 0
// at the end of the file.
std::size_t InputFile::read(void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            throw IoError(path_error(m_path, last_error_message()));
        }
    }
}

void InputFile::seek(std::uint64_t offset) {
    if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        throw IoError(path_error(m_path, last_error_message()));
    }
}

// Compares byte for byte, so names that differ only in case are different paths.
bool same_path_text(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.native() == b.native();
}

bool is_volume_top(const std::filesystem::path& folder) {
    struct stat here {};
    struct stat above {};
    if (::stat(folder.c_str(), &here) != 0 || ::stat((folder / "..").c_str(), &above) != 0) {
        return false;
    }
    // A mounted folder lies on another device than its parent. "/" is its own parent, so there the
    // inode numbers agree.
    return here.st_dev != above.st_dev || here.st_ino == above.st_ino;
}

std::optional<EntryKind> kind_at(const std::filesystem::path& path) {
    struct stat info {};
    // lstat describes a link itself, so a link whose target is gone still counts as present.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        throw IoError(path_error(path, last_error_message()));
    }
    if (S_ISLNK(info.st_mode)) {
        return EntryKind::symlink;
    }
    if (S_ISDIR(info.st_mode)) {
        return EntryKind::directory;
    }
    return S_ISREG(info.st_mode) ? EntryKind::regular : EntryKind::other;
}

std::optional<double> plain_file_changed(const std::filesystem::path& path) {
    struct stat info {};
    // With lstat a link is not a regular file, so it gives nothing even when its target is one.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return static_cast<double>(info.st_ctim.tv_sec) +
           static_cast<double>(info.st_ctim.tv_nsec) * 1e-9;
}

#endif

std::filesystem::path stored_name(const std::filesystem::path& path) {
#ifdef _WIN32
    // Without wildcards, which no name holds, the search finds the one file the name opens.
    WIN32_FIND_DATAW data{};
    // Turns the last part of the path into its stored spelling: "C:\Data\report.TXT" may come back
    // as "C:\Data\Report.txt". The folders before it stay as they were given, and a failed search
    // returns the path unchanged.
    HANDLE find = FindFirstFileExW(win32_path(path).c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return path;
    }
    FindClose(find);
    return path.parent_path() / std::wstring(data.cFileName);
#else
    return path;
#endif
}

bool folder_is_empty(const std::filesystem::path& folder) {
    try {
        Directory listing(folder);
        Directory::Entry entry;
        // One entry is enough to know, so a large folder is not read to its end.
        return !listing.next(entry);
    } catch (const IoError&) {
        // A folder that cannot be read is not reported as empty, so nobody removes it on that
        // ground.
        return false;
    }
}

bool plain_file_unchanged_for(const std::filesystem::path& path, std::chrono::seconds min_age) {
    const std::optional<double> changed = plain_file_changed(path);
    if (!changed) {
        return false;
    }
    // Without a minimum age being a plain file is enough, even if its change time lies in the
    // future.
    if (min_age.count() <= 0) {
        return true;
    }
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Changed at 1000.0 with a minimum of 60 seconds, the file fails at 1059.5 and passes from
    // 1060.0 on. A change time ahead of the clock gives a negative age and fails.
    return now - *changed >= static_cast<double>(min_age.count());
}

} // namespace file_organizer_engine::platform
