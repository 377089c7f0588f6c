/*
 * Checks how storage is classed as rotational, solid-state or unknown, and how many cores the
 * process may use. The classing tests feed in raw text and an imitation of the kernel's block
 * device folders, so they need no particular hardware. The core tests narrow the real affinity
 * mask to known sizes, note the core count and the default hash thread count at each size, and
 * compare the notes once narrowing is over. Both the Windows and the other variant follow that
 * pattern.
 */
#include "hashing.h"
#include "platform/storage.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace fo = file_organizer_engine;
namespace platform = file_organizer_engine::platform;
using test_support::TempDir;
using test_support::write_file;

namespace {

TEST(Storage, APathThatIsNotThereIsUnknown) {
    TempDir temp;
    EXPECT_EQ(platform::storage_kind(temp / "missing"), platform::StorageKind::unknown);
}

#ifdef _WIN32
// The count follows the process's affinity mask, narrowed here for the test and restored.
TEST(Storage, AllowedCoresFollowTheAffinityMask) {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    std::vector<DWORD_PTR> cpus;
    // Stores each allowed core as a mask of its own: a process mask of binary 1011 gives 1, 2 and
    // 8.
    for (unsigned bit = 0; bit < sizeof(DWORD_PTR) * 8; ++bit) {
        if (process & (DWORD_PTR{1} << bit)) {
            cpus.push_back(DWORD_PTR{1} << bit);
        }
    }
    EXPECT_EQ(platform::allowed_cores(), cpus.size());
    // The sizes tried below are 1, 2 and one less than all. With a single core, cpus[1] would be
    // out of range; with two, the last size would just repeat the first.
    if (cpus.size() < 3) {
        GTEST_SKIP() << "needs three cores to narrow the mask to two";
    }
    // Results are collected rather than checked in the loop, so the mask is restored before any
    // comparison.
    std::vector<std::string> seen;
    for (const std::size_t wanted : {std::size_t{1}, std::size_t{2}, cpus.size() - 1}) {
        DWORD_PTR some = 0;
        for (std::size_t i = 0; i < wanted; ++i) {
            some |= cpus[i];
        }
        // Leaves the loop instead of the test, so the restoring call below still runs. The note
        // then makes the comparison fail with its reason visible.
        if (!SetProcessAffinityMask(GetCurrentProcess(), some)) {
            seen.push_back("cannot set the mask");
            break;
        }
        seen.push_back(std::to_string(platform::allowed_cores()) + " " +
                       std::to_string(fo::default_hash_threads()));
    }
    SetProcessAffinityMask(GetCurrentProcess(), process);
    // Gives "cores threads", with threads capped at 8: 4 cores give "4 4", 11 give "11 8".
    const auto expected = [](std::size_t cores) {
        return std::to_string(cores) + " " + std::to_string(std::min<std::size_t>(cores, 8));
    };
    EXPECT_EQ(seen,
              (std::vector<std::string>{expected(1), expected(2), expected(cpus.size() - 1)}));
}
#else
TEST(Storage, RotationalTexts) {
    // Accepts exactly one digit, 0 or 1, with at most one newline after it. Leading blanks, a
    // second newline, further digits or no text at all give unknown rather than a guess.
    const std::pair<std::string, platform::StorageKind> cases[] = {
        {"0\n", platform::StorageKind::solid_state}, {"0", platform::StorageKind::solid_state},
        {"1\n", platform::StorageKind::rotational},  {"1", platform::StorageKind::rotational},
        {"", platform::StorageKind::unknown},        {"\n", platform::StorageKind::unknown},
        {"2\n", platform::StorageKind::unknown},     {"10\n", platform::StorageKind::unknown},
        {" 1\n", platform::StorageKind::unknown},    {"1\n\n", platform::StorageKind::unknown},
    };
    for (const auto& [text, kind] : cases) {
        EXPECT_EQ(platform::parse_rotational(text), kind) << "'" << text << "'";
    }
}

// A block device folder laid out as the kernel lays it out: each MAJ:MIN entry links to the
// device's folder, and a partition's folder sits inside its disk's, without a queue.
TEST(Storage, APartitionTakesItsDisksQueue) {
    TempDir temp;
    const std::filesystem::path devices = temp / "devices";
    const std::filesystem::path links = temp / "dev_block";
    std::filesystem::create_directories(links);
    // A null rotational value creates no queue folder, as for a partition. The link target is
    // relative to the folder holding the link, so dev_block/8:0 leads through "../devices/sda" to
    // devices/sda.
    const auto device = [&](const std::string& numbers, const std::string& folder,
                            const char* rotational) {
        std::filesystem::create_directories(devices / folder);
        if (rotational != nullptr) {
            std::filesystem::create_directory(devices / folder / "queue");
            write_file(devices / folder / "queue" / "rotational", rotational);
        }
        std::filesystem::create_directory_symlink("../devices/" + folder, links / numbers);
    };
    device("8:0", "sda", "1\n");
    // Resolves to devices/sda/sda1, which has no queue, so the answer comes from the parent sda:
    // "1\n", rotational.
    device("8:1", "sda/sda1", nullptr);
    device("259:0", "nvme0n1", "0\n");
    device("259:1", "nvme0n1/nvme0n1p1", nullptr);
    device("253:0", "zram0", "0\n");
    // Has a queue, but its text does not parse, so the kind is unknown.
    device("7:0", "loop0", "garbled");
    // Neither this folder nor the one above it has a queue, so there is nothing to read.
    device("9:0", "orphan", nullptr);
    // The same "1\n" that makes sda rotational gives unknown for this disk and its partition,
    // whose folders lie below a virtio part; the "0\n" of vdb still counts as solid-state.
    device("254:0", "pci0000:00/0000:00:02.0/virtio1/block/vda", "1\n");
    device("254:1", "pci0000:00/0000:00:02.0/virtio1/block/vda/vda1", nullptr);
    device("254:16", "pci0000:00/0000:00:03.0/virtio2/block/vdb", "0\n");
    struct Case {
        unsigned major;
        unsigned minor;
        platform::StorageKind kind;
    };
    // 8:2 was never linked, which covers a device number without an entry.
    const Case cases[] = {
        {8, 0, platform::StorageKind::rotational},
        {8, 1, platform::StorageKind::rotational},
        {259, 0, platform::StorageKind::solid_state},
        {259, 1, platform::StorageKind::solid_state},
        {253, 0, platform::StorageKind::solid_state},
        {7, 0, platform::StorageKind::unknown},
        {9, 0, platform::StorageKind::unknown},
        {8, 2, platform::StorageKind::unknown},
        // A virtual disk's "rotational" is its default; "solid-state" its host's word.
        {254, 0, platform::StorageKind::unknown},
        {254, 1, platform::StorageKind::unknown},
        {254, 16, platform::StorageKind::solid_state},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(platform::block_device_kind(links, test.major, test.minor), test.kind)
            << test.major << ":" << test.minor;
    }
}

// The count follows the affinity mask, which sched_setaffinity narrows for the calling
// thread; a thread of its own keeps the test's other threads as they were.
TEST(Storage, AllowedCoresFollowTheAffinityMask) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<std::size_t> cpus;
    // Core numbers may have gaps, as in 0, 2 and 5, so the numbers themselves are kept and later
    // used to build the narrower masks.
    for (std::size_t cpu = 0; cpu < std::size_t{CPU_SETSIZE}; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            cpus.push_back(cpu);
        }
    }
    EXPECT_EQ(platform::allowed_cores(), cpus.size());
    if (cpus.size() < 3) {
        GTEST_SKIP() << "needs three cores to narrow the mask to two";
    }
    std::vector<std::string> seen;
    // The join comes before seen is read, so the vector needs no lock. The narrowed mask ends with
    // the thread, so nothing has to be restored.
    std::thread([&] {
        for (const std::size_t wanted : {std::size_t{1}, std::size_t{2}, cpus.size() - 1}) {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (std::size_t i = 0; i < wanted; ++i) {
                CPU_SET(cpus[i], &some);
            }
            // The return ends only this thread's work; the note left in seen makes the comparison
            // below fail.
            if (::sched_setaffinity(0, sizeof some, &some) != 0) {
                seen.push_back("cannot set the mask");
                return;
            }
            seen.push_back(std::to_string(platform::allowed_cores()) + " " +
                           std::to_string(fo::default_hash_threads()));
        }
    }).join();
    const auto expected = [](std::size_t cores) {
        return std::to_string(cores) + " " + std::to_string(std::min<std::size_t>(cores, 8));
    };
    EXPECT_EQ(seen,
              (std::vector<std::string>{expected(1), expected(2), expected(cpus.size() - 1)}));
}
#endif

} // namespace
