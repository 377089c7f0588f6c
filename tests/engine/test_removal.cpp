#include "clock.h"
#include "paths.h"
#include "platform/system.h"
#include "platform/trash.h"
#include "recycle_rules.h"
#include "removal.h"
#include "test_support.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
extern char** environ;
#endif

namespace fo = file_organizer_engine;
namespace platform = file_organizer_engine::platform;

namespace file_organizer_engine {

void PrintTo(RemovalOutcome::Kind kind, std::ostream* out) {
    constexpr const char* NAMES[] = {"recycled", "deleted", "failed", "skipped"};
    *out << NAMES[static_cast<std::size_t>(kind)];
}

} // namespace file_organizer_engine

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

namespace {

using Texts = std::vector<std::string>;
using Outcome = fo::RemovalOutcome::Kind;
using Outcomes = std::vector<Outcome>;

// What became of each path, in the order of the paths.
Outcomes outcomes_of(const std::vector<fo::RemovalOutcome>& outcomes) {
    Outcomes kinds;
    for (const fo::RemovalOutcome& outcome : outcomes) {
        kinds.push_back(outcome.kind);
    }
    return kinds;
}

std::string text(const fs::path& path) {
    return fo::path_to_utf8(path);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool entry_exists(const fs::path& path) {
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

// The progress sink's rules: an item goes ahead only when the shell will recycle it, and
// one the shell deleted without handing back an item in the bin was deleted for good.
TEST(RecycleRules, SinkDecidesFromTheShellsFlagsAndResults) {
    struct PreCase {
        std::uint32_t flags;
        fo::RecycleVerdict verdict;
    };
    const PreCase before[] = {
        {0x0, fo::RecycleVerdict::refuse},
        {0x80, fo::RecycleVerdict::go_ahead},
        // TSF_USE_FULL_ACCESS and TSF_COPY_HARD_LINK beside it change nothing.
        {0x80 | 0x40 | 0x100, fo::RecycleVerdict::go_ahead},
        // Every other flag, without the one that counts.
        {0xFFFFFF7Fu, fo::RecycleVerdict::refuse},
        {0x40, fo::RecycleVerdict::refuse},
    };
    for (const PreCase& c : before) {
        EXPECT_EQ(fo::decide_pre_delete(c.flags), c.verdict) << std::hex << c.flags;
    }
    struct PostCase {
        bool new_item;
        std::int32_t result;
        fo::ItemOutcome outcome;
    };
    constexpr auto E_FAIL_CODE = static_cast<std::int32_t>(0x80004005u);
    constexpr auto CANCELLED = static_cast<std::int32_t>(0x800704C7u);
    const PostCase after[] = {
        {true, 0, fo::ItemOutcome::recycled},
        {false, 0, fo::ItemOutcome::deleted},
        // S_FALSE is a success too.
        {false, 1, fo::ItemOutcome::deleted},
        {true, 1, fo::ItemOutcome::recycled},
        {false, E_FAIL_CODE, fo::ItemOutcome::failed},
        {true, E_FAIL_CODE, fo::ItemOutcome::failed},
        {false, CANCELLED, fo::ItemOutcome::failed},
    };
    for (const PostCase& c : after) {
        EXPECT_EQ(fo::after_delete(c.new_item, c.result), c.outcome)
            << c.new_item << " " << std::hex << c.result;
    }
}

// Without the sink, a batch goes only as far as the bin's free room takes it, in its order.
TEST(RecycleRules, BatchIsCutToTheBinsFreeRoom) {
    struct RoomCase {
        std::uint64_t capacity;
        std::uint64_t held;
        std::uint64_t free_room;
    };
    const RoomCase rooms[] = {
        {100, 0, 100},
        {100, 40, 60},
        {100, 100, 0},
        // A bin that holds more than it may (its size was lowered since) has no room.
        {100, 250, 0},
        {0, 0, 0},
    };
    for (const RoomCase& c : rooms) {
        EXPECT_EQ(fo::bin_free_room(c.capacity, c.held), c.free_room)
            << c.capacity << " " << c.held;
    }
    struct FitCase {
        std::vector<std::uint64_t> sizes;
        std::uint64_t free_room;
        std::size_t fit;
    };
    const std::uint64_t huge = ~std::uint64_t{0};
    const FitCase fits[] = {
        {{}, 0, 0},
        {{}, 10, 0},
        {{3, 4, 5}, 12, 3},
        {{3, 4, 5}, 11, 2},
        {{3, 4, 5}, 7, 2},
        {{3, 4, 5}, 6, 1},
        {{3, 4, 5}, 2, 0},
        // A file that does not fit ends the batch, though a later one would.
        {{3, 9, 1}, 10, 1},
        // Empty files fit an empty bin.
        {{0, 0}, 0, 2},
        // Sums that would wrap around never let a file in.
        {{huge, 1}, huge, 1},
        {{1, huge}, huge, 1},
    };
    for (const FitCase& c : fits) {
        EXPECT_EQ(fo::fitting_count(c.sizes, c.free_room), c.fit)
            << testing::PrintToString(c.sizes) << " into " << c.free_room;
    }
}

TEST(RecycleFiles, NothingToRecycleGivesEmptyLists) {
    TempDir temp;
    fs::create_directory(temp / "folder");
    // No file in the batch: nothing is asked of the shell, on every system.
    for (const Texts& batch : {Texts{}, Texts{text(temp / "missing.txt")},
                               Texts{text(temp / "folder"), "", text(temp / "missing.txt")}}) {
        EXPECT_EQ(outcomes_of(fo::recycle_files(batch)), Outcomes(batch.size(), Outcome::skipped));
    }
    EXPECT_TRUE(fs::is_directory(temp / "folder"));
    EXPECT_TRUE(fo::delete_files({}).empty());
}

#if defined(_WIN32) || defined(__linux__)

TEST(RecycleFiles, BatchOfPresentMissingAndFolderPaths) {
    TempDir temp;
#ifndef _WIN32
    // The data folder does not exist yet: the home trash is made, never some other place.
    ScopedEnv xdg("XDG_DATA_HOME", temp / "data");
    ScopedEnv home("HOME", temp / "home");
#endif
    fs::create_directories(temp / "sub" / "folder");
    write_file(temp / "a.txt", "a");
    write_file(temp / "sub" / "b c.txt", "b");
    const std::string a = text(temp / "a.txt");
    // Acted on in its normalised form, reported in the form it was given.
    const std::string dotted = text(temp / "sub" / "." / ".." / "sub" / "b c.txt");
    const std::string missing = text(temp / "missing.txt");
    const std::string folder = text(temp / "sub" / "folder");

    const std::vector<fo::RemovalOutcome> result =
        fo::recycle_files({missing, a, folder, dotted, missing});

    // Each path's own outcome at its place, the skipped ones between the others.
    EXPECT_EQ(outcomes_of(result), (Outcomes{Outcome::skipped, Outcome::recycled, Outcome::skipped,
                                             Outcome::recycled, Outcome::skipped}));
    EXPECT_FALSE(entry_exists(temp / "a.txt"));
    EXPECT_FALSE(entry_exists(temp / "sub" / "b c.txt"));
    EXPECT_TRUE(fs::is_directory(temp / "sub" / "folder"));
#ifndef _WIN32
    EXPECT_EQ(read_text(temp / "data" / "Trash" / "files" / "a.txt"), "a");
    EXPECT_EQ(read_text(temp / "data" / "Trash" / "files" / "b c.txt"), "b");
#endif
}

#endif

TEST(DeleteFiles, OneFailureDoesNotStopTheRest) {
    TempDir temp;
    fs::create_directory(temp / "folder");
    for (const char* name : {"a.txt", "b.txt", "c.txt", "keeper.jpg", "not-a-folder"}) {
        write_file(temp / name, name);
    }
    struct Case {
        std::string input;
        Outcome expect;
    };
    std::vector<Case> cases = {
        {text(temp / "a.txt"), Outcome::deleted},
        {text(temp / "missing.txt"), Outcome::skipped},
        {text(temp / "folder"), Outcome::failed},
        {text(temp / "not-a-folder" / "inner.txt"), Outcome::skipped},
        {"", Outcome::failed},
        // Cut at its NUL the text would name the keeper: it names no path at all.
        {text(temp / "keeper.jpg") + std::string(1, '\0') + ".bak", Outcome::failed},
        {text(temp / "sub" / ".." / "c.txt"), Outcome::deleted},
    };
#ifdef _WIN32
    // Held open without delete sharing, as another program may hold a file.
    write_file(temp / "held.txt", "held");
    const HANDLE held = CreateFileW((temp / "held.txt").c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    cases.push_back({text(temp / "held.txt"), Outcome::failed});
    cases.push_back({text(temp.path()) + "\\bad-\xff.txt", Outcome::failed});
#else
    // procfs refuses to remove its files even to root, whom no file mode stops.
    if (platform::path_entry("/proc/version") == platform::PathEntry::file) {
        cases.push_back({"/proc/version", Outcome::failed});
    }
    ASSERT_EQ(::mkfifo((temp / "pipe").c_str(), 0600), 0);
    cases.push_back({text(temp / "pipe"), Outcome::failed});
#endif
    cases.push_back({text(temp / "b.txt"), Outcome::deleted});

    Texts input;
    Outcomes expected;
    for (const Case& c : cases) {
        input.push_back(c.input);
        expected.push_back(c.expect);
    }
    const std::vector<fo::RemovalOutcome> result = fo::delete_files(input);
#ifdef _WIN32
    CloseHandle(held);
    EXPECT_EQ(read_text(temp / "held.txt"), "held");
#endif

    EXPECT_EQ(outcomes_of(result), expected);
    // Each failure says why; nothing else has a reason.
    ASSERT_EQ(result.size(), input.size());
    for (std::size_t i = 0; i < result.size(); ++i) {
        EXPECT_EQ(result[i].reason.empty(), result[i].kind != Outcome::failed) << input[i];
    }
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        EXPECT_FALSE(entry_exists(temp / name)) << name;
    }
    EXPECT_EQ(read_text(temp / "keeper.jpg"), "keeper.jpg");
    EXPECT_TRUE(fs::is_directory(temp / "folder"));
}

#ifdef _WIN32

bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(RecycleBin, OnlyFixedDrivesTheShellCanQueryCount) {
    TempDir temp;
    EXPECT_TRUE(platform::volume_has_recycle_bin(temp.path()));
    // A drive letter that names no volume.
    const DWORD drives = GetLogicalDrives();
    for (wchar_t letter = L'Z'; letter >= L'D'; --letter) {
        if ((drives & (1u << (letter - L'A'))) == 0) {
            const std::wstring path = std::wstring(1, letter) + L":\\photo.jpg";
            EXPECT_FALSE(platform::volume_has_recycle_bin(path));
            break;
        }
    }
}

// Made and looked at through the long form, the only one that reaches such names.
void write_long(const fs::path& path, std::string_view content) {
    const HANDLE file = CreateFileW((L"\\\\?\\" + path.native()).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << text(path);
    DWORD written = 0;
    EXPECT_TRUE(
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
    CloseHandle(file);
}

bool present_long(const fs::path& path) {
    return GetFileAttributesW((L"\\\\?\\" + path.native()).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The plain form drops a trailing dot or space: "keeper.jpg." would reach "keeper.jpg",
// which may be the very keeper of the group. A removal reaches the named file only.
TEST(RemovalWindows, NameEndingInADotOrASpaceIsNeverTakenForAnother) {
    for (const bool recycle : {true, false}) {
        SCOPED_TRACE(recycle ? "recycle" : "delete");
        TempDir temp;
        write_file(temp / "keeper.jpg", "keep");
        const Texts batch = {text(temp / "keeper.jpg."), text(temp / "keeper.jpg ")};
        for (const std::string& copy : batch) {
            write_long(fo::utf8_to_path(copy), "copy");
        }

        if (recycle) {
            EXPECT_EQ(outcomes_of(fo::recycle_files(batch)),
                      Outcomes(batch.size(), Outcome::recycled));
        } else {
            EXPECT_EQ(outcomes_of(fo::delete_files(batch)),
                      Outcomes(batch.size(), Outcome::deleted));
        }
        EXPECT_EQ(read_text(temp / "keeper.jpg"), "keep");
        for (const std::string& copy : batch) {
            EXPECT_FALSE(present_long(fo::utf8_to_path(copy))) << copy;
        }
    }
}

// A read-only file goes as the user asked; one the system will not let go of keeps its
// attribute and says why.
TEST(RemovalWindows, ReadOnlyFileIsDeletedAsAsked) {
    TempDir temp;
    const DWORD read_only = FILE_ATTRIBUTE_READONLY;
    const DWORD hidden_read_only = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    write_file(temp / "plain.txt", "plain");
    write_file(temp / "hidden.txt", "hidden");
    write_file(temp / "held.txt", "held");
    ASSERT_TRUE(SetFileAttributesW((temp / "plain.txt").c_str(), read_only));
    ASSERT_TRUE(SetFileAttributesW((temp / "hidden.txt").c_str(), hidden_read_only));
    ASSERT_TRUE(SetFileAttributesW((temp / "held.txt").c_str(), read_only));
    const HANDLE held = CreateFileW((temp / "held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    const std::vector<fo::RemovalOutcome> result = fo::delete_files(
        {text(temp / "plain.txt"), text(temp / "held.txt"), text(temp / "hidden.txt")});
    CloseHandle(held);

    ASSERT_EQ(outcomes_of(result), (Outcomes{Outcome::deleted, Outcome::failed, Outcome::deleted}));
    const std::string& reason = result[1].reason;
    EXPECT_EQ(reason.rfind(text(temp / "held.txt") + ": ", 0), 0u) << reason;
    EXPECT_GT(reason.size(), text(temp / "held.txt").size() + 2);
    EXPECT_FALSE(entry_exists(temp / "plain.txt"));
    EXPECT_FALSE(entry_exists(temp / "hidden.txt"));
    EXPECT_EQ(read_text(temp / "held.txt"), "held");
    EXPECT_EQ(GetFileAttributesW((temp / "held.txt").c_str()) & FILE_ATTRIBUTE_READONLY,
              FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW((temp / "held.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A drive letter that names a folder (as SUBST makes one) has no volume name, so no bin
// settings of its own: it is a drive without a bin, and its files stay.
TEST(RecycleBin, SubstitutedDriveIsADriveWithoutABin) {
    TempDir temp;
    write_file(temp / "photo.jpg", "photo");
    const DWORD drives = GetLogicalDrives();
    wchar_t letter = 0;
    for (wchar_t candidate = L'Y'; candidate >= L'M'; --candidate) {
        if ((drives & (1u << (candidate - L'A'))) == 0) {
            letter = candidate;
            break;
        }
    }
    if (letter == 0) {
        GTEST_SKIP() << "no free drive letter";
    }
    const std::wstring drive = std::wstring(1, letter) + L":";
    ASSERT_TRUE(DefineDosDeviceW(0, drive.c_str(), temp.path().c_str()));
    wchar_t volume[MAX_PATH] = {};
    const bool named = GetVolumeNameForVolumeMountPointW((drive + L"\\").c_str(), volume, MAX_PATH);
    const std::string substituted = fo::path_to_utf8(fs::path(drive + L"\\photo.jpg"));
    const bool reached =
        platform::path_entry(fs::path(drive + L"\\photo.jpg")) == platform::PathEntry::file;
    const std::vector<fo::RemovalOutcome> result =
        named || !reached ? std::vector<fo::RemovalOutcome>{} : fo::recycle_files({substituted});
    DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive.c_str(), nullptr);
    if (named) {
        GTEST_SKIP() << "this system names a volume for a substituted drive";
    }
    if (!reached) {
        GTEST_SKIP() << "this system does not reach a substituted drive through the long form";
    }

    ASSERT_EQ(outcomes_of(result), Outcomes{Outcome::failed});
    EXPECT_EQ(result[0].reason, fo::NO_BIN_REASON);
    EXPECT_EQ(read_text(temp / "photo.jpg"), "photo");
}

// Wine's Recycle Bin is the Linux home trash of the user that runs wine.
TEST(RecycleBin, WineFilesTheBatchInItsLinuxTrash) {
    if (!running_under_wine()) {
        GTEST_SKIP() << "not running under wine";
    }
    const auto data = platform::environment_variable("XDG_DATA_HOME");
    if (!data || data->native().empty() || data->native().front() != L'/') {
        GTEST_SKIP() << "XDG_DATA_HOME of the wine session unknown";
    }
    std::wstring dos = L"Z:" + data->native();
    for (wchar_t& c : dos) {
        c = c == L'/' ? L'\\' : c;
    }
    const fs::path trash = fs::path(dos) / L"Trash";
    TempDir temp;
    const std::wstring name = temp.path().filename().native() + L"-recycled.txt";
    write_file(temp.path() / name, "wine");

    const std::vector<fo::RemovalOutcome> result = fo::recycle_files({text(temp.path() / name)});

    // Seen to reach the bin: recycled, not deleted.
    EXPECT_EQ(outcomes_of(result), Outcomes{Outcome::recycled});
    EXPECT_EQ(read_text(trash / L"files" / name), "wine");
    EXPECT_TRUE(fs::exists(trash / L"info" / (name + L".trashinfo")));
}

#else

// A home trash inside the test's folder, and HOME too, so nothing reaches the real one.
struct TrashHome {
    explicit TrashHome(const TempDir& temp)
        : trash(temp / "data" / "Trash")
        , xdg("XDG_DATA_HOME", temp / "data")
        , home("HOME", temp / "home") {}
    fs::path trash;
    ScopedEnv xdg;
    ScopedEnv home;
};

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        m_env.emplace("TZ", fs::path(zone));
        ::tzset();
    }
    ~ScopedTimeZone() {
        m_env.reset();
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<ScopedEnv> m_env;
};

std::string percent_decoded(std::string_view encoded) {
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            out.push_back(
                static_cast<char>(std::stoi(std::string(encoded.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(encoded[i]);
        }
    }
    return out;
}

// The Path= value of an info file, as written.
std::string info_path_value(const fs::path& info) {
    const std::string content = read_text(info);
    const std::size_t start = content.find("\nPath=");
    if (start == std::string::npos) {
        return {};
    }
    const std::size_t from = start + 6;
    return content.substr(from, content.find('\n', from) - from);
}

Texts info_files_under(const fs::path& folder) {
    Texts found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".trashinfo") {
            found.push_back(text(entry.path()));
        }
    }
    return found;
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(Trash, InfoFileIsExactAndTheTrashIsPrivate) {
    TempDir temp;
    TrashHome trash_home(temp);
    ASSERT_EQ(text(temp.path())
                  .find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstu"
                                     "vwxyz0123456789/-_."),
              std::string::npos)
        << "the expected Path= below assumes a plain temporary folder";
    // 10:00 UTC is 13:00 in a zone three hours east: the date is local time.
    ScopedTimeZone zone("UTC-3");
    const fo::TimePoint moment =
        std::chrono::sys_days{std::chrono::year{2026} / 12 / 20} + std::chrono::hours{10};
    fo::ScopedClock clock([moment] { return moment; });
    write_file(temp / "photo.jpg", "x");

    ASSERT_EQ(outcomes_of(fo::recycle_files({text(temp / "photo.jpg")})),
              Outcomes{Outcome::recycled});

    const fs::path info = trash_home.trash / "info" / "photo.jpg.trashinfo";
    EXPECT_EQ(read_text(info), "[Trash Info]\nPath=" + text(temp / "photo.jpg") +
                                   "\nDeletionDate=2026-12-20T13:00:00\n");
    EXPECT_EQ(mode_of(info), 0600u);
    for (const fs::path& folder :
         {temp / "data", trash_home.trash, trash_home.trash / "files", trash_home.trash / "info"}) {
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    }
}

TEST(Trash, NamesThatNeedEncodingAreRestorable) {
    std::string long_name;
    std::string long_encoded;
    for (int i = 0; i < 124; ++i) {
        long_name += "\xC3\xA9"; // é: 248 bytes, too long for "<name>.trashinfo"
        long_encoded += "%C3%A9";
    }
    struct Case {
        std::string name;
        std::string encoded;
        std::string entry; // the name in files/ and info/
    };
    const std::vector<Case> cases = {
        {"with space.txt", "with%20space.txt", "with space.txt"},
        {"100%.txt", "100%25.txt", "100%.txt"},
        {"\xC3\x9Cn\xC3\xAF \xE6\x97\xA5\xE6\x9C\xAC.txt", "%C3%9Cn%C3%AF%20%E6%97%A5%E6%9C%AC.txt",
         "\xC3\x9Cn\xC3\xAF \xE6\x97\xA5\xE6\x9C\xAC.txt"},
        {"a#b?c&d=e+f;g'h\\i.txt", "a%23b%3Fc%26d%3De%2Bf%3Bg%27h%5Ci.txt",
         "a#b?c&d=e+f;g'h\\i.txt"},
        {"line\nbreak", "line%0Abreak", "line\nbreak"},
        // Cut to fit, and at a character boundary.
        {long_name + ".jpg", long_encoded + ".jpg", long_name.substr(0, 240) + ".jpg"},
    };
    TempDir temp;
    TrashHome trash_home(temp);
    fs::create_directory(temp / "names");
    Texts batch;
    for (const Case& c : cases) {
        write_file(temp / "names" / c.name, c.name);
        batch.push_back(text(temp / "names" / c.name));
    }

    EXPECT_EQ(outcomes_of(fo::recycle_files(batch)), Outcomes(batch.size(), Outcome::recycled));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path info = trash_home.trash / "info" / (c.entry + ".trashinfo");
        const std::string value = info_path_value(info);
        EXPECT_EQ(value, text(temp / "names") + "/" + c.encoded);
        EXPECT_EQ(percent_decoded(value), text(temp / "names" / c.name));
        EXPECT_EQ(read_text(trash_home.trash / "files" / c.entry), c.name);
    }
}

TEST(Trash, NameInTheTrashAlreadyGivesAnotherEntry) {
    TempDir temp;
    TrashHome trash_home(temp);
    fs::create_directories(temp / "x");
    fs::create_directories(temp / "y");
    write_file(temp / "x" / "a.jpg", "first");
    write_file(temp / "y" / "a.jpg", "second");
    write_file(temp / "b.txt", "new b");
    write_file(temp / "c.txt", "new c");
    // Left by other tools: an entry without its info file, an info file without its entry.
    fs::create_directories(trash_home.trash / "files");
    fs::create_directories(trash_home.trash / "info");
    write_file(trash_home.trash / "files" / "b.txt", "stale b");
    write_file(trash_home.trash / "info" / "c.txt.trashinfo", "other c");

    const Texts batch = {text(temp / "x" / "a.jpg"), text(temp / "y" / "a.jpg"),
                         text(temp / "b.txt"), text(temp / "c.txt")};
    EXPECT_EQ(outcomes_of(fo::recycle_files(batch)), Outcomes(batch.size(), Outcome::recycled));
    // The first a.jpg is recycled again after it came back.
    write_file(temp / "x" / "a.jpg", "third");
    EXPECT_EQ(outcomes_of(fo::recycle_files({batch[0]})), Outcomes{Outcome::recycled});

    struct Entry {
        std::string name;
        std::string original;
        std::string content;
    };
    for (const Entry& e : {Entry{"a.jpg", batch[0], "first"}, Entry{"a.2.jpg", batch[1], "second"},
                           Entry{"b.2.txt", batch[2], "new b"}, Entry{"c.2.txt", batch[3], "new c"},
                           Entry{"a.3.jpg", batch[0], "third"}}) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(
            percent_decoded(info_path_value(trash_home.trash / "info" / (e.name + ".trashinfo"))),
            e.original);
        EXPECT_EQ(read_text(trash_home.trash / "files" / e.name), e.content);
    }
    EXPECT_EQ(read_text(trash_home.trash / "files" / "b.txt"), "stale b");
    EXPECT_FALSE(entry_exists(trash_home.trash / "info" / "b.txt.trashinfo"));
    EXPECT_EQ(read_text(trash_home.trash / "info" / "c.txt.trashinfo"), "other c");
    EXPECT_FALSE(entry_exists(trash_home.trash / "files" / "c.txt"));
}

// A link's target can be the keeper of the very group whose other copy is removed.
TEST(Trash, LinkIsRemovedAsTheLinkNeverItsTarget) {
    for (const bool recycle : {true, false}) {
        SCOPED_TRACE(recycle ? "recycle" : "delete");
        TempDir temp;
        TrashHome trash_home(temp);
        write_file(temp / "keeper.jpg", "keep");
        fs::create_directory(temp / "folder");
        write_file(temp / "folder" / "inside.jpg", "inside");
        fs::create_symlink(temp / "keeper.jpg", temp / "link.jpg");
        fs::create_symlink(temp / "gone.jpg", temp / "dangling.jpg");
        fs::create_directory_symlink(temp / "folder", temp / "folder-link");
        const Texts links = {text(temp / "link.jpg"), text(temp / "dangling.jpg"),
                             text(temp / "folder-link")};

        if (recycle) {
            EXPECT_EQ(outcomes_of(fo::recycle_files(links)),
                      Outcomes(links.size(), Outcome::recycled));
            EXPECT_EQ(fs::read_symlink(trash_home.trash / "files" / "link.jpg"),
                      temp / "keeper.jpg");
        } else {
            EXPECT_EQ(outcomes_of(fo::delete_files(links)),
                      Outcomes(links.size(), Outcome::deleted));
        }
        for (const std::string& link : links) {
            EXPECT_FALSE(entry_exists(link)) << link;
        }
        EXPECT_EQ(read_text(temp / "keeper.jpg"), "keep");
        EXPECT_EQ(read_text(temp / "folder" / "inside.jpg"), "inside");
    }
}

TEST(Trash, UnusableHomeTrashLeavesTheFileInPlace) {
    struct Case {
        const char* name;
        void (*spoil)(const TempDir& temp);
    };
    const Case cases[] = {
        {"data folder under a file",
         [](const TempDir& temp) {
             write_file(temp / "plain", "");
             platform::set_environment_variable("XDG_DATA_HOME", temp / "plain" / "data");
         }},
        {"files/ is a file",
         [](const TempDir& temp) {
             fs::create_directories(temp / "data" / "Trash");
             write_file(temp / "data" / "Trash" / "files", "");
         }},
        {"info/ is a link to a folder elsewhere",
         [](const TempDir& temp) {
             fs::create_directories(temp / "data" / "Trash");
             fs::create_directories(temp / "elsewhere");
             fs::create_directory_symlink(temp / "elsewhere", temp / "data" / "Trash" / "info");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        TrashHome trash_home(temp);
        c.spoil(temp);
        write_file(temp / "photo.jpg", "photo");

        EXPECT_EQ(outcomes_of(fo::recycle_files({text(temp / "photo.jpg")})),
                  Outcomes{Outcome::failed});
        EXPECT_EQ(read_text(temp / "photo.jpg"), "photo");
        EXPECT_EQ(info_files_under(temp.path()), Texts{});
    }
}

TEST(Trash, FolderChoiceFollowsDeviceAndTopFolder) {
    const std::string uid = std::to_string(::geteuid());
    struct Case {
        const char* name;
        bool same_device;
        bool with_home;
        void (*setup)(const fs::path& top);
        bool shared;
    };
    const Case cases[] = {
        {"home device", true, true, [](const fs::path&) {}, false},
        {"other device", false, true, [](const fs::path&) {}, false},
        {"no home folder", true, false, [](const fs::path&) {}, false},
        {"sticky .Trash", false, true,
         [](const fs::path& top) {
             fs::create_directory(top / ".Trash");
             fs::permissions(top / ".Trash", fs::perms::all | fs::perms::sticky_bit);
         },
         true},
        {".Trash without the sticky bit", false, true,
         [](const fs::path& top) { fs::create_directory(top / ".Trash"); }, false},
        {".Trash a link to a sticky folder", false, true,
         [](const fs::path& top) {
             fs::create_directory(top / "sticky");
             fs::permissions(top / "sticky", fs::perms::all | fs::perms::sticky_bit);
             fs::create_directory_symlink(top / "sticky", top / ".Trash");
         },
         false},
        {".Trash a file", false, true, [](const fs::path& top) { write_file(top / ".Trash", ""); },
         false},
    };
    using Kind = platform::TrashFolder::Kind;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const fs::path top = temp / "top";
        fs::create_directory(top);
        c.setup(top);
        const fs::path home = temp / "data" / "Trash";
        std::vector<platform::TrashFolder> expected;
        if (c.same_device && c.with_home) {
            expected.push_back({home, {}, Kind::home});
        }
        if (c.shared) {
            expected.push_back({top / ".Trash" / uid, top, Kind::shared_top});
        }
        expected.push_back({top / (".Trash-" + uid), top, Kind::private_top});

        const auto home_device = c.with_home ? std::optional<std::uint64_t>(7) : std::nullopt;
        EXPECT_TRUE(platform::trash_folders_for(c.same_device ? 7 : 8, top,
                                                c.with_home ? home : fs::path(),
                                                home_device) == expected);
    }
}

// A top folder's trash, written for real; only the device numbers are made up.
TEST(Trash, TopFolderTrashHoldsAPathRelativeToTheTop) {
    const std::string uid = std::to_string(::geteuid());
    struct Case {
        const char* name;
        void (*setup)(const fs::path& top);
        const char* trash; // relative to the top; empty: the file must stay
    };
    std::vector<Case> cases = {
        {"sticky .Trash",
         [](const fs::path& top) {
             fs::create_directory(top / ".Trash");
             fs::permissions(top / ".Trash", fs::perms::all | fs::perms::sticky_bit);
         },
         ".Trash/UID"},
        {"no .Trash", [](const fs::path&) {}, ".Trash-UID"},
        {".Trash-$uid a link elsewhere",
         [](const fs::path& top) {
             fs::create_directory(top / "elsewhere");
             fs::create_directory_symlink(top / "elsewhere",
                                          top / (".Trash-" + std::to_string(::geteuid())));
         },
         ""},
    };
    if (::geteuid() == 0) {
        cases.push_back({".Trash-$uid of another user",
                         [](const fs::path& top) {
                             const fs::path own = top / ".Trash-0";
                             fs::create_directory(own);
                             ASSERT_EQ(::chown(own.c_str(), 4321, 4321), 0);
                         },
                         ""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const fs::path top = temp / "top";
        fs::create_directories(top / "sub");
        c.setup(top);
        write_file(top / "sub" / "a b.txt", "ab");
        const auto folders = platform::trash_folders_for(2, top, temp / "data" / "Trash", 1);

        const bool moved = platform::trash_entry(top / "sub" / "a b.txt", folders);

        std::string trash = c.trash;
        if (const auto at = trash.find("UID"); at != std::string::npos) {
            trash.replace(at, 3, uid);
        }
        EXPECT_EQ(moved, !trash.empty());
        if (trash.empty()) {
            EXPECT_EQ(read_text(top / "sub" / "a b.txt"), "ab");
            EXPECT_EQ(info_files_under(temp.path()), Texts{});
            continue;
        }
        EXPECT_FALSE(entry_exists(top / "sub" / "a b.txt"));
        EXPECT_EQ(read_text(top / trash / "files" / "a b.txt"), "ab");
        EXPECT_EQ(info_path_value(top / trash / "info" / "a b.txt.trashinfo"), "sub/a%20b.txt");
        EXPECT_EQ(mode_of(top / trash), 0700u);
        EXPECT_FALSE(entry_exists(temp / "data"));
    }
}

// A rename across devices never copies: the info file goes again and the next trash is tried.
TEST(Trash, CrossDeviceRenameRemovesTheInfoAndTriesTheNextTrash) {
    TempDir temp;
    struct stat shm {};
    struct stat tmp {};
    char pattern[] = "/dev/shm/fo-trash-XXXXXX";
    if (::stat("/dev/shm", &shm) != 0 || ::stat(temp.path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev || ::mkdtemp(pattern) == nullptr) {
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    }
    const fs::path other(pattern);
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup{other};
    const fs::path top = temp / "top";
    fs::create_directories(top);
    write_file(top / "photo.jpg", "photo");
    using Kind = platform::TrashFolder::Kind;
    const platform::TrashFolder wrong{other / "Trash", {}, Kind::home};
    const platform::TrashFolder right{top / ".Trash-x", top, Kind::private_top};

    EXPECT_FALSE(platform::trash_entry(top / "photo.jpg", {wrong}));
    EXPECT_EQ(read_text(top / "photo.jpg"), "photo");
    EXPECT_TRUE(fs::is_empty(other / "Trash" / "info"));
    EXPECT_TRUE(fs::is_empty(other / "Trash" / "files"));

    EXPECT_TRUE(platform::trash_entry(top / "photo.jpg", {wrong, right}));
    EXPECT_EQ(read_text(top / ".Trash-x" / "files" / "photo.jpg"), "photo");
    EXPECT_EQ(info_path_value(top / ".Trash-x" / "info" / "photo.jpg.trashinfo"), "photo.jpg");
    EXPECT_TRUE(fs::is_empty(other / "Trash" / "info"));
}

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return false;
}

// The program's standard output; no shell between. Nothing when it cannot be run.
std::optional<std::string> run_program(const Texts& arguments) {
    int out[2];
    if (::pipe(out) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t got; spawned == 0 && (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

TEST(Trash, AnotherTrashToolListsTheOriginalPaths) {
    if (!on_path("trash-list")) {
        GTEST_SKIP() << "trash-list (Debian package trash-cli) is not installed";
    }
    TempDir temp;
    TrashHome trash_home(temp);
    Texts batch;
    for (const char* name :
         {"plain.txt", "with space.txt", "100%.txt", "\xC3\x9Cn\xC3\xAF \xE6\x97\xA5.txt"}) {
        write_file(temp / name, name);
        batch.push_back(text(temp / name));
    }
    batch.push_back(text(temp / "plain.txt"));
    ASSERT_EQ(outcomes_of(fo::recycle_files({batch.begin(), batch.end() - 1})),
              Outcomes(batch.size() - 1, Outcome::recycled));
    // The same name a second time: a second entry with the same original path.
    write_file(temp / "plain.txt", "again");
    ASSERT_EQ(outcomes_of(fo::recycle_files({batch.back()})), Outcomes{Outcome::recycled});

    const std::optional<std::string> listing = run_program({"trash-list"});
    ASSERT_TRUE(listing.has_value());
    // One line per entry: "YYYY-MM-DD hh:mm:ss /original/path".
    std::size_t plain_lines = 0;
    for (const std::string& original : batch) {
        SCOPED_TRACE(original);
        EXPECT_NE(listing->find(" " + original + "\n"), std::string::npos) << *listing;
    }
    for (std::size_t at = 0; (at = listing->find(" " + batch[0] + "\n", at)) != std::string::npos;
         ++at) {
        ++plain_lines;
    }
    EXPECT_EQ(plain_lines, 2u) << *listing;
}

#endif

} // namespace
