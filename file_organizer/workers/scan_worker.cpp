#include "workers/scan_worker.h"

#include "action_ledger.h"
#include "clock.h"
#include "digest_cache.h"
#include "errors.h"
#include "formatting.h"
#include "plan_execution.h"
#include "platform/qt_text.h"
#include "scan.h"
#include "workers/journal_writer.h"
#include "workers/thread_job.h"

#include <QScopeGuard>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

// The digest cache of the last scan on its way to the device, and the corrections of plan
// runs, one after another in the order given. A million files make a file of about 176 MB
// that takes seconds to sort and write: the scan's results do not wait. A save that fails
// loses nothing but cache entries.
ThreadJob& cache_saves() {
    static ThreadJob saves;
    return saves;
}

// Takes in the pass: what it reads of the records here, the rest and the write after. A
// cache that cannot be taken in or saved (out of memory, a full disk) costs only its entries.
void save_digest_cache(engine::DigestCache cache, const std::filesystem::path& path,
                       const engine::RecordList& records, engine::TimePoint pass_started) {
    try {
        std::optional<engine::DigestCache::PassItems> items =
            cache.read_pass(records, pass_started);
        if (!items) {
            return;
        }
        auto state =
            std::make_shared<std::pair<engine::DigestCache, engine::DigestCache::PassItems>>(
                std::move(cache), std::move(*items));
        cache_saves().queue([state, path](const ThreadJob::Flag&) {
            state->first.add_items(std::move(state->second));
            state->first.save(path);
        });
    } catch (const std::exception&) {
    }
}

} // namespace

void ScanWorker::wait_for_cache_save() {
    cache_saves().wait();
}

void ScanWorker::correct_cached_digests(std::vector<engine::DigestCorrection> corrections) {
    const std::optional<std::filesystem::path> path = digest_cache_path();
    if (!path || corrections.empty()) {
        return;
    }
    try {
        auto shared =
            std::make_shared<std::vector<engine::DigestCorrection>>(std::move(corrections));
        cache_saves().queue([shared, path = *path](const ThreadJob::Flag&) {
            engine::DigestCache cache = engine::DigestCache::load(path);
            if (cache.correct(*shared)) {
                cache.save(path);
            }
        });
    } catch (const std::exception&) {
    }
}

ScanWorker::ScanWorker(std::filesystem::path source, engine::ExtensionSet extensions,
                       bool recursive, std::vector<std::filesystem::path> exclusions,
                       std::shared_ptr<engine::ActionLedger> ledger)
    : m_source(std::move(source))
    , m_extensions(std::move(extensions))
    , m_recursive(recursive)
    , m_exclusions(std::move(exclusions))
    , m_ledger(std::move(ledger)) {
    qRegisterMetaType<engine::RecordList>();
    qRegisterMetaType<engine::DuplicateGroups>();
}

void ScanWorker::run() {
    engine::DuplicateGroups groups;
    engine::DigestCounts digests;
    bool was_cancelled = false;
    try {
        m_ledger->append("scan_started", engine::Json{{"recursive", m_recursive}},
                         engine::Durability::synced);
        engine::ScanOptions options;
        options.recursive = m_recursive;
        options.excluded_roots = m_exclusions;
        options.excluded_names = m_excluded_names;
        options.on_folders_left_out = [this](std::size_t folders) {
            Q_EMIT folders_left_out(static_cast<qint64>(folders));
        };
        options.cancelled = cancel_requested();
        const auto warn = [this](const std::string& message) {
            Q_EMIT warning(to_qstring(message));
        };
        options.on_error = warn;
        options.on_trash_left_out = [this](const std::string& message) {
            Q_EMIT trash_left_out(to_qstring(message));
        };
        // What a killed run left set aside comes back before the walk, so that it is listed.
        const engine::RestoreOutcome restored = engine::restore_set_aside_files(*m_ledger);
        for (const std::string& problem : restored.problems) {
            warn(problem);
        }
        if (!restored.restored.empty()) {
            warn("Put back " +
                 engine::format_count(static_cast<std::int64_t>(restored.restored.size())) +
                 " files that an interrupted run had set aside.");
        }
        engine::scan_files(
            m_source, m_extensions,
            [this](engine::RecordPtr record) {
                m_records.push_back(record);
                m_pending.push_back(std::move(record));
                if (m_pending.size() >= SCAN_BATCH_SIZE) {
                    flush_discovered();
                }
            },
            options);
        flush_discovered();
        if (!cancelled()) {
            Q_EMIT progress(u"Checking same-size files for exact duplicates..."_s);
            const std::optional<std::filesystem::path> cache_path = digest_cache_path();
            wait_for_cache_save();
            engine::DigestCache cache =
                cache_path ? engine::DigestCache::load(*cache_path) : engine::DigestCache();
            const engine::TimePoint pass_started = engine::current_time();
            {
                // Gone before `finished`, whatever happens: its queued blocks are written.
                JournalWriter journal(m_ledger);
                m_journal = &journal;
                m_hashed.clear();
                const auto forget_journal = qScopeGuard([this] { m_journal = nullptr; });
                groups = engine::identify_duplicates(
                    engine::worth_comparing(m_records, m_protection), cancel_requested(),
                    [this](std::size_t index, std::size_t total, const engine::RecordPtr& record) {
                        hash_progress(index, total, record);
                    },
                    warn, 0,
                    [&cache](const engine::FileRecord& record) { return cache.find(record); },
                    &cache, &digests);
                journal.put_hashed(std::exchange(m_hashed, {}));
                journal.finish();
            }
            // What the cache needs of the records is read beside the journal's last lines
            // and their flush, and over before `finished` hands the records on.
            std::jthread cache_reader;
            if (cache_path) {
                const auto save = [&] {
                    save_digest_cache(std::move(cache), *cache_path, m_records, pass_started);
                };
                try {
                    cache_reader = std::jthread(save);
                } catch (const std::system_error&) {
                    save();
                }
            }
            journal_groups(groups);
            // Here on the worker thread, rather than in the window's next durable line.
            m_ledger->flush();
        } else {
            m_ledger->flush();
        }
        was_cancelled = cancelled();
    } catch (const engine::InterruptedError&) {
        was_cancelled = true;
    } catch (const std::exception& failure) {
        Q_EMIT error(to_qstring(failure.what()));
    } catch (...) {
        Q_EMIT error(u"The scan failed unexpectedly."_s);
    }
    Q_EMIT finished(m_records, groups, was_cancelled, digests);
}

void ScanWorker::flush_discovered() {
    if (m_pending.empty()) {
        return;
    }
    // Written by hand, as to_compact_json would write it: a Json value per file cost more
    // than the walk itself.
    std::string text = "\"count\": ";
    engine::append_json_number(text, static_cast<std::uint64_t>(m_pending.size()));
    text += ", \"files\": [";
    bool first = true;
    for (const engine::RecordPtr& record : m_pending) {
        text += first ? "{\"path\": " : ", {\"path\": ";
        first = false;
        engine::append_json_string(text, record->path());
        text += ", \"folder\": ";
        engine::append_json_string(text, record->folder());
        text += ", \"size\": ";
        engine::append_json_number(text, static_cast<std::uint64_t>(record->size()));
        text += ", \"modified\": ";
        engine::append_json_number(text, record->modified());
        text.push_back('}');
    }
    text.push_back(']');
    m_discovered_line.resize(1);
    m_discovered_line.front() = std::move(text);
    // Journalled before it is handed over: a batch that cannot be recorded never leaves.
    engine::RecordList handed_over = std::exchange(m_pending, {});
    m_ledger->append_texts("discovered_batch", m_discovered_line, engine::Durability::buffered);
    Q_EMIT batch(handed_over);
}

void ScanWorker::hash_progress(std::size_t index, std::size_t total,
                               const engine::RecordPtr& record) {
    const auto now = std::chrono::steady_clock::now();
    if (index == 1 || index == total || now - m_progress_told >= m_progress_interval) {
        m_progress_told = now;
        Q_EMIT pass_counted(static_cast<qint64>(index), static_cast<qint64>(total));
        Q_EMIT progress(u"Hashing duplicate candidates %1/%2: %3"_s.arg(
            to_qstring(engine::format_count(static_cast<std::int64_t>(index))),
            to_qstring(engine::format_count(static_cast<std::int64_t>(total))),
            to_qstring(record->name())));
    }
    // A candidate that could not be read has no digest and was reported as a warning.
    if (record->sha256().empty()) {
        return;
    }
    m_hashed.push_back(record);
    if (m_hashed.size() >= HASHED_EVENT_BLOCK) {
        m_journal->put_hashed(std::exchange(m_hashed, {}));
    }
}

void ScanWorker::journal_groups(const engine::DuplicateGroups& groups) {
    std::vector<std::string> lines;
    lines.reserve(groups.size());
    for (const auto& [digest, members] : groups) {
        std::string text = "\"group\": ";
        engine::append_json_string(text, std::string_view(digest).substr(0, 12));
        text += ", \"sha256\": ";
        engine::append_json_string(text, digest);
        text += ", \"paths\": [";
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0) {
                text += ", ";
            }
            engine::append_json_string(text, members[i]->path());
        }
        text.push_back(']');
        lines.push_back(std::move(text));
    }
    m_ledger->append_texts("duplicate_grouped", lines, engine::Durability::buffered);
}
