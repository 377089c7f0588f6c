#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace file_organizer_engine::platform {

// The regular file at `path` (links followed), opened for reading, for the preview: the very
// file the path names (on Windows through its "\\?\" form, so that "photo.jpg." is never
// "photo.jpg" and "CON.jpg" never the console), opened without blocking on a FIFO or a
// device put in its place. Closed by the destructor.
class RegularFile {
public:
    // Raises IoError "{path}: {message}", also for anything that is not a regular file.
    explicit RegularFile(const std::filesystem::path& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // The size when opened.
    std::uint64_t size() const { return m_size; }

    // Up to `size` bytes; 0 at the end of the file. Raises IoError.
    std::size_t read(void* buffer, std::size_t size);

    // The next read starts `offset` bytes from the beginning. Raises IoError.
    void seek(std::uint64_t offset);

private:
    std::filesystem::path m_path;
    std::uint64_t m_size = 0;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

} // namespace file_organizer_engine::platform
