#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace file_organizer_engine::platform {

// The one home of durable writes. Every failure raises IoError with the system's message.

// Forces a folder's entries (a file created or renamed in it) to the storage device.
// Nothing to do on Windows, where renames are written through instead.
void sync_directory(const std::filesystem::path& folder);

// Creates exactly this folder (its parent must exist), private to the user on Linux, and
// flushes the parent. Raises IoError also when the folder exists already.
void create_directory_exclusive(const std::filesystem::path& folder);

// A file opened for appending whole lines. Each append is one write; a failed or short
// write cuts the file back to its length before it, so no partial line stays.
class AppendFile {
public:
    // Opens, creating the file when missing (and then flushing its folder).
    explicit AppendFile(const std::filesystem::path& path);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    void append(std::string_view bytes);
    // Forces what was appended to the storage device.
    void sync();

private:
    std::filesystem::path m_path;
    std::uint64_t m_length = 0;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

// Writes `content` to `temporary` (created or truncated), forces it to the device, renames
// it over `final_path` in one atomic replace and flushes the folder.
void replace_file_durably(const std::filesystem::path& final_path,
                          const std::filesystem::path& temporary, std::string_view content);

// Copies `source` to a temporary name beside `final_path`, keeping the modification time,
// forces it to the device and renames it over `final_path`.
void copy_file_replacing(const std::filesystem::path& source,
                         const std::filesystem::path& final_path);

// The temporary name beside `final_path` through which copy_file_replacing copies.
std::filesystem::path copy_temporary_path(const std::filesystem::path& final_path);

} // namespace file_organizer_engine::platform
