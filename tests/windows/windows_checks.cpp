// What wine cannot show, checked by hand on a real Windows 10 or 11 machine (see
// docs/windows-checks.md). One line per check, then "N passed, N failed".
//
//   windows_checks [--online-only FILE]
//
// Everything is made in a fresh folder under %TEMP% and removed at the end; files a check
// recycles go to the Recycle Bin of %TEMP%'s drive.

#include "action_ledger.h"
#include "errors.h"
#include "file_record.h"
#include "hashing.h"
#include "paths.h"
#include "plan_execution.h"
#include "platform/file_system.h"
#include "platform/regular_file.h"
#include "platform/system.h"
#include "removal.h"
#include "scan.h"

#include <windows.h>
#include <shellapi.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace engine = file_organizer_engine;

constexpr DWORD RECALL_ATTRIBUTES = 0x00400000 | 0x00040000 | FILE_ATTRIBUTE_OFFLINE;

struct Tally {
    int passed = 0;
    int failed = 0;
};

// A check says what it found; an empty `failure` is a pass, `skipped` says why it could not run.
struct Finding {
    std::string failure;
    std::string detail;
    std::string skipped;
};

std::wstring long_form(const fs::path& path) {
    return engine::platform::win32_path(path);
}

void write(const fs::path& path, const std::string& content) {
    const std::wstring target = long_form(path);
    const HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot write " + engine::path_to_utf8(path));
    }
    DWORD written = 0;
    const BOOL ok =
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != content.size()) {
        throw std::runtime_error("cannot write " + engine::path_to_utf8(path));
    }
}

bool present(const fs::path& path) {
    return GetFileAttributesW(long_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Items and bytes in the Recycle Bin of the drive that holds `path`.
std::optional<std::pair<std::int64_t, std::int64_t>> bin_holds(const fs::path& path) {
    SHQUERYRBINFO info{};
    info.cbSize = sizeof info;
    const std::wstring root = path.root_name().native() + L"\\";
    if (SHQueryRecycleBinW(root.c_str(), &info) != S_OK) {
        return std::nullopt;
    }
    return std::make_pair(static_cast<std::int64_t>(info.i64NumItems),
                          static_cast<std::int64_t>(info.i64Size));
}

// Recycles the files and checks that none was deleted for good: each is in the bin (gone,
// and the bin grew by as many) or still in place with a reason.
Finding recycle_truthfully(const std::vector<fs::path>& files, const fs::path& drive_of) {
    const auto before = bin_holds(drive_of);
    std::vector<std::string> texts;
    for (const fs::path& file : files) {
        texts.push_back(engine::path_to_utf8(file));
    }
    const std::vector<engine::RemovalOutcome> outcomes = engine::recycle_files(texts);
    const auto after = bin_holds(drive_of);
    using Kind = engine::RemovalOutcome::Kind;
    // The paths of each outcome, in the batch's order.
    const auto paths_that = [&](Kind kind) {
        std::vector<std::size_t> places;
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            if (outcomes[i].kind == kind) {
                places.push_back(i);
            }
        }
        return places;
    };
    const std::vector<std::size_t> recycled = paths_that(Kind::recycled);
    const std::vector<std::size_t> remaining = paths_that(Kind::failed);
    const std::vector<std::size_t> deleted = paths_that(Kind::deleted);
    Finding finding;
    finding.detail = std::to_string(recycled.size()) + " recycled, " +
                     std::to_string(remaining.size()) + " in place, " +
                     std::to_string(deleted.size()) + " deleted for good";
    if (outcomes.size() != texts.size()) {
        finding.failure = std::to_string(outcomes.size()) + " outcomes for " +
                          std::to_string(texts.size()) + " files";
    }
    if (!deleted.empty()) {
        finding.failure = "the system deleted " + texts[deleted.front()] + " for good";
    }
    for (const std::size_t i : recycled) {
        if (present(engine::utf8_to_path(texts[i]))) {
            finding.failure = texts[i] + " counts as recycled but is still there";
        }
    }
    for (const std::size_t i : remaining) {
        if (!present(engine::utf8_to_path(texts[i]))) {
            finding.failure = texts[i] + " counts as in place but is gone";
        } else if (outcomes[i].reason.empty()) {
            finding.failure = texts[i] + " stays without a reason";
        }
    }
    if (before && after &&
        after->first - before->first < static_cast<std::int64_t>(recycled.size())) {
        finding.failure = "the bin grew by " + std::to_string(after->first - before->first) +
                          " items for " + std::to_string(recycled.size()) + " recycled";
    }
    return finding;
}

Finding batch_larger_than_the_bin(const fs::path& scratch) {
    std::vector<fs::path> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(scratch / ("room_" + std::to_string(i) + ".bin"));
        write(files.back(), std::string(700 * 1024, static_cast<char>('a' + i)));
    }
    Finding finding = recycle_truthfully(files, scratch);
    int gone = 0;
    for (const fs::path& file : files) {
        gone += present(file) ? 0 : 1;
    }
    if (finding.failure.empty() && gone == static_cast<int>(files.size())) {
        finding.skipped = "the bin took all three files of 700 KB; set the bin of this drive "
                          "to a custom size of 1 MB and run again";
    }
    return finding;
}

// A file whose whole path is `length` characters.
fs::path path_of_length(const fs::path& folder, std::size_t length) {
    fs::path path = folder;
    // Room is kept for a name of ten characters or more.
    while (path.native().size() + 1 + 50 + 1 + 10 <= length) {
        path /= std::wstring(50, L'p');
        CreateDirectoryW(long_form(path).c_str(), nullptr);
    }
    const std::size_t left = length - path.native().size() - 1;
    return path / (std::wstring(left - 4, L'f') + L".jpg");
}

Finding long_paths_into_the_bin(const fs::path& scratch) {
    std::vector<fs::path> files;
    for (const std::size_t length : {200U, 230U, 259U}) {
        const fs::path folder = scratch / ("bin" + std::to_string(length));
        CreateDirectoryW(long_form(folder).c_str(), nullptr);
        files.push_back(path_of_length(folder, length));
        write(files.back(), "long " + std::to_string(length));
    }
    return recycle_truthfully(files, scratch);
}

Finding substituted_drive(const fs::path& scratch) {
    const DWORD used = GetLogicalDrives();
    wchar_t letter = 0;
    for (wchar_t candidate = L'Z'; candidate > L'D'; --candidate) {
        if ((used & (1U << (candidate - L'A'))) == 0) {
            letter = candidate;
            break;
        }
    }
    Finding finding;
    if (letter == 0) {
        finding.skipped = "no free drive letter";
        return finding;
    }
    const std::wstring drive{letter, L':'};
    const fs::path target = scratch / "subst";
    CreateDirectoryW(long_form(target).c_str(), nullptr);
    if (!DefineDosDeviceW(0, drive.c_str(), target.c_str())) {
        finding.skipped = "DefineDosDevice refused the drive letter";
        return finding;
    }
    const fs::path file = fs::path(drive + L"\\subst.jpg");
    try {
        // Written in the folder itself: the drive letter is what the bin is asked about.
        write(target / "subst.jpg", "on a substituted drive");
        finding = recycle_truthfully({file}, file);
        if (finding.failure.empty() && !present(target / "subst.jpg")) {
            finding.failure = "a file of a drive without a volume was recycled with defaults";
        } else if (finding.failure.empty() &&
                   finding.detail.find(", 1 in place") == std::string::npos) {
            finding.failure = "the file on the substituted drive was not seen at all";
        }
    } catch (const std::exception& error) {
        finding.failure = error.what();
    }
    DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, drive.c_str(),
                     target.c_str());
    return finding;
}

bool long_paths_enabled() {
    DWORD value = 0;
    DWORD size = sizeof value;
    return RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\FileSystem",
                        L"LongPathsEnabled", RRF_RT_REG_DWORD, nullptr, &value,
                        &size) == ERROR_SUCCESS &&
           value != 0;
}

// Scan, pass, ledger, collect and delete in a tree of 300 characters, with the data folder
// as deep.
Finding deep_tree(const fs::path& scratch) {
    Finding finding;
    CreateDirectoryW(long_form(scratch / "tree").c_str(), nullptr);
    CreateDirectoryW(long_form(scratch / "data").c_str(), nullptr);
    const fs::path tree = path_of_length(scratch / "tree", 300).parent_path();
    const fs::path data = path_of_length(scratch / "data", 300).parent_path();
    write(tree / "keep.jpg", "the same photo");
    write(tree / "copy.jpg", "the same photo");
    write(tree / "collect.jpg", "collected");
    const auto kept_data = engine::platform::environment_variable("LOCALAPPDATA");
    engine::platform::set_environment_variable("LOCALAPPDATA", data);
    try {
        engine::RecordList records;
        engine::scan_files(tree, ".jpg",
                           [&](engine::RecordPtr record) { records.push_back(std::move(record)); });
        engine::identify_duplicates(records);
        for (const engine::RecordPtr& record : records) {
            if (record->name() == "copy.jpg") {
                record->set_action(engine::Action::delete_);
            } else if (record->name() == "collect.jpg") {
                record->set_action(engine::Action::collect);
            }
        }
        engine::ActionLedger ledger(tree, "Images", engine::ExtensionSet{".jpg"});
        engine::PlanSettings settings;
        settings.source_root = tree;
        settings.destination_root = scratch / "dest";
        settings.structure = engine::Structure::flatten;
        const engine::PlanOutcome outcome =
            engine::run_plan(engine::snapshot_plan(records), settings, ledger);
        finding.detail = std::to_string(records.size()) + " files scanned; " +
                         std::to_string(engine::outcome_count(outcome.counts, "verified")) +
                         " verified, " +
                         std::to_string(engine::outcome_count(outcome.counts, "deleted")) +
                         " deleted" + (long_paths_enabled() ? " (LongPathsEnabled is on)" : "");
        if (records.size() != 3 || engine::outcome_count(outcome.counts, "verified") != 1 ||
            engine::outcome_count(outcome.counts, "deleted") != 1 || !present(tree / "keep.jpg") ||
            present(tree / "copy.jpg")) {
            finding.failure = "the run did not do what was staged";
        }
    } catch (const std::exception& error) {
        finding.failure = error.what();
    }
    engine::platform::set_environment_variable("LOCALAPPDATA", kept_data);
    return finding;
}

std::string read_all(const fs::path& path) {
    engine::platform::RegularFile file(path);
    std::string content(static_cast<std::size_t>(file.size()), '\0');
    content.resize(file.read(content.data(), content.size()));
    return content;
}

// What the preview reads for "Holiday.\p.jpg" and "CON.jpg" is that very file.
Finding exact_preview_names(const fs::path& scratch) {
    Finding finding;
    engine::platform::create_private_directories(scratch / "Holiday.");
    engine::platform::create_private_directories(scratch / "Holiday");
    write(scratch / "Holiday." / "p.jpg", "with the dot");
    write(scratch / "Holiday" / "p.jpg", "without the dot");
    write(scratch / "CON.jpg", "not the console");
    if (read_all(scratch / "Holiday." / "p.jpg") != "with the dot") {
        finding.failure = "Holiday.\\p.jpg reads another file";
    } else if (read_all(scratch / "CON.jpg") != "not the console") {
        finding.failure = "CON.jpg reads another file";
    }
    return finding;
}

Finding online_only(const std::optional<fs::path>& placeholder) {
    Finding finding;
    if (!placeholder) {
        finding.skipped = "give an online-only file of a cloud drive with --online-only FILE";
        return finding;
    }
    const DWORD before = GetFileAttributesW(long_form(*placeholder).c_str());
    const engine::platform::FileStat stat = engine::platform::stat_path(*placeholder);
    if (!stat.online_only) {
        finding.failure = "the file is not seen as online only";
        return finding;
    }
    const std::string name = engine::path_to_utf8(placeholder->filename());
    engine::RecordList records{std::make_shared<engine::FileRecord>(
        engine::path_to_utf8(*placeholder), engine::path_to_utf8(placeholder->parent_path()), name,
        engine::file_extension(name), stat.size, stat.modified, stat.changed,
        engine::FileIdentity{stat.device, stat.inode}, engine::Presence::online_only)};
    engine::identify_duplicates(records);
    const DWORD after = GetFileAttributesW(long_form(*placeholder).c_str());
    if ((before & RECALL_ATTRIBUTES) != 0 && (after & RECALL_ATTRIBUTES) == 0) {
        finding.failure = "the duplicate pass downloaded the file";
    }
    return finding;
}

void report(Tally& tally, const char* name, const std::function<Finding()>& check) {
    Finding finding;
    try {
        finding = check();
    } catch (const std::exception& error) {
        finding.failure = error.what();
    }
    if (!finding.skipped.empty() && finding.failure.empty()) {
        std::printf("SKIP  %s: %s\n", name, finding.skipped.c_str());
        return;
    }
    const bool passed = finding.failure.empty();
    (passed ? tally.passed : tally.failed) += 1;
    std::printf("%s  %s%s%s\n", passed ? "PASS" : "FAIL", name,
                finding.detail.empty() ? "" : (": " + finding.detail).c_str(),
                passed ? "" : (" - " + finding.failure).c_str());
}

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::optional<fs::path> placeholder;
    for (int i = 1; i < argc; ++i) {
        if (std::wstring_view(argv[i]) == L"--online-only" && i + 1 < argc) {
            placeholder = fs::path(argv[++i]);
        } else {
            std::printf("usage: windows_checks [--online-only FILE]\n");
            return 2;
        }
    }
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) {
        std::printf("no temporary folder\n");
        return 2;
    }
    const fs::path scratch = fs::path(std::wstring(temp, length)) /
                             (L"fo-windows-checks-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(GetTickCount64()));
    engine::platform::create_private_directories(scratch);

    Tally tally;
    report(tally, "a batch larger than the bin's room",
           [&] { return batch_larger_than_the_bin(scratch); });
    report(tally, "paths of 200-259 characters into the bin",
           [&] { return long_paths_into_the_bin(scratch); });
    report(tally, "a substituted drive has no bin", [&] { return substituted_drive(scratch); });
    report(tally, "a tree of 300 characters", [&] { return deep_tree(scratch); });
    report(tally, "the preview reads the very file", [&] { return exact_preview_names(scratch); });
    report(tally, "an online-only file is not read", [&] { return online_only(placeholder); });

    // Through the long form, as the deep folders were made.
    std::error_code ignored;
    fs::remove_all(fs::path(long_form(scratch)), ignored);

    std::printf("%d passed, %d failed\n", tally.passed, tally.failed);
    return tally.failed == 0 ? 0 : 1;
}
