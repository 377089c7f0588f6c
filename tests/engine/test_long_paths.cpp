/*
 * Checks that path resolution, the action ledger, the digest cache and the pin store work on paths
 * longer than 300 characters whose names end in a dot or a space. The tests build such folders
 * under a fresh temporary folder, and one Windows test resolves a short 8.3 name instead. The
 * storage tests set LOCALAPPDATA to a deep folder before they call the engine, because the stores
 * take their place from it at that moment. Expected paths are compared as they were built, so a
 * name that lost its last dot or space shows up as a mismatch.
 */
#include "action_ledger.h"
#include "digest_cache.h"
#include "hashing.h"
#include "paths.h"
#include "pin_store.h"
#include "platform/file_copy.h"
#include "platform/file_system.h"
#include "platform/small_file.h"
#include "platform/system.h"
#include "scan.h"
#include "test_support.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace fo = file_organizer_engine;
namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

namespace {

// Deeper than MAX_PATH (260), below a first name that ends in a dot or a space: Win32's
// plain form stops short of such a path and cuts the name, the "\\?\" form reaches it.
fs::path deep_below(const fs::path& base, const std::string& first) {
    fs::path path = base / first;
    // Each round adds 42 characters: a separator, 40 letters and a dot. A 30-character base with
    // "data." starts at 36, stands at 288 after six rounds and stops at 330 after the seventh. At
    // most eight rounds run, so the letters stay within a to h.
    for (int level = 0; path.native().size() <= 300; ++level) {
        path /= std::string(40, static_cast<char>('a' + level)) + ".";
    }
    return path;
}

void write(const fs::path& path, std::string_view content) {
    fo::platform::overwrite_regular_file(path, content);
}

std::string read(const fs::path& path) {
    return fo::platform::read_regular_file(path, 1 << 20);
}

bool present(const fs::path& path) {
    return fo::platform::kind_at(path).has_value();
}

// A temporary folder as the system names it (links resolved).
fs::path resolved_temp(const TempDir& temp) {
    // The engine returns resolved paths, so a base that still ran through a link would make the
    // comparisons fail. canonical() needs the folder to exist.
    return fs::canonical(temp.path());
}

TEST(LongPaths, ResolvePathKeepsADeepPathAsItIs) {
    TempDir temp;
    const fs::path folder = deep_below(resolved_temp(temp), "album.");
    fo::platform::create_private_directories(folder / "sub ");
    write(folder / "photo.jpg.", "x");
    struct Case {
        fs::path given;
        fs::path resolved;
    };
    // The last row names two entries that do not exist: they must come back unchanged, with the
    // dot and the space at their ends.
    const Case cases[] = {
        {folder, folder},
        {folder / "photo.jpg.", folder / "photo.jpg."},
        {folder / "sub " / ".." / "photo.jpg.", folder / "photo.jpg."},
        {folder / "missing." / "new ", folder / "missing." / "new "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fo::resolve_path(c.given), c.resolved) << fo::path_to_utf8(c.given);
    }
}

#ifdef _WIN32
// A path given in its 8.3 form resolves to the names themselves.
TEST(LongPaths, ResolvePathGivesTheNamesOfAShortForm) {
    TempDir temp;
    const fs::path folder = resolved_temp(temp) / "holiday album";
    fo::platform::create_private_directories(folder);
    write(folder / "photo of the sea.jpeg", "x");
    // The file has to exist by now, since Windows looks up the short name on disk.
    const std::wstring long_form = fo::platform::win32_path(folder / "photo of the sea.jpeg");
    std::wstring short_form(MAX_PATH, L'\0');
    // On success the call returns the length without the closing null, so the resize cuts the
    // buffer to the text itself.
    short_form.resize(GetShortPathNameW(long_form.c_str(), short_form.data(), MAX_PATH));
    short_form = fo::platform::without_win32_prefix(short_form);
    // A volume can have 8.3 names turned off. The short form then equals the long one and the
    // checks below would prove nothing, so the test stops here.
    ASSERT_NE(fs::path(short_form).filename(), "photo of the sea.jpeg");
    EXPECT_EQ(fo::resolve_path(short_form), folder / "photo of the sea.jpeg");
    EXPECT_EQ(fo::resolve_path(fs::path(short_form) / "new"),
              folder / "photo of the sea.jpeg" / "new");
}
#endif

TEST(LongPaths, TheLedgerWorksInADeepDataFolderAndRoot) {
    TempDir temp;
    // Only the root and the destination are created below; the data folder is left for the ledger
    // to make.
    const fs::path data = deep_below(resolved_temp(temp), "data.");
    const fs::path root = deep_below(resolved_temp(temp), "photos ");
    const fs::path destination = deep_below(resolved_temp(temp), "copies.");
    fo::platform::create_private_directories(root);
    fo::platform::create_private_directories(destination);
    ScopedEnv local("LOCALAPPDATA", data);

    fo::ActionLedger ledger(root, "Images", {".jpg"});
    EXPECT_EQ(ledger.session_dir().parent_path(),
              data / "Corvantis" / "FileOrganizer" / "sessions");
    EXPECT_EQ(ledger.metadata().at("source_root"), fo::path_to_utf8(root));
    ledger.append("scan_started");
    // Each text becomes an entry of its own under the same event name, which is why the journal is
    // searched for "hashed" directly followed by the second text.
    ledger.append_texts("hashed", {"\"n\": 1", "\"n\": 2"});
    ledger.finalize();
    EXPECT_NE(read(ledger.journal_path()).find("\"hashed\", \"n\": 2"), std::string::npos);
    EXPECT_NE(read(ledger.summary_path()).find("\"scan_started\": 1"), std::string::npos);

    const fs::path exported = ledger.export_to(destination);
    EXPECT_EQ(exported, destination / ".organizer_sessions" / ledger.session_id());
    // Pointers avoid copying the two paths; they stay valid because the ledger outlives the loop.
    for (const fs::path* file : {&ledger.journal_path(), &ledger.summary_path()}) {
        ASSERT_TRUE(present(exported / file->filename())) << fo::path_to_utf8(*file);
        EXPECT_EQ(read(exported / file->filename()), read(*file));
    }
}

TEST(LongPaths, TheDigestCacheSavesAndLoadsInADeepDataFolder) {
    TempDir temp;
    const fs::path data = deep_below(resolved_temp(temp), "data.");
    const fs::path root = deep_below(resolved_temp(temp), "photos.");
    fo::platform::create_private_directories(root);
    write(root / "a.jpg", "same");
    write(root / "b.jpg", "same");
    ScopedEnv local("LOCALAPPDATA", data);
    const fs::path path = fo::digest_cache_path();
    EXPECT_EQ(path, data / "Corvantis" / "FileOrganizer" / "digest_cache.bin");

    // A save removes what a killed save left beside the cache.
    fs::path abandoned = path;
    // Appends to the file name without a separator, giving digest_cache.bin.0123.tmp beside the
    // cache.
    abandoned += ".0123.tmp";
    write(abandoned, "partial");
    // Dated two hours back, the file looks long abandoned and not like one that a save is still
    // writing.
    const auto two_hours_ago = std::chrono::system_clock::now() - std::chrono::hours(2);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(two_hours_ago.time_since_epoch()).count();
    // For Windows, 11644473600 seconds are added to get from 1970 back to 1601, then each second
    // counts as 10,000,000 ticks: Unix second 0 becomes 116444736000000000.
    fo::platform::FileTimes times;
#ifdef _WIN32
    // 100 ns ticks since 1601.
    times.modified = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000u;
    times.accessed = times.modified;
#else
    times.modified_seconds = seconds;
    times.accessed_seconds = seconds;
#endif
    // Has to follow the write, which would set the modified time to now again.
    fo::platform::set_file_times(abandoned, times);

    fo::RecordList records;
    fo::scan_files(root, ".jpg",
                   [&](fo::RecordPtr record) { records.push_back(std::move(record)); });
    ASSERT_EQ(records.size(), 2u);
    fo::DigestCache cache;
    // The cache is still empty here, so its lookup can supply no digest and both files have to be
    // hashed.
    const auto groups = fo::identify_duplicates(
        records, {}, {}, [](const std::string&) {}, 0,
        [&](const fo::FileRecord& record) { return cache.find(record); });
    EXPECT_EQ(groups.size(), 1u);
    // The pass is stamped an hour ahead, clearly later than the files written a moment ago; both
    // entries are expected back after the load.
    cache.add_pass(records, fo::current_time() + std::chrono::hours(1));
    cache.save(path);

    // A second cache object, so the digests compared below can only have come from the file.
    const fo::DigestCache loaded = fo::DigestCache::load(path);
    EXPECT_EQ(loaded.size(), 2u);
    for (const fo::RecordPtr& record : records) {
        EXPECT_EQ(loaded.find(*record), record->sha256()) << record->name();
    }
    EXPECT_FALSE(present(abandoned));
}

TEST(LongPaths, ThePinStoreSavesAndVerifiesInADeepDataFolder) {
    TempDir temp;
    const fs::path data = deep_below(resolved_temp(temp), "data ");
    ScopedEnv local("LOCALAPPDATA", data);
    EXPECT_EQ(fo::pin_config_path(), data / "Corvantis" / "FileOrganizer" / "delete_pin.json");
    EXPECT_FALSE(fo::has_delete_pin());
    // The second write goes over the first's file and its leftover temporary.
    write(data / "Corvantis" / "FileOrganizer" / "delete_pin.tmp", "left over");
    for (const char* pin : {"1234", "98765"}) {
        // The lowest iteration count keeps each derivation short.
        fo::set_delete_pin(pin, fo::PinDerivation{{}, fo::PIN_MIN_ITERATIONS});
        EXPECT_TRUE(fo::has_delete_pin()) << pin;
        EXPECT_TRUE(fo::verify_delete_pin(pin)) << pin;
        EXPECT_FALSE(fo::verify_delete_pin("0000")) << pin;
    }
    // The file now holds the second PIN alone; the first one must no longer open it.
    EXPECT_FALSE(fo::verify_delete_pin("1234"));
}

} // namespace
