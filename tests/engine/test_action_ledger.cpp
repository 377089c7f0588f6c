#include "action_ledger.h"
#include "clock.h"
#include "errors.h"
#include "paths.h"
#include "platform/durable_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#endif

namespace fo = file_organizer_engine;
namespace fs = std::filesystem;
using fo::Json;
using test_support::ScopedEnv;
using test_support::TempDir;
using namespace std::chrono;

namespace {

#ifdef _WIN32
constexpr const char* SEP = "\r\n";
constexpr const char* HOME_VARIABLE = "USERPROFILE";
#else
constexpr const char* SEP = "\n";
constexpr const char* HOME_VARIABLE = "HOME";
#endif

fo::TimePoint at(sys_days day, microseconds since_midnight) {
    return fo::TimePoint(
        duration_cast<fo::TimePoint::duration>(day.time_since_epoch() + since_midnight));
}

// Each reading of the clock is `step` later than the one before, starting at `first`.
fo::ClockFunction stepping_clock(fo::TimePoint first, microseconds step) {
    auto readings = std::make_shared<std::atomic<long long>>(0);
    return [first, step, readings] {
        return first + duration_cast<fo::TimePoint::duration>(step * readings->fetch_add(1));
    };
}

std::string read_file(const fs::path& path) {
    std::string content(static_cast<std::size_t>(fs::file_size(path)), '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    return content;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    const std::string separator = SEP;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no line break>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + separator.size();
    }
    return lines;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(fo::path_to_utf8(entry.path().filename()));
    }
    return names;
}

using Counts = std::vector<std::pair<std::string, std::int64_t>>;

class ActionLedgerTest : public ::testing::Test {
protected:
    TempDir temp;
    ScopedEnv app_data{"LOCALAPPDATA", temp / "appdata"};

    fs::path sessions() const {
        return temp / "appdata" / "Corvantis" / "FileOrganizer" / "sessions";
    }
    fs::path resolved(std::string_view name) const { return fs::canonical(temp.path()) / name; }
    fo::ActionLedger make_ledger() const {
        return fo::ActionLedger(temp / "photos", "Images", {".jpg", ".png"});
    }
};

bool is_lower_hex(std::string_view text) {
    return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST_F(ActionLedgerTest, SessionIdAndStartComeFromOneClockReading) {
    struct Case {
        fo::TimePoint moment;
        const char* stamp;
        const char* started_at;
    };
    const Case cases[] = {
        {at(sys_days{2026y / December / 20}, hours{9} + minutes{5} + seconds{7} + microseconds{42}),
         "20261220T090507000042Z", "2026-12-20T09:05:07.000042+00:00"},
        // At a whole second the id keeps six zeros while the time drops its fraction.
        {at(sys_days{2026y / December / 20}, hours{9} + minutes{5} + seconds{7}),
         "20261220T090507000000Z", "2026-12-20T09:05:07+00:00"},
        {at(sys_days{2024y / February / 29},
            hours{23} + minutes{59} + seconds{59} + microseconds{999999}),
         "20240229T235959999999Z", "2024-02-29T23:59:59.999999+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp);
        // A clock that moves on every reading shows a second reading at once.
        fo::ScopedClock clock(stepping_clock(c.moment, microseconds{1}));
        const fo::ActionLedger ledger = make_ledger();
        const std::string& id = ledger.session_id();
        ASSERT_EQ(id.size(), 22u + 1 + 8) << id;
        EXPECT_EQ(id.substr(0, 23), std::string(c.stamp) + "-");
        EXPECT_TRUE(is_lower_hex(id.substr(23))) << id;
        EXPECT_EQ(ledger.metadata()["session_id"], id);
        EXPECT_EQ(ledger.metadata()["started_at"], c.started_at);
        EXPECT_EQ(ledger.session_dir(), sessions() / id);
        EXPECT_EQ(ledger.journal_path(), sessions() / id / "journal.jsonl");
        EXPECT_EQ(ledger.summary_path(), sessions() / id / "session.json");
        // The folder is made, but no file until the first event.
        ASSERT_TRUE(fs::is_directory(ledger.session_dir()));
        EXPECT_TRUE(names_in(ledger.session_dir()).empty());
        EXPECT_TRUE(ledger.counts().empty());
    }
}

TEST_F(ActionLedgerTest, LedgersOfTheSameMicrosecondGetTheirOwnFolders) {
    const auto moment = at(sys_days{2026y / December / 20}, hours{9} + microseconds{5});
    fo::ScopedClock clock([moment] { return moment; });
    const fo::ActionLedger first = make_ledger();
    const fo::ActionLedger second = make_ledger();
    EXPECT_EQ(first.session_id().substr(0, 23), second.session_id().substr(0, 23));
    EXPECT_NE(first.session_id(), second.session_id());
    EXPECT_EQ(names_in(sessions()),
              (std::set<std::string>{first.session_id(), second.session_id()}));
}

TEST_F(ActionLedgerTest, MetadataHoldsTheResolvedRootAndNormalizedExtensions) {
    const fo::ActionLedger ledger(temp / "a" / ".." / "photos", "Custom",
                                  {"JPG", " .Png ", "gif", ".jpg"});
    std::vector<std::string> keys;
    for (const auto& [key, value] : ledger.metadata().items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "session_id", "started_at",
                                              "source_root", "category", "extensions"}));
    EXPECT_EQ(ledger.metadata()["schema_version"], 2);
    EXPECT_EQ(ledger.metadata()["source_root"], fo::path_to_utf8(resolved("photos")));
    EXPECT_EQ(ledger.metadata()["category"], "Custom");
    EXPECT_EQ(fo::to_compact_json(ledger.metadata()["extensions"]), R"([".gif", ".jpg", ".png"])");
}

TEST_F(ActionLedgerTest, SourceRootIsExpandedMadeAbsoluteAndResolved) {
    fs::create_directories(temp / "home");
    fs::create_directories(temp / "real");
    ScopedEnv home(HOME_VARIABLE, temp / "home");
    struct WorkingFolder {
        fs::path previous = fs::current_path();
        explicit WorkingFolder(const fs::path& folder) { fs::current_path(folder); }
        ~WorkingFolder() { fs::current_path(previous); }
    } working_folder(temp.path());
    struct Case {
        fs::path given;
        fs::path expected;
    };
    std::vector<Case> cases = {
        {fs::path("relative") / "x", resolved("relative") / "x"},
        {fs::path("~"), resolved("home")},
        {fs::path("~") / "pics", resolved("home") / "pics"},
        // Only a "~" of its own is the home folder.
        {fs::path("~pics"), resolved("~pics")},
        {temp / "real" / "." / "y", resolved("real") / "y"},
    };
#ifndef _WIN32
    fs::create_directory_symlink(temp / "real", temp / "link");
    cases.push_back({temp / "link" / "z", resolved("real") / "z"});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(fo::path_to_utf8(c.given));
        const fo::ActionLedger ledger(c.given, "Images", {".jpg"});
        EXPECT_EQ(ledger.metadata()["source_root"], fo::path_to_utf8(c.expected));
    }
}

TEST_F(ActionLedgerTest, JournalAndSummaryAreByteExact) {
    const auto start = at(sys_days{2026y / December / 20}, hours{9} + minutes{5} + seconds{7});
    fo::ScopedClock clock(stepping_clock(start, milliseconds{250}));
    fo::ActionLedger ledger = make_ledger();
    const std::string id = ledger.session_id();

    ledger.append("scan_started", Json{{"recursive", true}});
    EXPECT_TRUE(fs::exists(ledger.journal_path()));
    Json files = Json::array();
    Json first_file = Json::object();
    first_file["path"] = R"(C:\Users\Zoë\b.jpg)";
    first_file["folder"] = R"(C:\Users\Zoë)";
    first_file["size"] = 1024;
    first_file["modified"] = 1734567890.5;
    files.push_back(first_file);
    Json second_file = Json::object();
    second_file["path"] = "/home/u/caf\xe9.png";
    second_file["folder"] = "/home/u";
    second_file["size"] = 0;
    second_file["modified"] = 1734567890.0;
    files.push_back(second_file);
    Json batch = Json::object();
    batch["count"] = 2;
    batch["files"] = files;
    ledger.append("discovered_batch", batch, fo::Durability::buffered);
    std::vector<Json> hashed;
    for (const char* name : {"/p/1.jpg", "/p/2.jpg"}) {
        Json item = Json::object();
        item["event"] = "hashed";
        item["path"] = name;
        item["sha256"] = "ab01";
        hashed.push_back(item);
    }
    ledger.append_events(hashed, fo::Durability::buffered);
    Json staged = Json::object();
    staged["path"] = "/p/1.jpg";
    staged["sha256"] = "";
    staged["duplicate_group"] = "";
    ledger.append("keep_staged", staged);

    const std::string journal =
        std::string(R"({"at": "2026-12-20T09:05:07.250000+00:00", "event": "scan_started", )"
                    R"("recursive": true})") +
        SEP +
        R"({"at": "2026-12-20T09:05:07.500000+00:00", "event": "discovered_batch", "count": 2, )"
        R"("files": [{"path": "C:\\Users\\Zo\u00eb\\b.jpg", "folder": "C:\\Users\\Zo\u00eb", )"
        R"("size": 1024, "modified": 1734567890.5}, {"path": "/home/u/caf\udce9.png", )"
        R"("folder": "/home/u", "size": 0, "modified": 1734567890.0}]})" +
        SEP +
        R"({"at": "2026-12-20T09:05:07.750000+00:00", "event": "hashed", "path": "/p/1.jpg", )"
        R"("sha256": "ab01"})" +
        SEP +
        R"({"at": "2026-12-20T09:05:08+00:00", "event": "hashed", "path": "/p/2.jpg", )"
        R"("sha256": "ab01"})" +
        SEP +
        R"({"at": "2026-12-20T09:05:08.250000+00:00", "event": "keep_staged", )"
        R"("path": "/p/1.jpg", "sha256": "", "duplicate_group": ""})" +
        SEP;
    EXPECT_EQ(read_file(ledger.journal_path()), journal);

    Json extras = Json::object();
    extras["operation_counts"] = Json{{"verified", 2}};
    extras["source_files_modified"] = true;
    EXPECT_EQ(ledger.finalize(false, extras), ledger.summary_path());
    const std::string summary =
        std::string("{") + SEP +           //
        "  \"schema_version\": 2," + SEP + //
        "  \"session_id\": \"" + id + "\"," + SEP +
        "  \"started_at\": \"2026-12-20T09:05:07+00:00\"," + SEP +
        "  \"source_root\": " + fo::json_string_literal(fo::path_to_utf8(resolved("photos"))) +
        "," + SEP +                           //
        "  \"category\": \"Images\"," + SEP + //
        "  \"extensions\": [" + SEP +         //
        "    \".jpg\"," + SEP +               //
        "    \".png\"" + SEP +                //
        "  ]," + SEP +                        //
        "  \"finished_at\": \"2026-12-20T09:05:08.500000+00:00\"," + SEP +
        "  \"cancelled\": false," + SEP +      //
        "  \"counts\": {" + SEP +              //
        "    \"scan_started\": 1," + SEP +     //
        "    \"discovered_batch\": 1," + SEP + //
        "    \"hashed\": 2," + SEP +           //
        "    \"keep_staged\": 1" + SEP +       //
        "  }," + SEP +                         //
        "  \"operation_counts\": {" + SEP +    //
        "    \"verified\": 2" + SEP +          //
        "  }," + SEP +                         //
        "  \"source_files_modified\": true" + SEP + "}";
    EXPECT_EQ(read_file(ledger.summary_path()), summary);
    EXPECT_EQ(names_in(ledger.session_dir()),
              (std::set<std::string>{"journal.jsonl", "session.json"}));
}

// Lines whose members come as text are the lines of the same values as Json items, byte for
// byte: the escapes, the number forms, an empty member list, the stamps and the counts.
TEST_F(ActionLedgerTest, TextLinesAreTheLinesOfTheirItems) {
    struct Member {
        std::string key;
        Json value;
    };
    const std::vector<std::vector<Member>> lines = {
        {{"path", "C:\\Users\\Zo\xc3\xab\\\"q\".jpg"}, {"size", std::uint64_t{1024}}},
        {{"path", "/home/u/caf\xe9 \xf0\x9f\x98\x80\t\n.png"},
         {"size", std::numeric_limits<std::uint64_t>::max()},
         {"modified", 1734567890.5}},
        {},
        {{"modified", 1734567890.0}, {"small", 0.0001}, {"large", 1e16}, {"negative", -1.5}},
        {{"offset", std::int64_t{-3}}, {"folder", ""}},
    };
    std::vector<Json> items;
    std::vector<std::string> texts;
    for (const auto& members : lines) {
        Json item = Json::object();
        item["event"] = "probe";
        std::string text;
        for (const Member& member : members) {
            item[member.key] = member.value;
            if (!text.empty()) {
                text += ", ";
            }
            fo::append_json_string(text, member.key);
            text += ": ";
            if (member.value.is_string()) {
                fo::append_json_string(text, member.value.get<std::string>());
            } else if (member.value.is_number_unsigned()) {
                fo::append_json_number(text, member.value.get<std::uint64_t>());
            } else if (member.value.is_number_integer()) {
                fo::append_json_number(text, member.value.get<std::int64_t>());
            } else {
                fo::append_json_number(text, member.value.get<double>());
            }
        }
        items.push_back(std::move(item));
        texts.push_back(std::move(text));
    }
    const auto start = at(sys_days{2026y / December / 20}, hours{9} + microseconds{999999});
    const auto journal_of = [&](const std::function<void(fo::ActionLedger&)>& write) {
        fo::ScopedClock clock(stepping_clock(start, milliseconds{250}));
        fo::ActionLedger ledger = make_ledger();
        write(ledger);
        return std::pair(read_file(ledger.journal_path()), ledger.counts());
    };
    const auto from_items = journal_of(
        [&](fo::ActionLedger& ledger) { ledger.append_events(items, fo::Durability::buffered); });
    const auto from_texts = journal_of([&](fo::ActionLedger& ledger) {
        ledger.append_texts("probe", texts, fo::Durability::buffered);
        ledger.append_texts("never", {}, fo::Durability::synced);
    });
    EXPECT_EQ(lines_of(from_texts.first).size(), lines.size());
    EXPECT_EQ(from_texts.first, from_items.first);
    EXPECT_EQ(from_texts.second, (Counts{{"probe", 5}}));

    // Each line of its own event, in the given order, counted by first occurrence.
    const std::vector<std::string> events = {"keep_staged", "recycle_staged", "keep_staged",
                                             "odd \"event\"\n", "recycle_staged"};
    std::vector<fo::ActionLedger::EventText> event_texts;
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i]["event"] = events[i];
        event_texts.push_back({events[i], texts[i]});
    }
    const auto from_mixed_items = journal_of(
        [&](fo::ActionLedger& ledger) { ledger.append_events(items, fo::Durability::synced); });
    const auto from_mixed_texts = journal_of([&](fo::ActionLedger& ledger) {
        ledger.append_texts(event_texts, fo::Durability::synced);
        ledger.append_texts(std::vector<fo::ActionLedger::EventText>{}, fo::Durability::synced);
    });
    EXPECT_EQ(from_mixed_texts.first, from_mixed_items.first);
    EXPECT_EQ(from_mixed_texts.second,
              (Counts{{"keep_staged", 2}, {"recycle_staged", 2}, {"odd \"event\"\n", 1}}));

    // One reading of the clock for a whole block: every line carries the first line's stamp,
    // and the next line the reading after it.
    const auto from_one_reading = journal_of([&](fo::ActionLedger& ledger) {
        ledger.append_texts(event_texts, fo::Durability::synced, fo::LineTimes::one_for_all);
        ledger.append_texts({{"after", ""}}, fo::Durability::synced);
    });
    const std::vector<std::string> each_read = lines_of(from_mixed_items.first);
    const auto stamp_of = [](const std::string& line) {
        return line.substr(0, line.find("\", ") + 1);
    };
    std::vector<std::string> expected;
    for (const std::string& line : each_read) {
        expected.push_back(stamp_of(each_read.front()) + line.substr(stamp_of(line).size()));
    }
    expected.push_back(stamp_of(each_read[1]) + ", \"event\": \"after\"}");
    EXPECT_EQ(lines_of(from_one_reading.first), expected);
    EXPECT_EQ(
        from_one_reading.second,
        (Counts{{"keep_staged", 2}, {"recycle_staged", 2}, {"odd \"event\"\n", 1}, {"after", 1}}));
}

TEST_F(ActionLedgerTest, CountsFollowFirstOccurrenceAndIncludeBlocks) {
    fo::ActionLedger ledger = make_ledger();
    ledger.append("scan_started", Json{{"recursive", true}});
    ledger.append("discovered_batch", Json::object(), fo::Durability::buffered);
    ledger.append_events({Json{{"event", "hashed"}}, Json{{"event", "duplicate_grouped"}},
                          Json{{"event", "hashed"}}},
                         fo::Durability::buffered);
    ledger.append("discovered_batch", Json::object(), fo::Durability::buffered);
    ledger.append("keep_staged");
    ledger.append("scan_started", Json{{"recursive", false}});
    EXPECT_EQ(ledger.counts(), (Counts{{"scan_started", 2},
                                       {"discovered_batch", 2},
                                       {"hashed", 2},
                                       {"duplicate_grouped", 1},
                                       {"keep_staged", 1}}));
    EXPECT_EQ(lines_of(read_file(ledger.journal_path())).size(), 8u);
}

TEST_F(ActionLedgerTest, EmptyBlockAndNoEventsLeaveNoJournal) {
    fo::ActionLedger ledger = make_ledger();
    ledger.append_events({});
    EXPECT_FALSE(fs::exists(ledger.journal_path()));
    EXPECT_TRUE(ledger.counts().empty());

    // Export copies only what exists: nothing, then the summary alone.
    const fs::path folder = ledger.export_to(temp / "dest");
    EXPECT_EQ(folder, resolved("dest") / ".organizer_sessions" / ledger.session_id());
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(names_in(folder).empty());
    ledger.finalize(true);
    EXPECT_EQ(ledger.export_to(temp / "dest"), folder);
    EXPECT_EQ(names_in(folder), std::set<std::string>{"session.json"});
    EXPECT_FALSE(fs::exists(ledger.journal_path()));
    const auto summary = Json::parse(read_file(folder / "session.json"));
    EXPECT_EQ(summary["cancelled"], true);
    EXPECT_EQ(summary["counts"], Json::object());
}

TEST_F(ActionLedgerTest, SecondFinalizeRewritesWithCumulativeCounts) {
    const auto start = at(sys_days{2026y / December / 20}, hours{9});
    fo::ScopedClock clock(stepping_clock(start, seconds{1}));
    fo::ActionLedger ledger = make_ledger();
    ledger.append("recycled");
    ledger.finalize(
        false, Json{{"operation_counts", Json{{"recycled", 1}}}, {"source_files_modified", true}});
    ledger.append("recycled");
    ledger.append("deleted");
    ledger.finalize(true, Json{{"operation_counts", Json{{"deleted", 1}}}});

    const auto summary = fo::Json::parse(read_file(ledger.summary_path()));
    EXPECT_EQ(summary["finished_at"], "2026-12-20T09:00:05+00:00");
    EXPECT_EQ(summary["cancelled"], true);
    EXPECT_EQ(fo::to_compact_json(summary["counts"]), R"({"recycled": 2, "deleted": 1})");
    EXPECT_EQ(fo::to_compact_json(summary["operation_counts"]), R"({"deleted": 1})");
    EXPECT_FALSE(summary.contains("source_files_modified"));
    EXPECT_FALSE(fs::exists(ledger.session_dir() / "session.json.tmp"));
}

TEST_F(ActionLedgerTest, ExportReplacesBothCopiesAndKeepsModificationTimes) {
    fo::ActionLedger ledger = make_ledger();
    fs::create_directories(temp / "dest");
    const fs::path folder = resolved("dest") / ".organizer_sessions" / ledger.session_id();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ledger.append("collect_finished", Json{{"status", "verified"}, {"run", run}});
        ledger.finalize(false, Json{{"run", run}});
        // A time of its own, so that a fresh time on the copy would show.
        const auto old_time = fs::last_write_time(ledger.journal_path()) - hours{24 * (run + 2)};
        fs::last_write_time(ledger.journal_path(), old_time);

        EXPECT_EQ(ledger.export_to(temp / "dest"), folder);
        EXPECT_EQ(names_in(folder), (std::set<std::string>{"journal.jsonl", "session.json"}));
        for (const char* name : {"journal.jsonl", "session.json"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(read_file(folder / name), read_file(ledger.session_dir() / name));
            EXPECT_EQ(fs::last_write_time(folder / name),
                      fs::last_write_time(ledger.session_dir() / name));
        }
    }
    EXPECT_EQ(lines_of(read_file(folder / "journal.jsonl")).size(), 2u);
}

TEST_F(ActionLedgerTest, ConcurrentWritersLeaveOnlyWholeLines) {
    // Every reading is later than the one before, so the stamps show the order in which
    // the appends took the lock.
    fo::ScopedClock clock(
        stepping_clock(at(sys_days{2026y / December / 20}, hours{9}), microseconds{1}));
    fo::ActionLedger ledger = make_ledger();
    constexpr int SINGLE_APPENDS = 300;
    constexpr int BLOCKS = 30;
    constexpr int BLOCK_SIZE = 10;
    // Long lines, so that interleaved writes could not go unnoticed.
    const std::string long_path(3000, 'p');
    std::thread gui([&] {
        for (int i = 0; i < SINGLE_APPENDS; ++i) {
            ledger.append("hashed", Json{{"writer", "gui"}, {"path", long_path}, {"i", i}},
                          fo::Durability::buffered);
        }
    });
    std::thread worker([&] {
        for (int block = 0; block < BLOCKS; ++block) {
            std::vector<Json> items;
            for (int i = 0; i < BLOCK_SIZE; ++i) {
                items.push_back(Json{{"event", "hashed"},
                                     {"writer", "worker"},
                                     {"path", long_path},
                                     {"i", block * BLOCK_SIZE + i}});
            }
            ledger.append_events(items, fo::Durability::buffered);
        }
    });
    gui.join();
    worker.join();

    const auto lines = lines_of(read_file(ledger.journal_path()));
    ASSERT_EQ(lines.size(), std::size_t{SINGLE_APPENDS + BLOCKS * BLOCK_SIZE});
    int next_gui = 0;
    int next_worker = 0;
    std::string previous_at;
    for (const auto& line : lines) {
        const auto object = Json::parse(line); // throws on a torn line
        ASSERT_EQ(object["path"], long_path);
        // The stamp texts of one day sort like the times they name.
        const auto stamp = object["at"].get<std::string>();
        EXPECT_LT(previous_at, stamp);
        previous_at = stamp;
        // Each writer's lines stand in the order of its appends.
        int& next = object["writer"] == "gui" ? next_gui : next_worker;
        EXPECT_EQ(object["i"], next++);
    }
    EXPECT_EQ(next_gui, SINGLE_APPENDS);
    EXPECT_EQ(next_worker, BLOCKS * BLOCK_SIZE);
    EXPECT_EQ(ledger.counts(), (Counts{{"hashed", SINGLE_APPENDS + BLOCKS * BLOCK_SIZE}}));
}

TEST_F(ActionLedgerTest, FailuresReachTheCallerWithTheSystemMessage) {
    fo::ActionLedger ledger = make_ledger();
    // A folder where the journal should be: opening it fails, the event was still counted.
    fs::create_directory(ledger.journal_path());
    try {
        ledger.append("scan_started", Json{{"recursive", true}});
        ADD_FAILURE() << "no error";
    } catch (const fo::IoError& error) {
        const std::string expected =
            "Cannot open " + fo::path_to_utf8(ledger.journal_path()) + ": ";
        EXPECT_EQ(std::string(error.what()).substr(0, expected.size()), expected) << error.what();
#ifndef _WIN32
        EXPECT_EQ(error.what(), expected + "Is a directory");
#endif
    }
    EXPECT_EQ(ledger.counts(), (Counts{{"scan_started", 1}}));

    // A file where the data folder should be.
    test_support::write_file(temp / "blocked", "x");
    ScopedEnv blocked("LOCALAPPDATA", temp / "blocked");
    EXPECT_THROW(make_ledger(), fo::IoError);
}

TEST_F(ActionLedgerTest, PayloadsMayNotRepeatTheLineKeys) {
    fo::ActionLedger ledger = make_ledger();
    EXPECT_THROW(ledger.append("x", Json{{"at", "later"}}), std::invalid_argument);
    EXPECT_THROW(ledger.append("x", Json{{"event", "y"}}), std::invalid_argument);
    EXPECT_THROW(ledger.append_events({Json{{"path", "/a"}, {"event", "hashed"}}}),
                 std::invalid_argument);
    // A bad item anywhere in a block stops the whole block before anything is written.
    EXPECT_THROW(ledger.append_events({Json{{"event", "hashed"}}, Json{{"event", 5}}}),
                 std::invalid_argument);
    EXPECT_FALSE(fs::exists(ledger.journal_path()));
    EXPECT_TRUE(ledger.counts().empty());
}

// What a name in a sweep's fixture holds.
enum class Held { file, folder, link_to_file, link_to_folder };

struct SweptName {
    std::string path; // below the swept root
    Held held;
    bool removed;
};

// Lays out `names` under `root`; the links point into `outside`, which holds a file of the
// user and a folder with a temporary of the swept form in it.
void lay_out(const fs::path& root, const fs::path& outside, const std::vector<SweptName>& names) {
    fs::create_directories(outside / "folder");
    test_support::write_file(outside / "target.txt", "someone's file");
    test_support::write_file(outside / "folder" / "session.json.tmp", "not ours");
    for (const SweptName& name : names) {
        const fs::path path = root / name.path;
        fs::create_directories(path.parent_path());
        switch (name.held) {
        case Held::file:
            test_support::write_file(path, "left by a kill");
            // Long ago by its modification time, which a copy takes from its source: only the
            // change time may count.
            fs::last_write_time(path, fs::last_write_time(path) - hours{24 * 400});
            break;
        case Held::folder:
            fs::create_directory(path);
            test_support::write_file(path / "inside.txt", "kept");
            break;
        case Held::link_to_file:
            fs::create_symlink(outside / "target.txt", path);
            break;
        case Held::link_to_folder:
            fs::create_directory_symlink(outside / "folder", path);
            break;
        }
    }
}

bool present(const fs::path& path) {
    return fs::exists(fs::symlink_status(path));
}

// Every name is still there, or gone when `swept` and it is one that a sweep removes.
void expect_swept(const fs::path& root, const fs::path& outside,
                  const std::vector<SweptName>& names, bool swept) {
    for (const SweptName& name : names) {
        EXPECT_EQ(present(root / name.path), !(swept && name.removed)) << name.path;
    }
    EXPECT_EQ(read_file(outside / "target.txt"), "someone's file");
    EXPECT_EQ(read_file(outside / "folder" / "session.json.tmp"), "not ours");
}

constexpr const char* OLD_SESSION = "20240105T101500123456Z-0a1b2c3d";
constexpr const char* OTHER_SESSION = "20231231T235959000001Z-99ffee00";

// A killed summary write leaves "session.json.tmp" in its session folder; the next ledger
// removes it once it has not changed for the age, and nothing that merely looks like it.
TEST_F(ActionLedgerTest, ANewLedgerRemovesTheSummaryTemporariesOfKilledSessions) {
    const std::string old_session = OLD_SESSION;
    const std::string other = OTHER_SESSION;
    std::vector<SweptName> names = {
        {old_session + "/session.json.tmp", Held::file, true},
        {other + "/session.json.tmp", Held::file, true},
        {old_session + "/set_aside.json.tmp", Held::file, true},
        // The record itself lists files that may wait at their temporary names.
        {old_session + "/set_aside.json", Held::file, false},
        {old_session + "/journal.jsonl", Held::file, false},
        {old_session + "/session.json", Held::file, false},
        {other + "/notes.txt", Held::file, false},
        // Never written here: the journal is appended to in place.
        {old_session + "/journal.jsonl.tmp", Held::file, false},
        {old_session + "/session.json.tmp.1", Held::file, false},
        {old_session + "/.session.json.tmp", Held::file, false},
        {old_session + "/session.tmp", Held::file, false},
        {old_session + "/backup/session.json.tmp", Held::file, false},
        {"session.json.tmp", Held::file, false},
        {"my-notes/session.json.tmp", Held::file, false},
        // Names of their own: on Windows letter case does not tell names apart.
        {"20240105T101500123456Z-ABCDEF12/session.json.tmp", Held::file, false},
        {"20240105T101500123456Z-0a1b2c3/session.json.tmp", Held::file, false},
        {"20240105T1015001234567-0a1b2c3d/session.json.tmp", Held::file, false},
        {"20240105T101500123456Z-0a1b2c3e/session.json.tmp", Held::folder, false},
    };
#ifndef _WIN32
    names.push_back(
        {"20240105T101500123456Z-0a1b2c3f/session.json.tmp", Held::link_to_file, false});
    names.push_back({"20240105T101500123456Z-0a1b2c40", Held::link_to_folder, false});
#endif
    const fs::path outside = temp / "outside";
    lay_out(sessions(), outside, names);

    // Fresh by its change time: another instance may be writing it.
    const fo::ActionLedger first = make_ledger();
    expect_swept(sessions(), outside, names, false);

    const fo::ActionLedger second(temp / "photos", "Images", {".jpg"}, seconds{0});
    expect_swept(sessions(), outside, names, true);
    EXPECT_TRUE(fs::is_directory(first.session_dir()));
    EXPECT_TRUE(fs::is_directory(second.session_dir()));
}

// A killed export leaves "journal.jsonl.tmp" and "session.json.tmp" in its export folder; the
// next export into that destination removes them, and nothing else there or elsewhere.
TEST_F(ActionLedgerTest, AnExportRemovesTheTemporariesOfKilledExportsThere) {
    const std::string old_session = std::string(".organizer_sessions/") + OLD_SESSION;
    const std::string other = std::string(".organizer_sessions/") + OTHER_SESSION;
    std::vector<SweptName> names = {
        {old_session + "/journal.jsonl.tmp", Held::file, true},
        {old_session + "/session.json.tmp", Held::file, true},
        {other + "/journal.jsonl.tmp", Held::file, true},
        {old_session + "/journal.jsonl", Held::file, false},
        {old_session + "/session.json", Held::file, false},
        {other + "/photo.jpg", Held::file, false},
        {old_session + "/journal.jsonl.tmp.bak", Held::file, false},
        {old_session + "/journal.tmp", Held::file, false},
        {old_session + "/old/journal.jsonl.tmp", Held::file, false},
        {".organizer_sessions/journal.jsonl.tmp", Held::file, false},
        {".organizer_sessions/mine/session.json.tmp", Held::file, false},
        {"journal.jsonl.tmp", Held::file, false},
        {std::string(OLD_SESSION) + "/session.json.tmp", Held::file, false},
        {"photos/.organizer_sessions/" + std::string(OLD_SESSION) + "/session.json.tmp", Held::file,
         false},
        {".organizer_sessions/20240105T101500123456Z-0a1b2c3e/journal.jsonl.tmp", Held::folder,
         false},
    };
#ifndef _WIN32
    names.push_back({".organizer_sessions/20240105T101500123456Z-0a1b2c3f/session.json.tmp",
                     Held::link_to_file, false});
    names.push_back(
        {".organizer_sessions/20240105T101500123456Z-0a1b2c40", Held::link_to_folder, false});
#endif
    const fs::path dest = resolved("dest");
    const fs::path elsewhere = resolved("elsewhere");
    const fs::path outside = temp / "outside";
    lay_out(dest, outside, names);
    lay_out(elsewhere, outside, names);

    fo::ActionLedger fresh_rule = make_ledger();
    fresh_rule.append("scan_started");
    fresh_rule.export_to(dest);
    expect_swept(dest, outside, names, false);

    fo::ActionLedger ledger(temp / "photos", "Images", {".jpg"}, seconds{0});
    ledger.append("scan_started");
    ledger.finalize();
    const fs::path folder = ledger.export_to(dest);
    expect_swept(dest, outside, names, true);
    expect_swept(elsewhere, outside, names, false);
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"journal.jsonl", "session.json"}));
}

TEST(LedgerFiles, ExclusiveFolderRefusesAnExistingOne) {
    TempDir temp;
    const fs::path folder = temp / "session";
    fo::platform::create_directory_exclusive(folder);
    EXPECT_TRUE(fs::is_directory(folder));
#ifndef _WIN32
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
#endif
    try {
        fo::platform::create_directory_exclusive(folder);
        ADD_FAILURE() << "no error";
    } catch (const fo::IoError& error) {
        const std::string expected = "Cannot create folder " + fo::path_to_utf8(folder) + ": ";
        EXPECT_EQ(std::string(error.what()).substr(0, expected.size()), expected) << error.what();
#ifndef _WIN32
        EXPECT_EQ(error.what(), expected + "File exists");
#endif
    }
}

#ifndef _WIN32

// Files may not grow beyond `limit` bytes while it lives; SIGXFSZ is ignored so that the
// write fails with EFBIG instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uintmax_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previous_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_previous;
        lowered.rlim_cur = static_cast<rlim_t>(limit);
        m_active = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previous_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool active() const { return m_active; }

private:
    rlimit m_previous{};
    void (*m_previous_handler)(int) = nullptr;
    bool m_active = false;
};

// The error text of `action`, run while files may not grow beyond `limit`. Nothing is
// printed while the limit holds, since the test's own output may be a file.
std::string error_under_limit(std::uintmax_t limit, const std::function<void()>& action) {
    FileSizeLimit guard(limit);
    if (!guard.active()) {
        return "limit not set";
    }
    try {
        action();
    } catch (const fo::IoError& error) {
        return error.what();
    }
    return "no error";
}

Json hashed_item(int i) {
    Json item = Json::object();
    item["event"] = "hashed";
    item["path"] = "/photos/" + std::string(100, 'x') + std::to_string(i);
    item["sha256"] = std::string(64, 'a');
    return item;
}

TEST_F(ActionLedgerTest, FailedJournalWriteLeavesNoPartialLine) {
    const auto moment = at(sys_days{2026y / December / 20}, hours{9} + microseconds{1});
    fo::ScopedClock clock([moment] { return moment; });
    fo::ActionLedger ledger = make_ledger();
    ledger.append("scan_started", Json{{"recursive", true}});
    ledger.append_events({hashed_item(1)}, fo::Durability::buffered);
    const std::string before = read_file(ledger.journal_path());
    const std::uintmax_t line_length = before.size() - before.find('\n') - 1;

    // A single append that does not fit: part of it would fit, none of it may stay.
    const std::string message = error_under_limit(before.size() + 20, [&] {
        ledger.append("collect_started", Json{{"path", std::string(200, 'c')}});
    });
    EXPECT_EQ(message, "Cannot write " + ledger.journal_path().native() + ": File too large");
    EXPECT_EQ(read_file(ledger.journal_path()), before);

    // A block whose second line does not fit: the first stays whole, the second is
    // counted but gone, the third never started.
    const std::string block_message =
        error_under_limit(before.size() + line_length + line_length / 2, [&] {
            ledger.append_events({hashed_item(2), hashed_item(3), hashed_item(4)},
                                 fo::Durability::synced);
        });
    EXPECT_EQ(block_message, "Cannot write " + ledger.journal_path().native() + ": File too large");
    const std::string after = read_file(ledger.journal_path());
    EXPECT_EQ(after.size(), before.size() + line_length);
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(Json::parse(after.substr(before.size()))["path"], hashed_item(2)["path"]);
    EXPECT_EQ(ledger.counts(),
              (Counts{{"scan_started", 1}, {"hashed", 3}, {"collect_started", 1}}));

    // Writing goes on once the file may grow again.
    ledger.append("scan_finished");
    const auto lines = lines_of(read_file(ledger.journal_path()));
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& line : lines) {
        EXPECT_NO_THROW(Json::parse(line)) << line;
    }
}

// Lines given as text go in one write: when the block does not fit, none of it stays,
// although its first line alone would have fitted.
TEST_F(ActionLedgerTest, FailedTextBlockLeavesNoLine) {
    fo::ActionLedger ledger = make_ledger();
    ledger.append("scan_started", Json{{"recursive", true}});
    const std::string before = read_file(ledger.journal_path());
    const std::vector<std::string> texts(3, "\"path\": \"" + std::string(200, 'p') + "\"");

    const std::string message = error_under_limit(before.size() + 300, [&] {
        ledger.append_texts("hashed", texts, fo::Durability::buffered);
    });
    EXPECT_EQ(message, "Cannot write " + ledger.journal_path().native() + ": File too large");
    EXPECT_EQ(read_file(ledger.journal_path()), before);
    EXPECT_EQ(ledger.counts(), (Counts{{"scan_started", 1}, {"hashed", 3}}));

    ledger.append_texts("hashed", texts, fo::Durability::synced);
    const auto lines = lines_of(read_file(ledger.journal_path()));
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(Json::parse(lines[i])["path"], std::string(200, 'p')) << lines[i];
    }
}

// Lines appended together leave what appending them one after the other leaves: the same
// bytes and counts, and after a failure the lines before the one that failed.
TEST_F(ActionLedgerTest, LinesAppendedTogetherAreThoseOfSeparateAppends) {
    const Json finished{{"source", std::string(150, 's')}, {"status", "verified"}};
    const Json started{{"path", std::string(150, 'p')}, {"duplicate_group", ""}};
    const auto start = at(sys_days{2026y / December / 21}, hours{9} + microseconds{5});
    struct Outcome {
        std::string journal;
        Counts counts;
        std::string error;
    };
    const auto outcome_of = [&](std::uintmax_t room, bool together) {
        fo::ScopedClock clock(stepping_clock(start, milliseconds{3}));
        fo::ActionLedger ledger = make_ledger();
        ledger.append("plan_authorized");
        const std::uintmax_t before = fs::file_size(ledger.journal_path());
        const std::string error = error_under_limit(before + room, [&] {
            if (together) {
                ledger.append_lines({{"collect_finished", finished}, {"collect_started", started}});
            } else {
                ledger.append("collect_finished", finished);
                ledger.append("collect_started", started);
            }
        });
        // Each ledger has a folder of its own.
        std::string shown = error;
        const std::string journal = ledger.journal_path().string();
        if (const auto found = shown.find(journal); found != std::string::npos) {
            shown.replace(found, journal.size(), "journal");
        }
        return Outcome{read_file(ledger.journal_path()), ledger.counts(), shown};
    };
    const struct {
        const char* name;
        std::uintmax_t room;
        std::size_t lines;
    } cases[] = {
        {"both fit", 1000, 3},
        {"the first fits", 300, 2},
        {"neither fits", 100, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome separate = outcome_of(c.room, false);
        const Outcome together = outcome_of(c.room, true);
        EXPECT_EQ(lines_of(separate.journal).size(), c.lines);
        EXPECT_EQ(together.journal, separate.journal);
        EXPECT_EQ(together.counts, separate.counts);
        EXPECT_EQ(together.error, separate.error);
    }
}

TEST_F(ActionLedgerTest, FailedSummaryWriteKeepsTheEarlierSummary) {
    fo::ActionLedger ledger = make_ledger();
    ledger.finalize();
    const std::string before = read_file(ledger.summary_path());

    const fs::path temporary = ledger.session_dir() / "session.json.tmp";
    const std::string message = error_under_limit(before.size() + 100, [&] {
        ledger.finalize(false, Json{{"note", std::string(4096, 'n')}});
    });
    EXPECT_EQ(message, "Cannot write " + temporary.native() + ": File too large");
    EXPECT_EQ(read_file(ledger.summary_path()), before);
    EXPECT_EQ(names_in(ledger.session_dir()), std::set<std::string>{"session.json"});
}

#endif

} // namespace
