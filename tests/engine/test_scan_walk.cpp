// The walk with listing threads: everything observable must be as for the serial walk.
#include "errors.h"
#include "in_child.h"
#include "paths.h"
#include "scan.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fo = file_organizer_engine;
namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

namespace {

TEST(ChooseListingThreads, ByTheStorageOfTheRoot) {
    struct Case {
        unsigned cores;
        fo::StorageCounts devices;
        unsigned expected;
    };
    const Case cases[] = {
        {12, {.solid_state = 1}, 12},
        {1, {.solid_state = 1}, 1},
        {0, {.solid_state = 1}, 1},
        {12, {.rotational = 1}, 1},
        {2, {.rotational = 1}, 1},
        {12, {.unknown = 1}, 8},
        {6, {.unknown = 1}, 6},
        {0, {.unknown = 1}, 1},
        {12, {}, 8},
        {12, {.solid_state = 1, .rotational = 1}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fo::choose_listing_threads(c.cores, c.devices), c.expected)
            << c.cores << " cores, " << c.devices.solid_state << " solid-state, "
            << c.devices.rotational << " rotational, " << c.devices.unknown << " unknown";
    }
}

#ifndef _WIN32

// Every callback of a walk, in the order it came, and whether each came on the calling thread.
struct WalkLog {
    std::vector<std::string> events;
    bool on_caller = true;
    std::string raised;
};

struct Walked {
    fs::path root;
    fo::ScanOptions options; // without callbacks
    std::vector<fs::path> locked;

    // The folders that cannot be listed opened again, so that the temporary folder goes.
    ~Walked() {
        for (const fs::path& folder : locked) {
            ::chmod(folder.c_str(), 0755);
        }
    }
};

// `cancel_at`: the poll that tells of a cancel (0: none); `raise_at`: the record whose sink
// raises (0: none); `pause_at`: the poll that lingers, so that the threads run ahead as far
// as they may (0: none).
WalkLog walk(const Walked& tree, unsigned threads, std::size_t cancel_at = 0,
             std::size_t raise_at = 0, std::size_t pause_at = 0) {
    WalkLog log;
    const std::thread::id caller = std::this_thread::get_id();
    const auto note = [&](std::string event) {
        log.on_caller = log.on_caller && std::this_thread::get_id() == caller;
        log.events.push_back(std::move(event));
    };
    fo::ScanOptions options = tree.options;
    options.listing_threads = threads;
    std::size_t polls = 0;
    std::size_t records = 0;
    options.cancelled = [&] {
        note("poll");
        if (polls + 1 == pause_at) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return ++polls == cancel_at;
    };
    options.on_error = [&](const std::string& message) { note("error " + message); };
    options.on_trash_left_out = [&](const std::string& message) { note("trash " + message); };
    options.on_folders_left_out = [&](std::size_t folders) {
        note("left out " + std::to_string(folders));
    };
    try {
        fo::scan_files(
            tree.root, "jpg,png",
            [&](const fo::RecordPtr& record) {
                note("record " + record->path() + " " + std::to_string(record->size()));
                if (++records == raise_at) {
                    throw std::runtime_error("the sink is full");
                }
            },
            options);
    } catch (const std::exception& error) {
        log.raised = error.what();
    }
    return log;
}

// Where two logs part, or empty when they agree.
std::string difference(const WalkLog& expected, const WalkLog& got) {
    if (!got.on_caller) {
        return "a callback came on another thread";
    }
    if (got.raised != expected.raised) {
        return "raised \"" + got.raised + "\", not \"" + expected.raised + "\"";
    }
    for (std::size_t i = 0; i < std::max(expected.events.size(), got.events.size()); ++i) {
        const std::string want = i < expected.events.size() ? expected.events[i] : "(nothing)";
        const std::string have = i < got.events.size() ? got.events[i] : "(nothing)";
        if (want != have) {
            return "event " + std::to_string(i) + ": \"" + have + "\", not \"" + want + "\"";
        }
    }
    return {};
}

std::size_t count_of(const WalkLog& log, std::string_view prefix) {
    return static_cast<std::size_t>(
        std::count_if(log.events.begin(), log.events.end(),
                      [&](const std::string& e) { return e.starts_with(prefix); }));
}

// A few thousand folders, deep and wide, with files wanted and not, links, a FIFO, trash
// folders, left-out names, excluded folders (one by a link to it) and unreadable folders.
Walked make_tree(const TempDir& temp) {
    ::chmod(temp.path().c_str(), 0755);
    const fs::path root = fs::canonical(temp.path()) / "root";
    std::size_t made = 0;
    std::vector<std::pair<fs::path, int>> todo = {{root, 0}};
    while (!todo.empty()) {
        const auto [folder, depth] = todo.back();
        todo.pop_back();
        fs::create_directories(folder);
        const std::size_t n = made++;
        for (std::size_t f = 0; f < n % 4; ++f) {
            write_file(folder / ("p" + std::to_string(f) + (f % 2 ? ".jpg" : ".txt")),
                       std::string(n % 7 + f, 'x'));
        }
        if (n % 9 == 0) {
            write_file(folder / "x.tmp.png", "left out by name");
        }
        const std::size_t fan_out = depth == 0 ? 12 : depth < 4 ? n % 5 : depth < 12 ? n % 2 : 0;
        for (std::size_t c = 0; c < fan_out; ++c) {
            todo.push_back({folder / ("d" + std::to_string(c)), depth + 1});
        }
    }
    // A deep chain, so that the threads run ahead into subfolders and not only siblings.
    fs::path chain = root / "chain";
    for (int i = 0; i < 40; ++i) {
        chain /= "c" + std::to_string(i);
        fs::create_directories(chain);
        write_file(chain / "link.jpg", std::to_string(i));
    }
    // More folders than two threads list ahead, so that they wait for the walk to catch up.
    for (int i = 0; i < 2100; ++i) {
        fs::create_directories(root / "wide" / ("w" + std::to_string(i)));
        if (i % 10 == 0) {
            write_file(root / "wide" / ("w" + std::to_string(i)) / "w.jpg", "w");
        }
    }
    for (const char* trash : {".Trash-1000/files", "d3/$RECYCLE.BIN/x", "d5/d0/.Trash-0"}) {
        fs::create_directories(root / trash);
        write_file(root / trash / "gone.jpg", "gone");
    }
    for (const char* skipped : {"node_modules/in", "d2/node_modules", "d7/d1/node_modules"}) {
        fs::create_directories(root / skipped);
        write_file(root / skipped / "skip.jpg", "skip");
    }
    fs::create_directories(root / "d4" / "excluded" / "deep");
    write_file(root / "d4" / "excluded" / "deep" / "e.jpg", "e");
    fs::create_directories(root / "d6" / "aliased");
    write_file(root / "d6" / "aliased" / "a.jpg", "a");
    fs::create_directory_symlink(root / "d6" / "aliased", temp / "alias");
    fs::create_directory_symlink(root / "d1", root / "d8" / "folder_link");
    write_file(root / "target.jpg", "target");
    fs::create_symlink(root / "target.jpg", root / "d9" / "file_link.jpg");
    fs::create_symlink(root / "missing.jpg", root / "d10" / "broken.jpg");
    EXPECT_EQ(::mkfifo((root / "d11" / "pipe.jpg").c_str(), 0600), 0);
    Walked tree{root, {}, {}};
    for (const char* locked : {"d1/d0", "d3/d1", "chain/c0/c1/locked", "d11/d2"}) {
        fs::create_directories(root / locked);
        ::chmod((root / locked).c_str(), 0);
        tree.locked.push_back(root / locked);
    }
    tree.options.excluded_roots = {root / "d4" / "excluded", temp / "alias"};
    tree.options.excluded_names = fo::NamePatterns({"node_modules", "*.tmp.png"});
    return tree;
}

// Root reads every folder, so the checks run in a child that gave up its privileges.
std::string unprivileged(const std::function<std::string()>& check) {
    return test_support::in_child(check, {.drop_to = test_support::NOBODY});
}

TEST(ParallelWalk, RecordsMessagesAndPollsComeAsInTheSerialWalk) {
    TempDir temp;
    const Walked tree = make_tree(temp);
    const std::string report = unprivileged([&]() -> std::string {
        const WalkLog serial = walk(tree, 1);
        // The tree shows each kind of event, so that agreeing means something.
        if (count_of(serial, "record ") < 100 || count_of(serial, "error ") != 6 ||
            count_of(serial, "trash ") != 1 || count_of(serial, "left out 5") != 1 ||
            !serial.raised.empty()) {
            std::string text = "unexpected serial walk:";
            for (const std::string& event : serial.events) {
                text += event.starts_with("record ") ? "" : "\n" + event;
            }
            return text;
        }
        for (const unsigned threads : {2u, 3u, 8u, 0u}) {
            for (int run = 0; run < 3; ++run) {
                // Once with a walk that lingers at its start, so that the threads also
                // wait for the walk, and not only the walk for them.
                const std::string parted =
                    difference(serial, walk(tree, threads, 0, 0, run == 0 ? 2 : 0));
                if (!parted.empty()) {
                    return std::to_string(threads) + " threads: " + parted;
                }
            }
        }
        return {};
    });
    EXPECT_EQ(report, "");
}

TEST(ParallelWalk, ACancelOrARaisingSinkEndsItWhereTheSerialWalkEnds) {
    TempDir temp;
    const Walked tree = make_tree(temp);
    const std::string report = unprivileged([&]() -> std::string {
        const std::size_t polls = count_of(walk(tree, 1), "poll");
        for (const std::size_t cancel_at : {std::size_t{1}, std::size_t{2}, std::size_t{7},
                                            std::size_t{40}, polls / 2, polls - 1, polls}) {
            const WalkLog serial = walk(tree, 1, cancel_at);
            if (serial.events.empty() || serial.events.back() != "poll") {
                return "the serial walk went on after its cancel";
            }
            for (const unsigned threads : {2u, 8u}) {
                const std::string parted = difference(serial, walk(tree, threads, cancel_at));
                if (!parted.empty()) {
                    return "cancel at poll " + std::to_string(cancel_at) + ", " +
                           std::to_string(threads) + " threads: " + parted;
                }
            }
        }
        for (const std::size_t raise_at : {1u, 30u, 150u}) {
            const WalkLog serial = walk(tree, 1, 0, raise_at);
            if (serial.raised != "the sink is full") {
                return "the serial walk did not pass on what its sink raised";
            }
            const std::string parted = difference(serial, walk(tree, 8, 0, raise_at));
            if (!parted.empty()) {
                return "raising at record " + std::to_string(raise_at) + ": " + parted;
            }
        }
        return {};
    });
    EXPECT_EQ(report, "");
}

// Past its user's limit of processes and threads the system refuses to start a thread. As
// root the child becomes a user of its own, so that only its own threads count: a limit of
// 1 lets no listing thread start, 3 lets two of the eight start. Without root only the limit
// of 0 can be had.
TEST(ParallelWalk, WalksWithTheThreadsThatCouldStart) {
    TempDir temp;
    const Walked tree = make_tree(temp);
    constexpr uid_t OWN_USER = 64123;
    const std::vector<rlim_t> limits =
        ::geteuid() == 0 ? std::vector<rlim_t>{1, 3} : std::vector<rlim_t>{0};
    const std::string serial = unprivileged([&] {
        std::string text;
        for (const std::string& event : walk(tree, 1).events) {
            text += event + "\n";
        }
        return text;
    });
    ASSERT_GT(serial.size(), 1000u);
    for (const rlim_t limit : limits) {
        const std::string report = test_support::in_child(
            [&] {
                const WalkLog log = walk(tree, 8);
                std::string text = log.on_caller ? "" : "a callback came on another thread\n";
                for (const std::string& event : log.events) {
                    text += event + "\n";
                }
                if (limit <= 1) {
                    // The limit does bind: no thread can start at all.
                    try {
                        std::thread([] {}).join();
                        text += "a thread started";
                    } catch (const std::system_error&) {
                    }
                }
                return text;
            },
            {.drop_to = OWN_USER, .process_limit = limit});
        EXPECT_TRUE(report == serial) << "limit " << limit << ":\n" << report.substr(0, 2000);
    }
}

#endif

} // namespace
