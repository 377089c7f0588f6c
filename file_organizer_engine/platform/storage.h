#pragma once

#include <filesystem>
#include <string_view>

namespace file_organizer_engine::platform {

// The cores this process may run on (its affinity mask), at least 1.
unsigned allowed_cores();

enum class StorageKind {
    solid_state, // no seek penalty: flash, or a block device backed by memory
    rotational,  // a spinning disk: parallel readers seek against each other
    unknown,     // no block device behind it (tmpfs, overlay, a network share), or no answer
};

// What holds the file or folder at `path`. Never raises: whatever cannot be told is unknown.
StorageKind storage_kind(const std::filesystem::path& path);

#ifndef _WIN32
// The text of a block device's queue/rotational file: "0" solid-state, "1" rotational (a
// line break after it or not), anything else unknown.
StorageKind parse_rotational(std::string_view text);

// The kind of the block device `major`:`minor` as `sys_dev_block` (normally
// /sys/dev/block) describes it. A partition has no queue of its own, so its disk's counts.
// A virtio disk that calls itself rotational is unknown: that is only the default its host
// left in place.
StorageKind block_device_kind(const std::filesystem::path& sys_dev_block, unsigned major,
                              unsigned minor);
#endif

} // namespace file_organizer_engine::platform
