#include "errors.h"
#include "hashing.h"
#include "in_child.h"
#include "paths.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fo = file_organizer_engine;
using test_support::TempDir;
using test_support::write_file;

namespace {

constexpr const char* EMPTY_SHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

fo::RecordPtr record_for(const std::filesystem::path& path) {
    const std::string text = fo::path_to_utf8(path);
    const std::string folder = fo::path_to_utf8(path.parent_path());
    const std::string name = fo::path_to_utf8(path.filename());
    return std::make_shared<fo::FileRecord>(text, folder, name, path.extension().string(),
                                            std::filesystem::file_size(path), 0.0);
}

fo::RecordPtr make_file(const TempDir& temp, const std::string& name, const std::string& content) {
    write_file(temp / name, content);
    return record_for(temp / name);
}

// What a pass leaves to see, one line each: its groups by member name, every warning, the
// number of progress calls.
struct PassLog {
    std::vector<std::string> warnings;
    std::size_t progress = 0;

    fo::DuplicateGroups run(const fo::RecordList& records, unsigned threads) {
        return fo::identify_duplicates(
            records, {}, [this](std::size_t, std::size_t, const fo::RecordPtr&) { ++progress; },
            [this](const std::string& message) { warnings.push_back(message); }, threads);
    }

    std::string text(const fo::DuplicateGroups& groups) const {
        std::string text;
        for (const auto& [digest, members] : groups) {
            text += "group:";
            for (const fo::RecordPtr& member : members) {
                text += " " + std::string(member->name());
            }
            text += "\n";
        }
        for (const std::string& warning : warnings) {
            text += "warning: " + warning + "\n";
        }
        return text + "progress: " + std::to_string(progress) + "\n";
    }
};

#ifndef _WIN32
// The check in a child, as `uid` when we are root (root reads every file and no process
// limit binds it), and with `process_limit` as its user's limit of processes and threads.
std::string in_child(const std::function<std::string()>& check, uid_t uid,
                     std::optional<rlim_t> process_limit = std::nullopt) {
    return test_support::in_child(check, {.drop_to = uid, .process_limit = process_limit});
}

using test_support::NOBODY;
#endif

TEST(Sha256File, KnownDigests) {
    TempDir temp;
    write_file(temp / "empty", "");
    write_file(temp / "abc", "abc");
    EXPECT_EQ(fo::sha256_file(temp / "empty"), EMPTY_SHA256);
    EXPECT_EQ(fo::sha256_file(temp / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The predicate is polled after every read that returned data, before it is digested.
TEST(Sha256File, PollsOncePerChunk) {
    TempDir temp;
    const std::size_t chunk = fo::HASH_CHUNK_SIZE;
    const std::pair<std::size_t, int> cases[] = {{0, 0}, {1, 1}, {chunk, 1}, {chunk + 1, 2}};
    for (const auto& [size, polls] : cases) {
        write_file(temp / "f", std::string(size, 'x'));
        int calls = 0;
        fo::sha256_file(temp / "f", [&] {
            ++calls;
            return false;
        });
        EXPECT_EQ(calls, polls) << size;
    }
}

TEST(Sha256File, CancelStopsBeforeTheNextChunkAndMissingFilesFail) {
    TempDir temp;
    write_file(temp / "big", std::string(3 * 1000, 'x'));
    int calls = 0;
    try {
        fo::sha256_file(
            temp / "big", [&] { return ++calls == 2; }, 1000);
        FAIL() << "no interruption";
    } catch (const fo::InterruptedError& error) {
        EXPECT_STREQ(error.what(), "Operation cancelled.");
    }
    EXPECT_EQ(calls, 2);
    try {
        fo::sha256_file(temp / "missing");
        FAIL() << "no error";
    } catch (const fo::IoError& error) {
        EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos) << error.what();
    }
}

TEST(IdentifyDuplicates, NothingSharedNothingHashed) {
    TempDir temp;
    const fo::RecordList records{make_file(temp, "a", "1"), make_file(temp, "b", "22")};
    for (const fo::RecordList& list : {fo::RecordList{}, records}) {
        int progress = 0;
        const auto groups = fo::identify_duplicates(
            list, {}, [&](std::size_t, std::size_t, const fo::RecordPtr&) { ++progress; });
        EXPECT_TRUE(groups.empty());
        EXPECT_EQ(progress, 0);
    }
    EXPECT_EQ(records[0]->sha256(), "");
}

TEST(IdentifyDuplicates, GroupsEqualContentAmongSameSizeFiles) {
    for (unsigned threads : {1u, 4u}) {
        TempDir temp;
        const fo::RecordList records{make_file(temp, "a", "same"), make_file(temp, "b", "diff"),
                                     make_file(temp, "c", "same"), make_file(temp, "u", "unique"),
                                     make_file(temp, "e1", ""),    make_file(temp, "e2", "")};
        std::vector<std::pair<std::size_t, std::size_t>> seen;
        const auto groups = fo::identify_duplicates(
            records, {},
            [&](std::size_t position, std::size_t total, const fo::RecordPtr&) {
                seen.emplace_back(position, total);
            },
            {}, threads);
        ASSERT_EQ(seen.size(), 5u);
        EXPECT_EQ(seen.front(), std::make_pair(std::size_t{1}, std::size_t{5}));
        ASSERT_EQ(groups.size(), 2u);
        EXPECT_EQ(groups[0].second, (fo::RecordList{records[0], records[2]}));
        EXPECT_EQ(groups[1].first, EMPTY_SHA256); // empty files form a group like any other
        EXPECT_EQ(records[0]->duplicate_group(), groups[0].first.substr(0, 12));
        EXPECT_EQ(records[0]->duplicate_count(), 2);
        EXPECT_EQ(records[4]->duplicate_count(), 2);
        // Hashed but matching nothing: a digest, no group.
        EXPECT_EQ(records[1]->sha256().size(), 64u);
        EXPECT_EQ(records[1]->duplicate_group(), "");
        EXPECT_EQ(records[1]->duplicate_count(), 0);
        // Unique size: never opened.
        EXPECT_EQ(records[3]->sha256(), "");
    }
}

TEST(IdentifyDuplicates, CandidatesComeBucketAfterBucket) {
    TempDir temp;
    const fo::RecordList records{
        make_file(temp, "a", std::string(10, 'a')), make_file(temp, "b", std::string(20, 'b')),
        make_file(temp, "c", std::string(10, 'c')), make_file(temp, "d", std::string(20, 'd'))};
    for (unsigned threads : {1u, 3u}) {
        fo::RecordList order;
        fo::identify_duplicates(
            records, {},
            [&](std::size_t, std::size_t, const fo::RecordPtr& record) { order.push_back(record); },
            {}, threads);
        EXPECT_EQ(order, (fo::RecordList{records[0], records[2], records[1], records[3]}));
    }
}

// The files with a known digest are gone: the pass must take the digest instead of reading.
TEST(IdentifyDuplicates, KnownDigestsAreTakenWithoutOpeningTheFile) {
    for (unsigned threads : {1u, 4u}) {
        TempDir temp;
        fo::RecordList records;
        for (int i = 0; i < 10; ++i) {
            records.push_back(make_file(temp, "f" + std::to_string(i), i % 3 ? "same" : "diff"));
        }
        const std::string same = fo::sha256_file(temp / "f1");
        std::vector<std::string> asked;
        const fo::KnownDigest known = [&](const fo::FileRecord& record) {
            asked.emplace_back(record.name());
            const bool vouched = record.name() == "f1" || record.name() == "f4";
            return vouched ? same : std::string();
        };
        std::filesystem::remove(temp / "f1");
        std::filesystem::remove(temp / "f4");
        fo::RecordList order;
        std::vector<std::string> warnings;
        fo::DigestCounts counts{99, 99};
        const auto groups = fo::identify_duplicates(
            records, {},
            [&](std::size_t, std::size_t, const fo::RecordPtr& record) { order.push_back(record); },
            [&](const std::string& message) { warnings.push_back(message); }, threads, known,
            nullptr, &counts);
        EXPECT_TRUE(order == records);
        EXPECT_EQ(counts.known, 2u);
        EXPECT_EQ(counts.computed, 8u);
        EXPECT_EQ(asked.size(), 10u);
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        ASSERT_EQ(groups.size(), 2u);
        EXPECT_EQ(groups[0].second.size(), 4u); // f0 "diff" comes first
        EXPECT_EQ(groups[1].first, same);
        std::string members;
        for (const fo::RecordPtr& member : groups[1].second) {
            members += std::string(member->name()) + " ";
        }
        EXPECT_EQ(members, "f1 f2 f4 f5 f7 f8 ");
        EXPECT_EQ(records[4]->sha256(), same);
        EXPECT_EQ(records[4]->duplicate_count(), 6);
    }
}

// A candidate gone since the scan is reported with its path and left out; the rest group.
TEST(IdentifyDuplicates, MissingCandidatesAreReportedAndLeftOut) {
    for (unsigned threads : {1u, 8u}) {
        TempDir temp;
        fo::RecordList records;
        for (int i = 0; i < 40; ++i) {
            records.push_back(make_file(temp, "f" + std::to_string(i), "same content"));
        }
        std::filesystem::remove(temp / "f5");
        std::filesystem::remove(temp / "f30");
        PassLog log;
        const auto groups = log.run(records, threads);
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].second.size(), 38u);
        EXPECT_EQ(log.progress, 40u);
        ASSERT_EQ(log.warnings.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            const std::string path = fo::path_to_utf8(temp / (k == 0 ? "f5" : "f30"));
            EXPECT_EQ(log.warnings[k].rfind(path + ": ", 0), 0u) << log.warnings[k];
            EXPECT_EQ(log.warnings[k].find(path, 1), std::string::npos) << log.warnings[k];
        }
        for (std::size_t i = 0; i < records.size(); ++i) {
            const bool gone = i == 5 || i == 30;
            EXPECT_EQ(records[i]->sha256().empty(), gone) << i;
            EXPECT_EQ(records[i]->duplicate_count(), gone ? 0 : 38) << i;
            EXPECT_EQ(records[i]->duplicate_group().empty(), gone) << i;
        }
    }
}

// Three equal files and a fourth of their size that cannot be read: the three still form
// their group, the fourth gets no digest and one warning.
TEST(IdentifyDuplicates, UnreadableCandidateIsReportedTheOthersStillGroup) {
    for (unsigned threads : {1u, 4u}) {
        TempDir temp;
        const fo::RecordList records{make_file(temp, "a", "same"),
                                     make_file(temp, "locked", "lock"),
                                     make_file(temp, "b", "same"), make_file(temp, "c", "same")};
        const std::filesystem::path locked = temp / "locked";
        const auto pass = [&] {
            PassLog log;
            const auto groups = log.run(records, threads);
            const fo::RecordPtr& record = records[1];
            return log.text(groups) + "locked: '" + record->sha256() + "' '" +
                   record->duplicate_group() + "' " + std::to_string(record->duplicate_count());
        };
#ifdef _WIN32
        // Held open without sharing, the file cannot be read by anyone else.
        const HANDLE lock = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(lock, INVALID_HANDLE_VALUE);
        const std::string report = pass();
        CloseHandle(lock);
        const std::string prefix = "warning: " + fo::path_to_utf8(locked) + ": ";
        ASSERT_NE(report.find(prefix), std::string::npos) << report;
        const std::string message = report.substr(report.find(prefix) + prefix.size(),
                                                  report.find('\n', report.find(prefix)) -
                                                      report.find(prefix) - prefix.size());
#else
        ::chmod(locked.c_str(), 0);
        const std::string report = in_child(pass, NOBODY);
        const std::string message = "Permission denied";
#endif
        EXPECT_EQ(report, "group: a b c\nwarning: " + fo::path_to_utf8(locked) + ": " + message +
                              "\nprogress: 4\nlocked: '' '' 0")
            << threads;
    }
}

// Reading a placeholder downloads it: an online-only record is never read, nor looked up in
// what earlier passes knew, nor grouped, whether its file would read as a copy (`cloud`) or
// not at all (`gone`). Two online-only records of one size are no group either.
TEST(IdentifyDuplicates, OnlineOnlyRecordsAreNeitherReadNorLookedUpNorGrouped) {
    struct Asked : fo::HeadMemory {
        virtual ~Asked() = default;
        mutable std::vector<std::string> names;
        fo::HeadDigests known_heads(const fo::FileRecord& record) const override {
            names.emplace_back(record.name());
            return {};
        }
        void learn_heads(const fo::FileRecord& record, const fo::HeadDigests&) override {
            names.emplace_back(record.name());
        }
    };
    const auto online_only = [](const std::filesystem::path& path, std::uintmax_t size) {
        return std::make_shared<fo::FileRecord>(fo::path_to_utf8(path),
                                                fo::path_to_utf8(path.parent_path()),
                                                fo::path_to_utf8(path.filename()), "", size, 0.0,
                                                0.0, fo::FileIdentity{}, fo::Presence::online_only);
    };
    // Small files are read whole; larger ones first by their first and then last blocks.
    for (const std::size_t size :
         {std::size_t{5}, 2 * fo::FIRST_BLOCK_SIZE + 1, fo::LAST_BLOCK_MIN_FILE_SIZE}) {
        for (unsigned threads : {1u, 4u}) {
            TempDir temp;
            const std::string content(size, 'x');
            write_file(temp / "cloud", content);
            write_file(temp / "only1", std::string(size + 1, 'y'));
            write_file(temp / "only2", std::string(size + 1, 'y'));
            const fo::RecordList records{
                make_file(temp, "a", content),         online_only(temp / "cloud", size),
                online_only(temp / "gone", size),      make_file(temp, "b", content),
                online_only(temp / "only1", size + 1), online_only(temp / "only2", size + 1)};
            std::vector<std::string> looked_up;
            const fo::KnownDigest known = [&](const fo::FileRecord& record) {
                looked_up.emplace_back(record.name());
                return std::string();
            };
            Asked heads;
            std::vector<std::string> warnings;
            std::size_t progress = 0;
            const auto groups = fo::identify_duplicates(
                records, {}, [&](std::size_t, std::size_t, const fo::RecordPtr&) { ++progress; },
                [&](const std::string& message) { warnings.push_back(message); }, threads, known,
                &heads);
            ASSERT_EQ(groups.size(), 1u) << size;
            EXPECT_EQ(groups[0].second, (fo::RecordList{records[0], records[3]}));
            EXPECT_TRUE(warnings.empty()) << warnings.front();
            EXPECT_EQ(progress, 2u);
            EXPECT_EQ(looked_up, (std::vector<std::string>{"a", "b"}));
            for (const std::string& name : heads.names) {
                EXPECT_TRUE(name == "a" || name == "b") << name;
            }
            for (const std::size_t i : {1u, 2u, 4u, 5u}) {
                EXPECT_EQ(records[i]->sha256(), "") << records[i]->name();
                EXPECT_EQ(records[i]->duplicate_count(), 0) << records[i]->name();
            }
        }
    }
}

#ifndef _WIN32
// Past its user's limit of processes and threads the system refuses to start a thread. As
// root the child becomes a user of its own, so that only its own threads count: a limit of
// 1 lets no hashing thread start, 3 lets two of the eight start. Without root only the limit
// of 0 can be had.
TEST(IdentifyDuplicates, HashesWithTheThreadsThatCouldStart) {
    TempDir temp;
    fo::RecordList records;
    for (int i = 0; i < 12; ++i) {
        records.push_back(make_file(temp, "f" + std::to_string(i), i % 3 ? "many" : "few!"));
    }
    constexpr uid_t OWN_USER = 64123;
    const std::vector<rlim_t> limits =
        ::geteuid() == 0 ? std::vector<rlim_t>{1, 3} : std::vector<rlim_t>{0};
    for (const rlim_t limit : limits) {
        const std::string report = in_child(
            [&] {
                PassLog log;
                std::string text = log.text(log.run(records, 8));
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
            OWN_USER, limit);
        EXPECT_EQ(report, "group: f0 f3 f6 f9\ngroup: f1 f2 f4 f5 f7 f8 f10 f11\nprogress: 12\n")
            << limit;
    }
}
#endif

TEST(IdentifyDuplicates, CancelRaisesInterruptedAndWritesNoGroups) {
    for (unsigned threads : {1u, 8u}) {
        TempDir temp;
        fo::RecordList records;
        for (int i = 0; i < 20; ++i) {
            records.push_back(make_file(temp, "f" + std::to_string(i), "x"));
        }
        std::atomic<bool> cancel{false};
        EXPECT_THROW(fo::identify_duplicates(
                         records, [&] { return cancel.load(); },
                         [&](std::size_t position, std::size_t, const fo::RecordPtr&) {
                             if (position == 3) {
                                 cancel = true;
                             }
                         },
                         {}, threads),
                     fo::InterruptedError);
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i]->sha256().empty(), i >= 3) << i;
            EXPECT_EQ(records[i]->duplicate_group(), "");
        }
    }
}

// Files of a few sizes around the first block, each set of one size made from one pattern
// and told apart by one changed byte: before the first block ends, after it, or nowhere.
// Only a file whose first block another of its size shares may be hashed whole; the groups
// must be the ones that hashing every candidate gives.
struct PrefilterFile {
    const char* name;
    std::size_t size;
    std::size_t flip; // the byte that differs from the set's pattern; NONE for the pattern
    bool hashed;
};

constexpr std::size_t NONE = static_cast<std::size_t>(-1);
constexpr std::size_t BLOCK = fo::FIRST_BLOCK_SIZE;

const PrefilterFile PREFILTER_TREE[] = {
    // Equal copies, and in their bucket one that differs after the block, one inside it.
    {"copy1", 3 * BLOCK + 5, NONE, true},
    {"inside", 3 * BLOCK + 5, 100, false},
    {"copy2", 3 * BLOCK + 5, NONE, true},
    {"after", 3 * BLOCK + 5, BLOCK + 7, true},
    // Two that differ only after the first block: both hashed whole, no group.
    {"tail1", BLOCK + 1, BLOCK, true},
    {"tail2", BLOCK + 1, NONE, true},
    // Two that differ only inside it, in its last byte: both ruled out.
    {"head1", 2 * BLOCK, BLOCK - 1, false},
    {"head2", 2 * BLOCK, NONE, false},
    // Longer than a chunk: read whole in several chunks, from the start.
    {"long1", fo::HASH_CHUNK_SIZE + 2 * BLOCK + 3, NONE, true},
    {"long2", fo::HASH_CHUNK_SIZE + 2 * BLOCK + 3, fo::HASH_CHUNK_SIZE + 1, true},
    // At most one block: hashed whole at once, the first block is the whole file.
    {"block1", BLOCK, BLOCK - 1, true},
    {"block2", BLOCK, NONE, true},
    {"small1", 10, 3, true},
    {"small2", 10, 3, true},
    // A unique size: never read.
    {"unique", BLOCK + 3, NONE, false},
};

std::string pattern_file(std::size_t size, std::size_t flip) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + size) % 251);
    }
    if (flip < size) {
        bytes[flip] = static_cast<char>(bytes[flip] ^ 0x5a);
    }
    return bytes;
}

TEST(IdentifyDuplicates, FirstBlocksRuleOutOnlyFilesWithoutAnEqual) {
    TempDir temp;
    fo::RecordList records;
    for (const PrefilterFile& file : PREFILTER_TREE) {
        records.push_back(make_file(temp, file.name, pattern_file(file.size, file.flip)));
    }
    for (unsigned threads : {1u, 4u}) {
        fo::RecordList fresh;
        for (const fo::RecordPtr& record : records) {
            fresh.push_back(record_for(record->file_path()));
        }
        std::vector<std::string> progress;
        const auto groups = fo::identify_duplicates(
            fresh, {},
            [&](std::size_t position, std::size_t total, const fo::RecordPtr& record) {
                progress.push_back(std::to_string(position) + "/" + std::to_string(total) + " " +
                                   std::string(record->name()));
            },
            {}, threads);
        std::vector<std::string> expected_progress;
        const char* const order[] = {"copy1", "copy2",  "after",  "tail1",  "tail2", "long1",
                                     "long2", "block1", "block2", "small1", "small2"};
        for (const char* name : order) {
            expected_progress.push_back(std::to_string(expected_progress.size() + 1) + "/11 " +
                                        name);
        }
        EXPECT_EQ(progress, expected_progress) << threads;
        PassLog text;
        EXPECT_EQ(text.text(groups), "group: copy1 copy2\ngroup: small1 small2\nprogress: 0\n")
            << threads;
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            const PrefilterFile& file = PREFILTER_TREE[i];
            EXPECT_EQ(fresh[i]->sha256(),
                      file.hashed ? fo::sha256_file(fresh[i]->file_path()) : std::string())
                << file.name << " " << threads;
        }
        EXPECT_EQ(fresh[1]->duplicate_count(), 0);
        EXPECT_EQ(fresh[2]->duplicate_count(), 2);
    }
}

// Same-size files that share their first block, told apart by their last one, or by no
// block but the middle; the groups are those of hashing every file whole.
constexpr std::size_t TAILED = fo::LAST_BLOCK_MIN_FILE_SIZE;
constexpr std::size_t LONG = fo::HASH_CHUNK_SIZE + 2 * BLOCK + 3;

const PrefilterFile LAST_BLOCK_TREE[] = {
    // Equal copies; beside them one that differs in the last byte, one in the first byte of
    // the last block, and one just before the last block.
    {"copy1", TAILED + 5, NONE, true},
    {"last_byte", TAILED + 5, TAILED + 4, false},
    {"copy2", TAILED + 5, NONE, true},
    {"block_start", TAILED + 5, TAILED + 5 - BLOCK, false},
    {"middle", TAILED + 5, TAILED + 4 - BLOCK, true},
    // A pair of the smallest size compared so, differing in the first byte of the last block.
    {"least1", TAILED, TAILED - BLOCK, false},
    {"least2", TAILED, NONE, false},
    // One byte smaller: hashed whole, the last block is not compared.
    {"short1", TAILED - 1, TAILED - 2, true},
    {"short2", TAILED - 1, NONE, true},
    // Copies longer than a chunk, and one that differs in its last byte.
    {"long1", LONG, NONE, true},
    {"long_last", LONG, LONG - 1, false},
    {"long2", LONG, NONE, true},
};

TEST(IdentifyDuplicates, LastBlocksRuleOutOnlyFilesWithoutAnEqual) {
    TempDir temp;
    std::map<std::string, std::string> digests;
    for (const PrefilterFile& file : LAST_BLOCK_TREE) {
        write_file(temp / file.name, pattern_file(file.size, file.flip));
        digests[file.name] = fo::sha256_file(temp / file.name);
    }
    for (unsigned threads : {1u, 4u}) {
        fo::RecordList records;
        for (const PrefilterFile& file : LAST_BLOCK_TREE) {
            records.push_back(record_for(temp / file.name));
        }
        std::vector<std::string> progress;
        const auto groups = fo::identify_duplicates(
            records, {},
            [&](std::size_t position, std::size_t total, const fo::RecordPtr& record) {
                progress.push_back(std::to_string(position) + "/" + std::to_string(total) + " " +
                                   std::string(record->name()));
            },
            {}, threads);
        const std::vector<std::string> expected_progress = {
            "1/7 copy1",  "2/7 copy2", "3/7 middle", "4/7 short1",
            "5/7 short2", "6/7 long1", "7/7 long2"};
        EXPECT_EQ(progress, expected_progress) << threads;
        PassLog text;
        EXPECT_EQ(text.text(groups), "group: copy1 copy2\ngroup: long1 long2\nprogress: 0\n")
            << threads;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const PrefilterFile& file = LAST_BLOCK_TREE[i];
            EXPECT_EQ(records[i]->sha256(), file.hashed ? digests[file.name] : std::string())
                << file.name << " " << threads;
        }
        EXPECT_EQ(records[0]->duplicate_count(), 2);
        EXPECT_EQ(records[1]->duplicate_count(), 0);
    }
}

// Known digests beside unknown files of their size: the first blocks still rule out what
// a pass without known digests rules out, and a file of a known digest that cannot be read
// is never reported, nor lets another of its size be ruled out unseen.
TEST(IdentifyDuplicates, KnownDigestsRuleOutAsAPassWithoutThem) {
    struct Case {
        const char* name;
        std::vector<std::string> known; // the names whose digest is known
        std::vector<std::string> removed;
        std::string hashed; // the names with a digest afterwards
        std::string groups;
        std::size_t from_known; // of the digests, those `known` gave; the others were read
    };
    const Case cases[] = {
        {"none known", {}, {}, "a1 a2 tail", "group: a1 a2\n", 0},
        {"copies known", {"a1", "a2"}, {}, "a1 a2 tail", "group: a1 a2\n", 2},
        // A known digest ruled out with its file counts for nothing.
        {"all but one known", {"a1", "a2", "tail"}, {}, "a1 a2 tail", "group: a1 a2\n", 3},
        // The only read that could tell `head` apart fails: `head` is hashed whole.
        {"known copies gone", {"a1", "a2"}, {"a1", "a2"}, "a1 a2 head tail", "group: a1 a2\n", 2},
        // Every file of the size is known: nothing is opened, nothing ruled out.
        {"all known and gone",
         {"a1", "a2", "head", "tail"},
         {"a1", "a2", "head", "tail"},
         "a1 a2 head tail",
         "group: a1 a2\n",
         4},
    };
    // `head` differs from the others near its start, only in the last byte of its first block,
    // or, in a file whose last block is compared, only in the first or last byte of that.
    const std::pair<std::size_t, std::size_t> sizes_and_flips[] = {
        {2 * BLOCK + 1, 9},
        {2 * BLOCK + 1, BLOCK - 1},
        {fo::LAST_BLOCK_MIN_FILE_SIZE, fo::LAST_BLOCK_MIN_FILE_SIZE - BLOCK},
        {fo::LAST_BLOCK_MIN_FILE_SIZE, fo::LAST_BLOCK_MIN_FILE_SIZE - 1},
    };
    for (const auto& [size, head_flip] : sizes_and_flips) {
        const std::pair<const char*, std::size_t> files[] = {
            {"a1", NONE}, {"head", head_flip}, {"a2", NONE}, {"tail", 2 * BLOCK}};
        for (const Case& test : cases) {
            for (unsigned threads : {1u, 3u}) {
                TempDir temp;
                fo::RecordList records;
                std::map<std::string, std::string> digests;
                for (const auto& [name, flip] : files) {
                    records.push_back(make_file(temp, name, pattern_file(size, flip)));
                    digests[name] = fo::sha256_file(temp / name);
                }
                for (const std::string& name : test.removed) {
                    std::filesystem::remove(temp / name);
                }
                const fo::KnownDigest known = [&](const fo::FileRecord& record) {
                    const std::string name(record.name());
                    const bool vouched =
                        std::find(test.known.begin(), test.known.end(), name) != test.known.end();
                    return vouched ? digests[name] : std::string();
                };
                PassLog log;
                fo::DigestCounts counts;
                const auto groups = fo::identify_duplicates(
                    records, {}, {},
                    [&](const std::string& message) { log.warnings.push_back(message); }, threads,
                    known, nullptr, &counts);
                EXPECT_EQ(log.text(groups), test.groups + "progress: 0\n") << test.name;
                std::string hashed;
                for (const fo::RecordPtr& record : records) {
                    const std::string name(record->name());
                    if (!record->sha256().empty()) {
                        EXPECT_EQ(record->sha256(), digests[name]) << test.name << " " << name;
                        hashed += (hashed.empty() ? "" : " ") + name;
                    }
                }
                std::string sorted_hashed;
                for (const char* name : {"a1", "a2", "head", "tail"}) {
                    if ((" " + hashed + " ").find(std::string(" ") + name + " ") !=
                        std::string::npos) {
                        sorted_hashed += (sorted_hashed.empty() ? "" : " ") + std::string(name);
                    }
                }
                EXPECT_EQ(sorted_hashed, test.hashed)
                    << test.name << " " << threads << " " << size << " " << head_flip;
                EXPECT_EQ(counts.known, test.from_known) << test.name;
                const auto with_digest =
                    std::count_if(records.begin(), records.end(), [](const fo::RecordPtr& record) {
                        return !record->sha256().empty();
                    });
                EXPECT_EQ(counts.known + counts.computed, static_cast<std::size_t>(with_digest))
                    << test.name;
            }
        }
    }
}

// A cancel while first blocks are read ends the pass before any digest is written.
TEST(IdentifyDuplicates, CancelWhileFirstBlocksAreRead) {
    for (unsigned threads : {1u, 4u}) {
        TempDir temp;
        fo::RecordList records;
        for (std::size_t i = 0; i < 12; ++i) {
            records.push_back(make_file(temp, "f" + std::to_string(i),
                                        pattern_file(BLOCK + 10, i % 2 ? i : NONE)));
        }
        std::atomic<int> polls{0};
        int progress = 0;
        EXPECT_THROW(fo::identify_duplicates(
                         records, [&] { return ++polls > 4; },
                         [&](std::size_t, std::size_t, const fo::RecordPtr&) { ++progress; }, {},
                         threads),
                     fo::InterruptedError);
        EXPECT_EQ(progress, 0);
        for (const fo::RecordPtr& record : records) {
            EXPECT_EQ(record->sha256(), "") << record->name();
            EXPECT_EQ(record->duplicate_group(), "");
        }
    }
}

// The thread count from the cores allowed and the devices under the files.
TEST(HashThreads, ChosenFromTheCoresAndTheDevices) {
    struct Case {
        unsigned cores;
        fo::StorageCounts devices;
        unsigned threads;
    };
    const Case cases[] = {
        {2, {1, 0, 0}, 2},  {6, {1, 0, 0}, 6},  {16, {2, 0, 0}, 16}, // solid-state: every core
        {16, {0, 1, 0}, 2}, {16, {0, 3, 0}, 6}, {1, {0, 1, 0}, 1},   // spinning: two each
        {16, {0, 0, 1}, 8}, {2, {0, 0, 1}, 2},  {16, {1, 1, 0}, 8},  // unknown, or a mix
        {16, {1, 0, 1}, 8}, {16, {0, 1, 1}, 8}, {16, {0, 0, 0}, 8},
        {0, {1, 0, 0}, 1},  {0, {0, 0, 1}, 1},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(fo::choose_hash_threads(test.cores, test.devices), test.threads)
            << test.cores << " cores, " << test.devices.solid_state << " solid, "
            << test.devices.rotational << " spinning, " << test.devices.unknown << " unknown";
    }
}

// Many files of few sizes, hashed by one thread and by eight: the same digests, groups,
// members and progress order.
TEST(IdentifyDuplicates, ParallelPassEqualsTheSingleThreadedOne) {
    TempDir temp;
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < 300; ++i) {
        const int size = 1 + i % 7;
        const char fill = static_cast<char>('a' + (i * 7919) % 3);
        paths.push_back(temp / ("f" + std::to_string(i)));
        write_file(paths.back(), std::string(static_cast<std::size_t>(size) * 997, fill));
    }
    struct Outcome {
        std::vector<std::string> progress;
        std::vector<std::pair<std::string, std::vector<std::string>>> groups;
        std::vector<std::string> digests;
    };
    const auto run = [&](unsigned threads) {
        fo::RecordList records;
        for (const auto& path : paths) {
            records.push_back(record_for(path));
        }
        Outcome outcome;
        const auto groups = fo::identify_duplicates(
            records, {},
            [&](std::size_t position, std::size_t total, const fo::RecordPtr& record) {
                outcome.progress.push_back(std::to_string(position) + "/" + std::to_string(total) +
                                           " " + record->path());
            },
            {}, threads);
        for (const auto& [digest, members] : groups) {
            std::vector<std::string> member_paths;
            for (const auto& member : members) {
                member_paths.push_back(member->path() + " " + member->duplicate_group() + " " +
                                       std::to_string(member->duplicate_count()));
            }
            outcome.groups.emplace_back(digest, member_paths);
        }
        for (const auto& record : records) {
            outcome.digests.push_back(record->sha256());
        }
        return outcome;
    };
    const Outcome single = run(1);
    const Outcome parallel = run(8);
    EXPECT_EQ(single.progress, parallel.progress);
    EXPECT_EQ(single.groups, parallel.groups);
    EXPECT_EQ(single.digests, parallel.digests);
    EXPECT_EQ(single.groups.size(), 21u);
}

// Same-size files whose first blocks are equal are read in step and compared byte for byte
// with the one member of each content that is hashed. Contents are given as the byte each
// file's middle (past its first block) or end is changed to; '-' is a file removed after the
// scan. Every member read must end with its true digest, and the groups are those of equal
// bytes.
TEST(IdentifyDuplicates, FilesComparedInStepGetTheirTrueDigests) {
    // Past a block, under the size whose last blocks are compared, over several chunks.
    constexpr std::size_t SIZE = fo::LAST_BLOCK_MIN_FILE_SIZE - 3;
    struct Case {
        const char* name;
        std::string middles; // one file each: '.' unchanged, a letter changes the middle
        std::string ends;    // the same for the last byte
        const char* groups;
    };
    const Case cases[] = {
        {"all equal", "....", "....", "0123"},
        {"each differs in the middle", ".abc", "....", ""},
        {"each differs at the end", "....", ".abc", ""},
        {"two contents with copies", ".a.a.", ".....", "024 13"},
        {"more splits in a chunk than are kept", ".abcbc", "......", "24 35"},
        {"copies split at the end", "......", "aabbcc", "01 23 45"},
        {"more copies than are read together", std::string(20, '.'), std::string(20, '.'),
         "0123456789abcdefghij"},
        {"a removed member", "-..-.", ".....", "124"},
        {"the first member removed, the rest split", "-.a.a", ".....", "13 24"},
    };
    const std::string names = "0123456789abcdefghij";
    for (const Case& test : cases) {
        for (unsigned threads : {1u, 4u}) {
            TempDir temp;
            fo::RecordList records;
            std::vector<bool> removed;
            for (std::size_t i = 0; i < test.middles.size(); ++i) {
                std::string bytes = pattern_file(SIZE, NONE);
                if (test.middles[i] != '.' && test.middles[i] != '-') {
                    bytes[SIZE / 2] = test.middles[i];
                }
                if (test.ends[i] != '.') {
                    bytes[SIZE - 1] = test.ends[i];
                }
                records.push_back(make_file(temp, std::string(1, names[i]), bytes));
                removed.push_back(test.middles[i] == '-');
            }
            for (std::size_t i = 0; i < records.size(); ++i) {
                if (removed[i]) {
                    std::filesystem::remove(records[i]->file_path());
                }
            }
            PassLog log;
            const auto groups = log.run(records, threads);
            std::string found;
            for (const auto& [digest, members] : groups) {
                found += found.empty() ? "" : " ";
                for (const fo::RecordPtr& member : members) {
                    found += std::string(member->name());
                }
            }
            EXPECT_EQ(found, test.groups) << test.name << " " << threads;
            for (std::size_t i = 0; i < records.size(); ++i) {
                EXPECT_EQ(records[i]->sha256(),
                          removed[i] ? "" : fo::sha256_file(records[i]->file_path()))
                    << test.name << " " << threads << " " << i;
            }
            EXPECT_EQ(log.warnings.size(),
                      static_cast<std::size_t>(std::count(removed.begin(), removed.end(), true)))
                << test.name << " " << threads;
            EXPECT_EQ(log.progress, records.size()) << test.name << " " << threads;
        }
    }
}

} // namespace
