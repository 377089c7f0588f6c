#include "errors.h"
#include "hashing.h"
#include "paths.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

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
            threads);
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
            threads);
        EXPECT_EQ(order, (fo::RecordList{records[0], records[2], records[1], records[3]}));
    }
}

// A failure or a cancel ends the whole pass: earlier digests stay, no group fields.
TEST(IdentifyDuplicates, FirstFailureInCandidateOrderEndsThePass) {
    for (unsigned threads : {1u, 8u}) {
        TempDir temp;
        fo::RecordList records;
        for (int i = 0; i < 40; ++i) {
            records.push_back(make_file(temp, "f" + std::to_string(i), "same content"));
        }
        std::filesystem::remove(temp / "f5");
        std::filesystem::remove(temp / "f30");
        try {
            fo::identify_duplicates(records, {}, {}, threads);
            FAIL() << "no error";
        } catch (const fo::IoError& error) {
            EXPECT_NE(std::string(error.what()).find("f5"), std::string::npos) << error.what();
        }
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(records[static_cast<std::size_t>(i)]->sha256().empty(), i >= 5) << i;
            EXPECT_EQ(records[static_cast<std::size_t>(i)]->duplicate_count(), 0);
        }
    }
}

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
                         threads),
                     fo::InterruptedError);
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i]->sha256().empty(), i >= 3) << i;
            EXPECT_EQ(records[i]->duplicate_group(), "");
        }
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
            threads);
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

} // namespace
