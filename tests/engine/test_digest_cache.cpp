#include "collection.h"
#include "digest_cache.h"
#include "errors.h"
#include "hashing.h"
#include "paths.h"
#include "platform/crypto.h"
#include "scan.h"
#include "test_support.h"
#include "without_mode_override.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fo = file_organizer_engine;
namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

namespace {

// The file's layout, as a reader elsewhere would have to know it.
constexpr std::size_t HEADER_SIZE = 24;
constexpr std::size_t ENTRY_SIZE = 176;
constexpr std::size_t DIGEST_IN_ENTRY = 44;

// A pass that began an hour from now: the files a test just wrote count as settled.
fo::TimePoint later() {
    return fo::current_time() + std::chrono::hours(1);
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A tree of .jpg files, scanned for real so that records carry the files' real keys.
class Tree {
public:
    fs::path root() const { return m_temp / "root"; }
    fs::path cache_path() const { return m_temp / "digest_cache.bin"; }
    fs::path operator/(const std::string& name) const { return root() / name; }

    Tree() { fs::create_directories(root()); }

    void write(const std::string& name, const std::string& content) const {
        write_file(root() / name, content);
    }

    fo::RecordList scan() const {
        fo::RecordList records;
        fo::scan_files(root(), ".jpg",
                       [&](fo::RecordPtr record) { records.push_back(std::move(record)); });
        return records;
    }

    fo::RecordPtr record(const fo::RecordList& records, const std::string& name) const {
        for (const fo::RecordPtr& record : records) {
            if (record->name() == name) {
                return record;
            }
        }
        return nullptr;
    }

private:
    TempDir m_temp;
};

// One duplicate pass with the cache as its source of known digests.
struct Pass {
    fo::DuplicateGroups groups;
    std::vector<std::string> warnings;
    std::map<std::string, std::string> digests; // by name, of every candidate read or taken

    Pass(const fo::RecordList& records, const fo::DigestCache& cache) {
        groups = fo::identify_duplicates(
            records, {}, {}, [this](const std::string& message) { warnings.push_back(message); }, 0,
            [&](const fo::FileRecord& record) { return cache.find(record); });
        for (const fo::RecordPtr& record : records) {
            if (!record->sha256().empty()) {
                digests[std::string(record->name())] = record->sha256();
            }
        }
    }
};

// A cache that saw one pass over the tree, saved and loaded again.
fo::DigestCache cached_pass(const Tree& tree, fo::DigestCacheLimits limits = {}) {
    const fo::RecordList records = tree.scan();
    fo::DigestCache cache(limits);
    const Pass pass(records, cache);
    cache.add_pass(records, later());
    cache.save(tree.cache_path());
    return fo::DigestCache::load(tree.cache_path(), limits);
}

std::string flipped(std::string bytes, std::size_t at) {
    if (at < bytes.size()) {
        bytes.replace(at, 1, 1, static_cast<char>(bytes[at] ^ 1));
    }
    return bytes;
}

fo::RecordPtr with_key(const fo::FileRecord& record, std::uintmax_t size, double modified,
                       double changed, fo::FileIdentity identity) {
    return std::make_shared<fo::FileRecord>(record.path(), record.folder(), record.name(),
                                            record.extension(), size, modified, changed, identity);
}

#ifdef _WIN32
// Holds the file open without sharing, so that no one else can open it.
class Unreadable {
public:
    explicit Unreadable(const fs::path& path)
        : m_handle(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~Unreadable() {
        if (m_handle != INVALID_HANDLE_VALUE) {
            CloseHandle(m_handle);
        }
    }
    Unreadable(const Unreadable&) = delete;
    Unreadable& operator=(const Unreadable&) = delete;

private:
    HANDLE m_handle;
};
#endif

// Files that the first pass reads and that cannot be read at all in the second, their keys
// unchanged: every digest of the second pass must come from the cache.
TEST(DigestCache, AHitTakesTheDigestWithoutReadingTheFile) {
    Tree tree;
    for (int i = 0; i < 12; ++i) {
        tree.write("f" + std::to_string(i) + ".jpg", i % 3 ? "same" : "diff");
    }
#ifndef _WIN32
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, who reads a file of mode 000 until it gives that up";
    }
    for (int i = 0; i < 12; ++i) {
        ::chmod((tree / ("f" + std::to_string(i) + ".jpg")).c_str(), 0);
    }
#endif
    const fo::DigestCache cache = cached_pass(tree);
    ASSERT_EQ(cache.size(), 12u);
    const fo::RecordList first = tree.scan();
    const Pass uncached(first, fo::DigestCache());

    const fo::RecordList second = tree.scan();
#ifdef _WIN32
    std::vector<std::unique_ptr<Unreadable>> locks;
    for (int i = 0; i < 12; ++i) {
        locks.push_back(std::make_unique<Unreadable>(tree / ("f" + std::to_string(i) + ".jpg")));
    }
#else
    const WithoutModeOverride guard;
#endif
    EXPECT_THROW(fo::sha256_file(tree / "f0.jpg"), fo::IoError);
    const Pass cached(second, cache);
    EXPECT_TRUE(cached.warnings.empty()) << cached.warnings.front();
    EXPECT_EQ(cached.digests, uncached.digests);
    ASSERT_EQ(cached.groups.size(), 2u);
    EXPECT_EQ(cached.groups[0].second.size(), 4u);
    EXPECT_EQ(cached.groups[1].second.size(), 8u);
    EXPECT_EQ(cached.groups[1].second[0]->duplicate_count(), 8);
}

// A record differing from the cached key in one part only, the times by their least step.
TEST(DigestCache, EveryKeyPartMustEqual) {
    Tree tree;
    tree.write("a.jpg", "same");
    tree.write("b.jpg", "same");
    const fo::DigestCache cache = cached_pass(tree);
    const fo::RecordPtr a = tree.record(tree.scan(), "a.jpg");
    const std::string digest = cache.find(*a);
    ASSERT_EQ(digest, fo::sha256_file(tree / "a.jpg"));

    // Another file of the tree may well hold the next inode, with the same size and times.
    constexpr std::uint64_t HIGH_BIT = 1ull << 63;
    const fo::FileIdentity id = a->identity();
    const double up = std::numeric_limits<double>::infinity();
    const struct {
        const char* part;
        fo::RecordPtr record;
    } cases[] = {
        {"size", with_key(*a, a->size() + 1, a->modified(), a->changed(), id)},
        {"modified", with_key(*a, a->size(), std::nextafter(a->modified(), up), a->changed(), id)},
        {"changed", with_key(*a, a->size(), a->modified(), std::nextafter(a->changed(), up), id)},
        {"device",
         with_key(*a, a->size(), a->modified(), a->changed(), {id.device ^ HIGH_BIT, id.inode})},
        {"inode",
         with_key(*a, a->size(), a->modified(), a->changed(), {id.device, id.inode ^ HIGH_BIT})},
        {"no identity", with_key(*a, a->size(), a->modified(), a->changed(), {})},
    };
    for (const auto& [part, record] : cases) {
        EXPECT_EQ(cache.find(*record), "") << part;
    }
    EXPECT_EQ(cache.find(*with_key(*a, a->size(), a->modified(), a->changed(), id)), digest);
}

// Real edits, each of which keeps what it can of the old key: the pass reads the file again.
TEST(DigestCache, EditedFilesAreReadAgain) {
    const struct {
        const char* edit;
        std::function<void(const Tree&)> apply;
    } cases[] = {
        {"same size, modification time put back",
         [](const Tree& tree) {
             const auto modified = fs::last_write_time(tree / "a.jpg");
             tree.write("a.jpg", "SAME");
             fs::last_write_time(tree / "a.jpg", modified);
         }},
        {"replaced by a copy with the same size and time",
         [](const Tree& tree) {
             const auto modified = fs::last_write_time(tree / "a.jpg");
             write_file(tree.root() / "new.tmp", "SAME");
             fs::last_write_time(tree.root() / "new.tmp", modified);
             fs::rename(tree.root() / "new.tmp", tree / "a.jpg");
         }},
        {"modification time moved",
         [](const Tree& tree) {
             const auto modified = fs::last_write_time(tree / "a.jpg");
             fs::last_write_time(tree / "a.jpg", modified - std::chrono::hours(24));
         }},
        {"grown",
         [](const Tree& tree) {
             tree.write("a.jpg", "same+");
             tree.write("b.jpg", "same+");
         }},
    };
    for (const auto& [edit, apply] : cases) {
        Tree tree;
        tree.write("a.jpg", "same");
        tree.write("b.jpg", "same");
        const fo::DigestCache cache = cached_pass(tree);
        const fo::RecordPtr before = tree.record(tree.scan(), "a.jpg");
        ASSERT_NE(cache.find(*before), "") << edit;
        apply(tree);
        const fo::RecordList records = tree.scan();
        EXPECT_EQ(cache.find(*tree.record(records, "a.jpg")), "") << edit;
        const Pass pass(records, cache);
        EXPECT_EQ(pass.digests.at("a.jpg"), fo::sha256_file(tree / "a.jpg")) << edit;
    }
}

// Whatever is wrong with the file, nothing of it is used, and the next save replaces it.
TEST(DigestCache, ADamagedFileIsIgnoredAndReplaced) {
    // Rewrites the checksum, so that only the change itself can be what is refused.
    const auto resealed = [](std::string bytes) {
        fo::platform::Sha256 checksum;
        checksum.update(bytes.data(), bytes.size() - 32);
        const auto digest = checksum.finish();
        bytes.replace(bytes.size() - 32, 32, reinterpret_cast<const char*>(digest.data()), 32);
        return bytes;
    };
    const struct {
        const char* damage;
        std::function<std::string(const std::string&)> apply;
    } cases[] = {
        {"empty", [](const std::string&) { return std::string(); }},
        {"truncated by one byte", [](const std::string& b) { return b.substr(0, b.size() - 1); }},
        {"cut after the header", [](const std::string& b) { return b.substr(0, HEADER_SIZE); }},
        {"one byte longer", [](const std::string& b) { return b + '\0'; }},
        {"a flipped bit in a digest",
         [](const std::string& b) { return flipped(b, HEADER_SIZE + DIGEST_IN_ENTRY); }},
        {"a flipped bit in the checksum",
         [](const std::string& b) { return flipped(b, b.size() - 1); }},
        {"a foreign magic",
         [&](std::string b) {
             b[0] = 'X';
             return resealed(b);
         }},
        {"a newer version",
         [&](std::string b) {
             b[8] = static_cast<char>(b[8] + 1);
             return resealed(b);
         }},
        {"an older version",
         [&](std::string b) {
             b[8] = static_cast<char>(b[8] - 1);
             return resealed(b);
         }},
        {"a count beyond the content",
         [&](std::string b) {
             b[16] = 3;
             return resealed(b);
         }},
        {"entries out of order",
         [&](std::string b) {
             std::string first = b.substr(HEADER_SIZE, ENTRY_SIZE);
             b.replace(HEADER_SIZE, ENTRY_SIZE, b.substr(HEADER_SIZE + ENTRY_SIZE, ENTRY_SIZE));
             b.replace(HEADER_SIZE + ENTRY_SIZE, ENTRY_SIZE, first);
             return resealed(b);
         }},
        {"text of another program", [](const std::string&) { return std::string(200, 'x'); }},
    };
    for (const auto& [damage, apply] : cases) {
        Tree tree;
        tree.write("a.jpg", "same");
        tree.write("b.jpg", "same");
        ASSERT_EQ(cached_pass(tree).size(), 2u);
        const std::string intact = read_bytes(tree.cache_path());
        ASSERT_EQ(intact.size(), HEADER_SIZE + 2 * ENTRY_SIZE + 32);
        ASSERT_EQ(resealed(intact), intact);
        write_file(tree.cache_path(), apply(intact));

        fo::DigestCache cache = fo::DigestCache::load(tree.cache_path());
        EXPECT_EQ(cache.size(), 0u) << damage;
        EXPECT_EQ(cache.passes(), 0u) << damage;
        const fo::RecordList records = tree.scan();
        const Pass pass(records, cache);
        EXPECT_EQ(pass.digests.at("a.jpg"), fo::sha256_file(tree / "a.jpg")) << damage;
        cache.add_pass(records, later());
        cache.save(tree.cache_path());
        EXPECT_EQ(fo::DigestCache::load(tree.cache_path()).size(), 2u) << damage;
    }
    TempDir temp;
    EXPECT_EQ(fo::DigestCache::load(temp / "missing").size(), 0u);
    EXPECT_EQ(fo::DigestCache::load(temp.path()).size(), 0u); // a folder in its place
}

// With a bound of three passes an entry survives two passes that do not see its file, and
// the bound holds across saves; the entry limit keeps the ones seen last.
TEST(DigestCache, TheBoundsAreKept) {
    Tree tree;
    tree.write("a.jpg", "same");
    tree.write("b.jpg", "same");
    tree.write("c.jpg", "same");
    const fo::DigestCacheLimits limits{3, 100};
    const fo::RecordList all = tree.scan();
    const fo::RecordPtr a = tree.record(all, "a.jpg");
    const fo::RecordPtr b = tree.record(all, "b.jpg");
    const fo::RecordPtr c = tree.record(all, "c.jpg");
    const Pass digests(all, fo::DigestCache());
    fo::DigestCache cache = cached_pass(tree, limits);
    ASSERT_EQ(cache.size(), 3u);
    std::vector<std::size_t> sizes;
    for (int pass = 2; pass <= 5; ++pass) {
        const fo::RecordList seen{a, b};
        cache.add_pass(pass < 5 ? fo::RecordList{a} : seen, later());
        cache.save(tree.cache_path());
        cache = fo::DigestCache::load(tree.cache_path(), limits);
        EXPECT_EQ(cache.passes(), static_cast<std::uint32_t>(pass));
        sizes.push_back(cache.size());
    }
    // b and c last seen in pass 1: kept through passes 2 and 3, gone in pass 4.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3, 1, 2}));
    EXPECT_NE(cache.find(*a), "");
    EXPECT_NE(cache.find(*b), "");
    EXPECT_EQ(cache.find(*c), "");

    fo::DigestCache small({16, 2});
    small.add_pass({a, b}, later());
    small.add_pass({c}, later());
    EXPECT_EQ(small.size(), 2u);
    EXPECT_NE(small.find(*c), ""); // the newest
    EXPECT_NE(small.find(*a) != "", small.find(*b) != "");
}

// A pass that sees what the last one saw, unchanged, leaves nothing to save; one that sees
// less, or sees again what the last one missed, counts.
TEST(DigestCache, ARepeatedPassChangesNothing) {
    Tree tree;
    tree.write("a.jpg", "same");
    tree.write("b.jpg", "same");
    fo::DigestCache cache = cached_pass(tree);
    const fo::RecordList records = tree.scan();
    const Pass pass(records, cache);
    EXPECT_FALSE(cache.add_pass(records, later()));
    EXPECT_EQ(cache.passes(), 1u);
    EXPECT_TRUE(cache.add_pass({tree.record(records, "a.jpg")}, later()));
    EXPECT_TRUE(cache.add_pass(records, later()));
    EXPECT_FALSE(cache.add_pass(records, later()));
    EXPECT_EQ(cache.passes(), 3u);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_FALSE(fo::DigestCache().add_pass({}, later()));
}

// Only a file whose times lie well before the pass began keeps its digest; a file edited
// since takes its old entry with it.
TEST(DigestCache, OnlySettledFilesAreKept) {
    Tree tree;
    tree.write("a.jpg", "same");
    tree.write("b.jpg", "same");
    const fo::RecordList records = tree.scan();
    const Pass pass(records, fo::DigestCache());
    fo::DigestCache cache;
    cache.add_pass(records, fo::current_time());
    EXPECT_EQ(cache.size(), 0u);
    cache.add_pass(records, fo::current_time() + fo::DIGEST_SETTLE_TIME + std::chrono::seconds(1));
    EXPECT_EQ(cache.size(), 2u);

    const fo::RecordPtr a = tree.record(records, "a.jpg");
    const fo::RecordPtr unknown_change = with_key(*a, a->size(), a->modified(), 0.0, a->identity());
    unknown_change->set_sha256(a->sha256());
    cache.add_pass({unknown_change}, later());
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.find(*a), "");
}

// Two names of one file are one entry, which answers for both.
TEST(DigestCache, HardLinksShareOneEntry) {
    Tree tree;
    tree.write("a.jpg", "same");
    tree.write("c.jpg", "same");
    fs::create_hard_link(tree / "a.jpg", tree / "b.jpg");
    const fo::DigestCache cache = cached_pass(tree);
    EXPECT_EQ(cache.size(), 2u);
    const fo::RecordList records = tree.scan();
    ASSERT_EQ(records.size(), 3u);
    for (const fo::RecordPtr& record : records) {
        EXPECT_EQ(cache.find(*record), fo::sha256_file(tree / "a.jpg")) << record->name();
    }
}

// Two programs saving at once: a reader always finds one whole file of one of them, and no
// temporary stays behind.
TEST(DigestCache, TwoWritersLeaveOneWholeFile) {
    Tree tree;
    for (int i = 0; i < 5; ++i) {
        tree.write("f" + std::to_string(i) + ".jpg", "same");
    }
    const fo::RecordList records = tree.scan();
    const Pass pass(records, fo::DigestCache());
    fo::DigestCache three;
    three.add_pass({records[0], records[1], records[2]}, later());
    fo::DigestCache five;
    five.add_pass(records, later());
    three.save(tree.cache_path());

    std::atomic<bool> stop{false};
    std::atomic<int> saved{0};
    const auto writer = [&](const fo::DigestCache& cache) {
        for (int i = 0; i < 40; ++i) {
            try {
                cache.save(tree.cache_path());
                ++saved;
            } catch (const fo::IoError&) {
                // Windows may refuse to replace a file that the reader holds open.
            }
        }
    };
    std::set<std::size_t> seen;
    std::thread reader([&] {
        while (!stop) {
            seen.insert(fo::DigestCache::load(tree.cache_path()).size());
            // A breath between loads: on Windows a reader that never lets go of the file can
            // refuse every replacement on a loaded machine (under wine, 200 us once let none
            // through in 80 tries).
#ifdef _WIN32
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
#else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
#endif
        }
    });
    std::thread first(writer, std::cref(three));
    std::thread second(writer, std::cref(five));
    first.join();
    second.join();
    stop = true;
    reader.join();
#ifdef _WIN32
    EXPECT_GT(saved.load(), 0);
#else
    EXPECT_EQ(saved.load(), 80); // a rename over a file being read always succeeds here
#endif
    for (const std::size_t size : seen) {
        EXPECT_TRUE(size == 3 || size == 5) << size;
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tree.cache_path().parent_path())) {
        left.push_back(fo::path_to_utf8(entry.path().filename()));
    }
    EXPECT_EQ(left.size(), 2u); // the tree and the cache
}

TEST(DigestCache, AbandonedTemporariesAreRemoved) {
    Tree tree;
    tree.write("a.jpg", "same");
    tree.write("b.jpg", "same");
    const fs::path folder = tree.cache_path().parent_path();
    const fs::path abandoned = folder / "digest_cache.bin.0123.tmp";
    const fs::path in_progress = folder / "digest_cache.bin.4567.tmp";
    const fs::path unrelated = folder / "other.bin.89ab.tmp";
    for (const fs::path& path : {abandoned, in_progress, unrelated}) {
        write_file(path, "partial");
    }
    const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
    fs::last_write_time(abandoned, two_hours_ago);
    fs::last_write_time(unrelated, two_hours_ago);
    cached_pass(tree);
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(in_progress));
    EXPECT_TRUE(fs::exists(unrelated));
}

} // namespace

namespace {

constexpr std::size_t BLOCK = fo::FIRST_BLOCK_SIZE;
constexpr std::size_t FILE_SIZE = 2 * BLOCK + 1;
// A size whose last block is compared too.
constexpr std::size_t TAILED_SIZE = fo::LAST_BLOCK_MIN_FILE_SIZE + 1;
constexpr std::size_t NO_FLIP = static_cast<std::size_t>(-1);

// Content shared by the files of one size, one byte flipped where `flips` say.
std::string patterned(std::vector<std::size_t> flips, std::size_t size = FILE_SIZE) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    for (const std::size_t at : flips) {
        if (at != NO_FLIP) {
            bytes = flipped(bytes, at);
        }
    }
    return bytes;
}

// A pass as the scan runs it, with the cache for whole digests and heads alike (or
// neither), told as the journal would tell it: the files hashed in order, their digests,
// the groups and the warnings.
std::string pass_text(const fo::RecordList& records, fo::DigestCache* cache) {
    std::string text;
    const auto groups = fo::identify_duplicates(
        records, {},
        [&](std::size_t position, std::size_t total, const fo::RecordPtr& record) {
            text += "hashed " + std::to_string(position) + "/" + std::to_string(total) + " " +
                    std::string(record->name()) + " " + record->sha256() + "\n";
        },
        [&](const std::string& message) { text += "warning " + message + "\n"; }, 0,
        [&](const fo::FileRecord& record) {
            return cache != nullptr ? cache->find(record) : std::string();
        },
        cache);
    for (const auto& [digest, members] : groups) {
        text += "group " + digest + ":";
        for (const fo::RecordPtr& member : members) {
            text += " " + std::string(member->name());
        }
        text += "\n";
    }
    return text;
}

// A cache that saw one pass over the tree with its heads, saved and loaded again.
fo::DigestCache cached_heads_pass(const Tree& tree) {
    const fo::RecordList records = tree.scan();
    fo::DigestCache cache;
    pass_text(records, &cache);
    cache.add_pass(records, later());
    cache.save(tree.cache_path());
    return fo::DigestCache::load(tree.cache_path());
}

} // namespace

// Where a ruled-out file differs from the others of its size: near its start, at its first
// block's last byte, and in a file whose last block is compared, at that block's first or
// last byte.
const std::pair<std::size_t, std::size_t> RULED_OUT_AT[] = {
    {FILE_SIZE, 9},
    {FILE_SIZE, BLOCK - 1},
    {TAILED_SIZE, TAILED_SIZE - BLOCK},
    {TAILED_SIZE, TAILED_SIZE - 1},
};

// A file ruled out by its first or last block: the rescan rules it out again from the
// cache, with none of the files readable, and the pass tells the same as one that reads
// them all.
TEST(DigestCache, ARuledOutFileIsRuledOutAgainWithoutARead) {
    for (const auto& [size, differs_at] : RULED_OUT_AT) {
        Tree tree;
        const std::vector<std::string> names = {"a1.jpg", "ruled.jpg", "a2.jpg"};
        tree.write("a1.jpg", patterned({}, size));
        tree.write("ruled.jpg", patterned({differs_at}, size));
        tree.write("a2.jpg", patterned({}, size));
#ifndef _WIN32
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root, who reads a file of mode 000 until it gives that up";
        }
        for (const std::string& name : names) {
            ::chmod((tree / name).c_str(), 0);
        }
#endif
        fo::DigestCache cache = cached_heads_pass(tree);
        EXPECT_EQ(cache.size(), 3u) << differs_at;
        const std::string uncached = pass_text(tree.scan(), nullptr);
        ASSERT_EQ(uncached.find("ruled"), std::string::npos) << uncached;

        const fo::RecordList records = tree.scan();
#ifdef _WIN32
        std::vector<std::unique_ptr<Unreadable>> locks;
        for (const std::string& name : names) {
            locks.push_back(std::make_unique<Unreadable>(tree / name));
        }
#else
        const WithoutModeOverride guard;
#endif
        EXPECT_THROW(fo::sha256_file(tree / "ruled.jpg"), fo::IoError);
        EXPECT_EQ(pass_text(records, &cache), uncached) << differs_at;
        // It took every entry as it stood: nothing to save.
        EXPECT_FALSE(cache.add_pass(records, later())) << differs_at;
    }
}

// The files beside a ruled-out one change after the cached pass: the cached pass groups,
// hashes and rules out exactly what a pass that reads everything does.
TEST(DigestCache, ARuledOutFileFollowsTheFilesBesideIt) {
    const struct {
        const char* edit;
        std::function<void(const Tree&, std::size_t size, std::size_t differs_at)> apply;
    } cases[] = {
        {"nothing", [](const Tree&, std::size_t, std::size_t) {}},
        {"a partner becomes a copy of it",
         [](const Tree& tree, std::size_t size, std::size_t at) {
             tree.write("a2.jpg", patterned({at}, size));
         }},
        {"a partner takes the block it differs in, not the middle",
         [](const Tree& tree, std::size_t size, std::size_t at) {
             tree.write("a2.jpg", patterned({at, 2 * BLOCK}, size));
         }},
        {"a partner changes inside the first block elsewhere",
         [](const Tree& tree, std::size_t size, std::size_t) {
             tree.write("a2.jpg", patterned({BLOCK / 2}, size));
         }},
        {"a partner changes after the first block",
         [](const Tree& tree, std::size_t size, std::size_t) {
             tree.write("a2.jpg", patterned({2 * BLOCK}, size));
         }},
        {"a partner changes in its last byte",
         [](const Tree& tree, std::size_t size, std::size_t) {
             tree.write("a2.jpg", patterned({size - 1}, size));
         }},
        {"it becomes a copy of the partners",
         [](const Tree& tree, std::size_t size, std::size_t) {
             tree.write("ruled.jpg", patterned({}, size));
         }},
        {"a new copy of it appears",
         [](const Tree& tree, std::size_t size, std::size_t at) {
             tree.write("new.jpg", patterned({at}, size));
         }},
        {"a partner is removed",
         [](const Tree& tree, std::size_t, std::size_t) { fs::remove(tree / "a2.jpg"); }},
    };
    for (const auto& [size, differs_at] : RULED_OUT_AT) {
        for (const auto& [edit, apply] : cases) {
            Tree tree;
            tree.write("a1.jpg", patterned({}, size));
            tree.write("ruled.jpg", patterned({differs_at}, size));
            tree.write("a2.jpg", patterned({}, size));
            tree.write("other.jpg", patterned({3}, size));
            fo::DigestCache cache = cached_heads_pass(tree);
            apply(tree, size, differs_at);
            const std::string uncached = pass_text(tree.scan(), nullptr);
            EXPECT_EQ(pass_text(tree.scan(), &cache), uncached)
                << edit << " " << size << " " << differs_at;
        }
    }
}

// A stale digest made real: the cache holds, under the file's unchanged key, the digest of
// its twins' content, so that the pass groups it with them. The collection finds the digest
// stale; its correction replaces that entry alone, and the next pass reads the truth.
TEST(DigestCache, ACorrectionReplacesTheStaleEntryOfItsKeyOnly) {
    Tree tree;
    tree.write("a.jpg", "fake");
    tree.write("b.jpg", "same");
    tree.write("c.jpg", "same");
    {
        const fo::RecordList records = tree.scan();
        fo::DigestCache cache;
        const Pass pass(records, cache);
        tree.record(records, "a.jpg")->set_sha256(tree.record(records, "b.jpg")->sha256());
        cache.add_pass(records, later());
        cache.save(tree.cache_path());
    }
    fo::DigestCache cache = fo::DigestCache::load(tree.cache_path());
    const fo::RecordList records = tree.scan();
    const Pass stale(records, cache);
    ASSERT_EQ(stale.groups.size(), 1u);
    ASSERT_EQ(stale.groups[0].second.size(), 3u);
    const fo::RecordPtr a = tree.record(records, "a.jpg");
    const std::string truth = fo::sha256_file(tree / "a.jpg");

    fo::Collector collector(tree.root(), tree.root().parent_path() / "dest");
    const fo::OperationResult result = collector.collect(a);
    ASSERT_EQ(result.status, fo::STATUS_VERIFIED) << result.error;
    const std::vector<fo::DigestCorrection> corrections = collector.take_corrections();
    ASSERT_EQ(corrections.size(), 1u);

    // The file as it was under another key is another entry's matter.
    std::vector<fo::DigestCorrection> elsewhere = corrections;
    elsewhere[0].modified = std::nextafter(elsewhere[0].modified, 0.0);
    EXPECT_FALSE(cache.correct(elsewhere));
    EXPECT_EQ(cache.find(*a), stale.digests.at("b.jpg"));

    EXPECT_TRUE(cache.correct(corrections));
    EXPECT_EQ(cache.find(*a), truth);
    EXPECT_EQ(cache.find(*tree.record(records, "b.jpg")), stale.digests.at("b.jpg"));
    EXPECT_FALSE(cache.correct(corrections));
    cache.save(tree.cache_path());

    const fo::DigestCache saved = fo::DigestCache::load(tree.cache_path());
    const Pass next(tree.scan(), saved);
    EXPECT_EQ(next.digests.at("a.jpg"), truth);
    ASSERT_EQ(next.groups.size(), 1u);
    EXPECT_EQ(next.groups[0].second.size(), 2u);
}
