/*
 * Runs a scan from start to end and reports it through signals: files found go out in batches,
 * then same-size candidates are hashed, and the duplicate groups leave with the closing signal.
 * run drives it, while flush_discovered and hash_progress are called from the engine's callbacks
 * and gather single files into larger journal writes. The digest cache is loaded before the
 * hashing and saved after it. m_records keeps the whole list, m_pending and m_hash_events what is
 * not yet written to the ledger.
 */
#include "scan_worker.h"

#include "action_ledger.h"
#include "clock.h"
#include "digest_cache.h"
#include "errors.h"
#include "formatting.h"
#include "qt_text.h"
#include "scan.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

// The cache only spares reading: without it every candidate is read, and a save that fails
// loses nothing but cache entries. Neither is worth a word to the user.
std::optional<std::filesystem::path> digest_cache_path() {
    try {
        return engine::digest_cache_path();
    } catch (const engine::IoError&) {
        return std::nullopt;
    }
}

void save_digest_cache(engine::DigestCache& cache, const std::filesystem::path& path,
                       const engine::RecordList& records, engine::TimePoint pass_started) {
    try {
        if (cache.add_pass(records, pass_started)) {
            cache.save(path);
        }
    } catch (const std::exception&) {
    }
}

} // namespace

ScanWorker::ScanWorker(std::filesystem::path source, engine::ExtensionSet extensions,
                       bool recursive, std::vector<std::filesystem::path> exclusions,
                       std::shared_ptr<engine::ActionLedger> ledger)
    : m_source(std::move(source))
    , m_extensions(std::move(extensions))
    , m_recursive(recursive)
    , m_exclusions(std::move(exclusions))
    , m_ledger(std::move(ledger)) {
    // The signals carry these types, and a queued connection to another thread can only deliver
    // arguments the meta-type system knows.
    qRegisterMetaType<engine::RecordList>();
    qRegisterMetaType<engine::DuplicateGroups>();
}

void ScanWorker::run() {
    engine::DuplicateGroups groups;
    bool was_cancelled = false;
    try {
        // Inside the try, as are the later ledger calls: a line that cannot be written ends the
        // scan with an error, and finished still follows.
        m_ledger->append("scan_started", engine::Json{{"recursive", m_recursive}},
                         engine::Durability::synced);
        engine::ScanOptions options;
        options.recursive = m_recursive;
        options.excluded_roots = m_exclusions;
        options.cancelled = cancel_requested();
        const auto warn = [this](const std::string& message) {
            Q_EMIT warning(to_qstring(message));
        };
        options.on_error = warn;
        engine::scan_files(
            m_source, m_extensions,
            [this](engine::RecordPtr record) {
                // Copied here first and moved on the next line; the other way round m_records
                // would receive a null pointer.
                m_records.push_back(record);
                m_pending.push_back(std::move(record));
                if (m_pending.size() >= SCAN_BATCH_SIZE) {
                    flush_discovered();
                }
            },
            options);
        // Sends the records left over from the last full batch.
        flush_discovered();
        if (!cancelled()) {
            Q_EMIT progress(u"Checking same-size files for exact duplicates..."_s);
            m_hash_events.clear();
            const std::optional<std::filesystem::path> cache_path = digest_cache_path();
            engine::DigestCache cache =
                cache_path ? engine::DigestCache::load(*cache_path) : engine::DigestCache();
            // Taken before the hashing, so add_pass is given the time the reading began and not
            // the time it ended.
            const engine::TimePoint pass_started = engine::current_time();
            groups = engine::identify_duplicates(
                m_records, cancel_requested(),
                [this](std::size_t index, std::size_t total, const engine::RecordPtr& record) {
                    hash_progress(index, total, record);
                },
                warn, 0, [&cache](const engine::FileRecord& record) { return cache.find(record); },
                &cache);
            // Writes the block that hash_progress left unfilled, ahead of the group lines, so that
            // the ledger has the digests before the groups built on them.
            m_ledger->append_events(m_hash_events, engine::Durability::buffered);
            m_hash_events.clear();
            for (const auto& [digest, members] : groups) {
                engine::Json paths = engine::Json::array();
                for (const engine::RecordPtr& member : members) {
                    paths.push_back(member->path());
                }
                m_ledger->append("duplicate_grouped",
                                 engine::Json{{"group", digest.substr(0, 12)},
                                              {"sha256", digest},
                                              {"paths", std::move(paths)}},
                                 engine::Durability::buffered);
            }
            if (cache_path) {
                save_digest_cache(cache, *cache_path, m_records, pass_started);
            }
        }
        // Here on the worker thread, rather than in the window's next durable line.
        m_ledger->flush();
        was_cancelled = cancelled();
    } catch (const engine::InterruptedError&) {
        // Caught ahead of the general handlers, so stopping a scan is reported as cancelled and
        // not as an error.
        was_cancelled = true;
    } catch (const std::exception& failure) {
        Q_EMIT error(to_qstring(failure.what()));
    } catch (...) {
        Q_EMIT error(u"The scan failed unexpectedly."_s);
    }
    // Emitted after an error too. groups is assigned only when identify_duplicates returns, so
    // after a throw before that the listener gets the records found so far and no groups.
    Q_EMIT finished(m_records, groups, was_cancelled);
}

void ScanWorker::flush_discovered() {
    // Keeps an empty scan, or one that ends exactly on a full batch, from journalling a batch of
    // 0.
    if (m_pending.empty()) {
        return;
    }
    engine::Json files = engine::Json::array();
    for (const engine::RecordPtr& record : m_pending) {
        files.push_back(engine::Json{{"path", record->path()},
                                     {"folder", std::string(record->folder())},
                                     {"size", record->size()},
                                     {"modified", record->modified()}});
    }
    // Journalled before it is handed over: a batch that cannot be recorded never leaves.
    engine::RecordList handed_over = std::exchange(m_pending, {});
    m_ledger->append("discovered_batch",
                     engine::Json{{"count", handed_over.size()}, {"files", std::move(files)}},
                     engine::Durability::buffered);
    Q_EMIT batch(handed_over);
}

void ScanWorker::hash_progress(std::size_t index, std::size_t total,
                               const engine::RecordPtr& record) {
    // All three values go in with a single arg call, so a file name that contains %1 is shown as
    // it is.
    Q_EMIT progress(u"Hashing duplicate candidates %1/%2: %3"_s.arg(
        to_qstring(engine::format_count(static_cast<std::int64_t>(index))),
        to_qstring(engine::format_count(static_cast<std::int64_t>(total))),
        to_qstring(record->name())));
    // A candidate that could not be read has no digest and was reported as a warning.
    std::string digest = record->sha256();
    if (digest.empty()) {
        return;
    }
    m_hash_events.push_back(
        engine::Json{{"event", "hashed"}, {"path", record->path()}, {"sha256", std::move(digest)}});
    // Hashed events are gathered into blocks, so the ledger is not called once per file; run
    // writes the remainder.
    if (m_hash_events.size() >= HASHED_EVENT_BLOCK) {
        m_ledger->append_events(m_hash_events, engine::Durability::buffered);
        m_hash_events.clear();
    }
}
