#pragma once

#include "categories.h"
#include "digest_cache.h"
#include "file_record.h"
#include "hashing.h"
#include "json_writer.h"
#include "name_patterns.h"
#include "protection.h"
#include "record_meta_types.h"
#include "workers/worker.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace file_organizer_engine {
class ActionLedger;
}
class JournalWriter;

inline constexpr std::size_t SCAN_BATCH_SIZE = 250;
inline constexpr std::size_t HASHED_EVENT_BLOCK = 100;
// The duplicate pass tells its progress at most this often: a label set for every one of
// hundreds of thousands of small files would keep the window busy for nothing.
inline constexpr std::chrono::milliseconds PASS_PROGRESS_INTERVAL{50};

// Runs one scan on the worker thread: the walk, with records handed to the window in
// batches, then the duplicate pass, all of it journalled. A folder or file that the walk
// cannot read, and a duplicate candidate that cannot be hashed, is one `warning` and the
// scan goes on; the trash folders it leaves out are one `trash_left_out`; such a candidate gets no
// "hashed" line. `finished` comes exactly once, last, whatever happens. The pass takes the digests
// of files unchanged since an earlier pass from the digest cache, which it updates once it
// completed; a cached digest is journalled and grouped like one just computed. The pass's progress
// (a text and the count of candidates done) is sent for the first and the last candidate and in
// between at most once per progress interval.
class ScanWorker : public Worker {
    Q_OBJECT

public:
    ScanWorker(std::filesystem::path source, file_organizer_engine::ExtensionSet extensions,
               bool recursive, std::vector<std::filesystem::path> exclusions,
               std::shared_ptr<file_organizer_engine::ActionLedger> ledger);

    // Returns once the digest cache of the last scan is on the device: its save goes on
    // after the scan has finished. The next scan and the program's end wait for it.
    static void wait_for_cache_save();
    // Puts the digests a plan run found stale right in the stored cache, after the save of
    // the last scan's and before the next scan reads it; in the background, like that save.
    static void
    correct_cached_digests(std::vector<file_organizer_engine::DigestCorrection> corrections);

    // Set before run(): the names the walk leaves out, and the protected folders, whose
    // files the duplicate pass need not compare among themselves alone.
    void set_excluded_names(file_organizer_engine::NamePatterns names) {
        m_excluded_names = std::move(names);
    }
    void set_protection(file_organizer_engine::ProtectedFolders protection) {
        m_protection = std::move(protection);
    }
    // Set before run(); zero sends the progress of every candidate.
    void set_progress_interval(std::chrono::milliseconds interval) {
        m_progress_interval = interval;
    }

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void batch(const file_organizer_engine::RecordList& records);
    void progress(const QString& text);
    // Sent just before each progress text of the duplicate pass: `done` of `total` candidates.
    void pass_counted(qint64 done, qint64 total);
    void warning(const QString& text);
    // The walk's one warning naming the trash folders it left out, at the walk's end.
    void trash_left_out(const QString& text);
    // How many folders the exclusions left out, at the walk's end.
    void folders_left_out(qint64 folders);
    // Also a scan root that cannot be listed, which leaves nothing to scan.
    void error(const QString& message);
    // `digests`: how many of the pass's digests the digest cache gave, how many were read.
    void finished(const file_organizer_engine::RecordList& records,
                  const file_organizer_engine::DuplicateGroups& groups, bool cancelled,
                  const file_organizer_engine::DigestCounts& digests);

private:
    void flush_discovered();
    void hash_progress(std::size_t index, std::size_t total,
                       const file_organizer_engine::RecordPtr& record);
    void journal_groups(const file_organizer_engine::DuplicateGroups& groups);

    const std::filesystem::path m_source;
    const file_organizer_engine::ExtensionSet m_extensions;
    const bool m_recursive;
    const std::vector<std::filesystem::path> m_exclusions;
    const std::shared_ptr<file_organizer_engine::ActionLedger> m_ledger;
    file_organizer_engine::NamePatterns m_excluded_names;
    file_organizer_engine::ProtectedFolders m_protection;

    file_organizer_engine::RecordList m_records;
    file_organizer_engine::RecordList m_pending;
    std::chrono::milliseconds m_progress_interval = PASS_PROGRESS_INTERVAL;
    std::chrono::steady_clock::time_point m_progress_told;
    // The pass's journal, and the candidates hashed since its last block.
    JournalWriter* m_journal = nullptr;
    file_organizer_engine::RecordList m_hashed;
    std::vector<std::string> m_discovered_line;
};
