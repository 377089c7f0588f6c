#include "file_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fo = file_organizer_engine;

namespace {

TEST(FileRecord, StartsWithDefaultsAndChangesInPlace) {
    auto record = std::make_shared<fo::FileRecord>("/p/a.jpg", "/p", "a.jpg", ".jpg", 10, 1.5);
    EXPECT_EQ(record->path(), "/p/a.jpg");
    EXPECT_EQ(record->folder(), "/p");
    EXPECT_EQ(record->name(), "a.jpg");
    EXPECT_EQ(record->action(), fo::Action::keep);
    EXPECT_EQ(record->sha256(), "");
    EXPECT_EQ(record->duplicate_group(), "");
    EXPECT_EQ(record->duplicate_count(), 0);

    // Every holder of the record sees a change made through any of them.
    const fo::RecordPtr other_holder = record;
    other_holder->set_action(fo::Action::archive);
    other_holder->set_duplicate("0123456789ab", 3);
    EXPECT_EQ(record->action(), fo::Action::archive);
    EXPECT_EQ(record->duplicate_group(), "0123456789ab");
    EXPECT_EQ(record->duplicate_count(), 3);
}

TEST(FileRecord, NameAndFolderFrameThePath) {
    // A root folder that ends in its separator.
    const fo::FileRecord at_root("/a.jpg", "/", "a.jpg", ".jpg", 1, 0.0);
    EXPECT_EQ(at_root.folder(), "/");
    EXPECT_EQ(at_root.name(), "a.jpg");
    const fo::FileRecord on_drive("C:\\x.png", "C:\\", "x.png", ".png", 1, 0.0);
    EXPECT_EQ(on_drive.folder(), "C:\\");
    EXPECT_THROW(fo::FileRecord("/p/a.jpg", "/q", "a.jpg", ".jpg", 1, 0.0), std::invalid_argument);
}

// Devices are kept apart from the record, so every record must still give back its own.
TEST(FileRecord, KeepsItsIdentityExactly) {
    const fo::FileIdentity cases[] = {
        {0, 0},
        {2049, 131075},
        {0xFFFF'FFFF'FFFF'FFFFull, 1},
        {0x1'0000'0801ull, 0xFFFF'FFFF'FFFF'FFFFull},
        {2049, 7},
    };
    std::vector<std::unique_ptr<fo::FileRecord>> records;
    for (const fo::FileIdentity& identity : cases) {
        records.push_back(std::make_unique<fo::FileRecord>("/p/a.jpg", "/p", "a.jpg", ".jpg", 10,
                                                           1.5, 2.5, identity));
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]->identity(), cases[i]) << i;
    }
    EXPECT_EQ(fo::FileRecord("/p/a.jpg", "/p", "a.jpg", ".jpg", 10, 1.5).identity(),
              fo::FileIdentity{});
}

// A lower-case hex digest is held as its bytes: every other text must read back as it was
// given, and a text replacing another must leave nothing of it behind.
TEST(FileRecord, GivesBackEveryDigestTextAsWritten) {
    const std::string hex = "00ff" + std::string(56, '7') + "a9b0";
    const std::string cases[] = {
        hex,
        "",
        "0123456789abcdef",      // short
        "00FF" + hex.substr(4),  // upper case
        hex + "0",               // 65 characters
        hex.substr(0, 63) + "g", // not hex
        std::string(64, '0'),
        std::string(64, 'f'),
        hex,
    };
    fo::FileRecord record("/p/a.jpg", "/p", "a.jpg", ".jpg", 10, 1.5);
    for (const std::string& digest : cases) {
        record.set_sha256(digest);
        EXPECT_EQ(record.sha256(), digest);
        EXPECT_EQ(record.has_sha256(), !digest.empty()) << digest;
        // The group lives beside the digest and must not be disturbed by it.
        record.set_duplicate("0123456789ab", 2);
        EXPECT_EQ(record.sha256(), digest);
        EXPECT_EQ(record.duplicate_group(), "0123456789ab");
    }
}

TEST(FileRecord, ConcurrentWritesAreNeverSeenTorn) {
    fo::FileRecord record("/p/a.jpg", "/p", "a.jpg", ".jpg", 10, 1.5);
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            record.set_sha256(i % 2 ? a : b);
        }
        stop = true;
    });
    while (!stop) {
        const std::string seen = record.sha256();
        ASSERT_TRUE(seen.empty() || seen == a || seen == b);
    }
    writer.join();
}

} // namespace
