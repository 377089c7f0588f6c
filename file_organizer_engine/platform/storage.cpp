#include "platform/storage.h"

#include <algorithm>
#include <thread>

#ifdef _WIN32
#include "platform/system.h"

#include <windows.h>
#include <winioctl.h>

#include <bit>
#include <cstdint>
#include <string>
#else
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#endif

namespace file_organizer_engine::platform {

namespace {

unsigned all_cores() {
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

#ifdef _WIN32

unsigned allowed_cores() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) ||
        process_mask == 0) {
        return all_cores();
    }
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process_mask)));
}

StorageKind storage_kind(const std::filesystem::path& path) {
    // The volume that holds the path, then the device under it: "\\?\Volume{...}" without
    // its closing backslash opens the volume itself rather than its root folder.
    wchar_t mount_point[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(win32_path(path).c_str(), mount_point, MAX_PATH)) {
        return StorageKind::unknown;
    }
    wchar_t volume[MAX_PATH + 1] = {};
    if (!GetVolumeNameForVolumeMountPointW(mount_point, volume, MAX_PATH)) {
        return StorageKind::unknown; // a network share or a substituted drive
    }
    std::wstring device(volume);
    if (!device.empty() && device.back() == L'\\') {
        device.pop_back();
    }
    HANDLE handle = CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return StorageKind::unknown;
    }
    STORAGE_PROPERTY_QUERY query = {};
    query.PropertyId = StorageDeviceSeekPenaltyProperty;
    query.QueryType = PropertyStandardQuery;
    DEVICE_SEEK_PENALTY_DESCRIPTOR answer = {};
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                    &answer, sizeof answer, &returned, nullptr);
    CloseHandle(handle);
    if (!ok || returned < sizeof answer) {
        return StorageKind::unknown;
    }
    return answer.IncursSeekPenalty ? StorageKind::rotational : StorageKind::solid_state;
}

#else

unsigned allowed_cores() {
    // A set sized past the 1024 CPUs of cpu_set_t: the call fails with EINVAL when the
    // kernel's mask is larger than the one given.
    for (int cpus = CPU_SETSIZE; cpus <= 1 << 16; cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(cpus));
        if (set == nullptr) {
            break;
        }
        const std::size_t size = CPU_ALLOC_SIZE(static_cast<std::size_t>(cpus));
        CPU_ZERO_S(size, set);
        const bool ok = ::sched_getaffinity(0, size, set) == 0;
        const int count = ok ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (ok) {
            return count > 0 ? static_cast<unsigned>(count) : all_cores();
        }
        if (errno != EINVAL) {
            break;
        }
    }
    return all_cores();
}

StorageKind parse_rotational(std::string_view text) {
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    if (text == "0") {
        return StorageKind::solid_state;
    }
    if (text == "1") {
        return StorageKind::rotational;
    }
    return StorageKind::unknown;
}

namespace {

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text;
    text.resize(16);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

} // namespace

namespace {

// A virtual machine's virtio disk is rotational unless its host says otherwise, and most
// hosts never do: there the flag tells nothing.
bool on_virtio(const std::filesystem::path& device_folder) {
    for (const std::filesystem::path& part : device_folder) {
        if (part.native().starts_with("virtio")) {
            return true;
        }
    }
    return false;
}

} // namespace

StorageKind block_device_kind(const std::filesystem::path& sys_dev_block, unsigned major,
                              unsigned minor) {
    const std::filesystem::path device =
        sys_dev_block / (std::to_string(major) + ":" + std::to_string(minor));
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::canonical(device, error);
    if (error) {
        return StorageKind::unknown;
    }
    // A partition has no queue: its entry links to a folder inside its disk's folder.
    std::optional<std::string> text = read_small_file(folder / "queue" / "rotational");
    if (!text) {
        text = read_small_file(folder.parent_path() / "queue" / "rotational");
    }
    if (!text) {
        return StorageKind::unknown;
    }
    const StorageKind kind = parse_rotational(*text);
    return kind == StorageKind::rotational && on_virtio(folder) ? StorageKind::unknown : kind;
}

StorageKind storage_kind(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return StorageKind::unknown;
    }
    // Major 0 is no block device: tmpfs, overlay, a network or FUSE file system.
    const unsigned major_number = major(info.st_dev);
    if (major_number == 0) {
        return StorageKind::unknown;
    }
    return block_device_kind("/sys/dev/block", major_number, minor(info.st_dev));
}

#endif

} // namespace file_organizer_engine::platform
