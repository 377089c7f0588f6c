#pragma once

#include "categories.h"
#include "json_writer.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace file_organizer_engine {

// Whether a journal write is on the storage device before it returns (synced), or may wait
// in the system's cache for the next synced write or flush() (buffered: a scan's thousands
// of lines, which the next synced line or the worker's flush makes durable).
enum class Durability { synced, buffered };

// Whether each line of a block reads the clock for its "at", or all of them share one
// reading (the lines of one staging, made by one click: a reading per line cost more than
// the rest of its line).
enum class LineTimes { each_line, one_for_all };

// The record of one session: a folder under app_data_root()/sessions holding the journal
// "journal.jsonl" (one compact JSON line per event) and, after a plan run, the summary
// "session.json". Every write takes the ledger lock, so a worker thread and the GUI
// thread may append at the same time and lines never interleave.
//
// A killed write leaves its temporary beside the final name. The ledger removes those of
// its own name forms once they have not changed for `stale_temporary_age`: creating a
// ledger sweeps the session folders, an export the export folders of its destination. A
// younger one may be another instance's write in progress.
class ActionLedger {
public:
    // Creates the session folder (never an existing one); writes no file. Raises IoError.
    ActionLedger(const std::filesystem::path& source_root, std::string category,
                 const ExtensionSet& extensions,
                 std::chrono::seconds stale_temporary_age = std::chrono::hours(1));

    ActionLedger(const ActionLedger&) = delete;
    ActionLedger& operator=(const ActionLedger&) = delete;

    const std::string& session_id() const { return m_session_id; }
    // The folder the session is of, as it was given.
    const std::filesystem::path& source_root() const { return m_source_root; }
    const std::filesystem::path& session_dir() const { return m_session_dir; }
    const std::filesystem::path& journal_path() const { return m_journal_path; }
    const std::filesystem::path& summary_path() const { return m_summary_path; }
    // "schema_version", "session_id", "started_at", "source_root", "category", "extensions".
    const Json& metadata() const { return m_metadata; }

    // Lines written per event, in order of each event's first occurrence.
    std::vector<std::pair<std::string, std::int64_t>> counts() const;

    // One journal line: "at", "event", then the members of `payload` (an object) in order.
    // Raises IoError; a failed write leaves no partial line.
    void append(std::string_view event, const Json& payload = Json::object(),
                Durability durability = Durability::synced);

    // An event of append_lines: its name and its payload (an object).
    struct Line {
        std::string_view event;
        Json payload;
    };
    // The lines that append would write for each item, in order, in one write and one
    // flush. When that write fails they go again one by one, each flushed, so a failure
    // leaves the journal and the counts as appending them one after the other would: the
    // lines before the one that failed. An empty list changes nothing.
    void append_lines(const std::vector<Line>& lines, Durability durability = Durability::synced);

    // One line per item; each item is an object whose first key is "event". Opens the
    // journal once; an empty list changes nothing.
    void append_events(const std::vector<Json>& items, Durability durability = Durability::synced);

    // One line of `event` per item, each item the members after "event" as compact JSON text
    // (`"key": value, ...` as to_compact_json writes an object's members, without the braces;
    // empty for none). The text is taken as it stands, so the caller writes it with the
    // json_writer pieces and never with "at" or "event". All the lines go in one write: a
    // failure leaves none of them. An empty list changes nothing.
    void append_texts(std::string_view event, const std::vector<std::string>& members,
                      Durability durability = Durability::synced);

    // A line of append_texts with its own event.
    struct EventText {
        std::string_view event;
        std::string members;
    };
    // One line per item, in order, as append_texts writes them, each of its item's event;
    // all of them in one write. An empty list changes nothing.
    void append_texts(const std::vector<EventText>& items,
                      Durability durability = Durability::synced,
                      LineTimes times = LineTimes::each_line);

    // Forces every line written so far to the storage device, so that the next durable
    // append does not wait for a scan's worth of lines. Raises IoError.
    void flush();

    // Writes "session.json" atomically: metadata, "finished_at", "cancelled", "counts",
    // then the members of `extras`. Returns its path. Raises IoError.
    std::filesystem::path finalize(bool cancelled = false, const Json& extras = Json::object());

    // Copies the journal and the summary (those that exist) into
    // <destination_root>/.organizer_sessions/<session id>, each through a temporary name,
    // replacing earlier copies. Returns the export folder. Raises IoError.
    std::filesystem::path export_to(const std::filesystem::path& destination_root);

private:
    void count(std::string_view event);
    // Writes `count` lines, the i-th of event_of(i) and members_of(i), in one write.
    template <typename EventOf, typename MembersOf>
    void write_texts(std::size_t count, EventOf event_of, MembersOf members_of,
                     Durability durability, LineTimes times);
    std::string line_for(const std::string& at, const Json& event_and_payload) const;

    mutable std::mutex m_lock;
    std::string m_session_id;
    std::filesystem::path m_source_root;
    std::filesystem::path m_session_dir;
    std::filesystem::path m_journal_path;
    std::filesystem::path m_summary_path;
    std::chrono::seconds m_stale_temporary_age;
    Json m_metadata;
    std::vector<std::pair<std::string, std::int64_t>> m_counts;
};

} // namespace file_organizer_engine
