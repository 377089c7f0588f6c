/*
 * Builds the export's rows in two passes: the duplicate groups first, then a walk of the scan that
 * includes files already taken away. The set of records written in the first pass keeps the second
 * from repeating them.
 */
#include "session/export_rows.h"

#include "session/session.h"

#include <cstddef>
#include <span>
#include <string>
#include <unordered_set>

namespace engine = file_organizer_engine;

namespace {

engine::ReportRow row_of(const engine::FileRecord& record, const Session& session) {
    engine::ReportRow row;
    row.group = record.duplicate_group();
    row.digest = record.sha256();
    row.size = record.size();
    row.modified = record.modified();
    row.path = record.path();
    row.action = record.action();
    row.in_protected_folder = session.protection().covers(record);
    // Copied, because outcome_key returns a view into the session's own table.
    row.outcome = std::string(session.outcome_key(record));
    return row;
}

} // namespace

std::vector<engine::ReportRow> export_rows(const Session& session) {
    std::vector<engine::ReportRow> rows;
    std::unordered_set<const engine::FileRecord*> grouped;
    for (const auto& [digest, members] : session.duplicate_groups()) {
        const std::size_t first = rows.size();
        for (const engine::RecordPtr& member : members) {
            grouped.insert(member.get());
            rows.push_back(row_of(*member, session));
        }
        // Done after the group's last push_back: a span made earlier would dangle once the vector
        // grew.
        engine::mark_keepers(std::span(rows).subspan(first));
    }
    session.for_each_scanned([&](const engine::RecordPtr& record) {
        if (grouped.count(record.get()) > 0) {
            return;
        }
        if (record->action() == engine::Action::keep && session.outcome_key(*record).empty()) {
            return;
        }
        rows.push_back(row_of(*record, session));
    });
    return rows;
}
