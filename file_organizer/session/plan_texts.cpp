/*
 * Turns counts and scan results into the sentences the user reads, without storing anything.
 * number formats a figure and counted adds the noun in the right form; the other functions fill
 * templates with them and append sentences or lines only where there is something to tell. Texts
 * that name the Recycle Bin go through platform_words after the numbers are in.
 */
#include "session/plan_texts.h"

#include "formatting.h"
#include "platform/platform_words.h"
#include "platform/qt_text.h"

#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace Qt::StringLiterals;
namespace engine = file_organizer_engine;

namespace {

QString number(std::int64_t value) {
    return to_qstring(engine::format_count(value));
}

} // namespace

QString counted(std::int64_t count, const QString& one, const QString& many) {
    return u"%1 %2"_s.arg(number(count), count == 1 ? one : many);
}

QString plan_review_text(const engine::PlanCounts& counts, std::int64_t protected_removals) {
    // Stays empty when nothing is refused. One removal has its own sentence because verb and noun
    // both change, which counted cannot do.
    QString refused;
    if (protected_removals == 1) {
        refused = u"\n\n1 staged removal is in a protected folder and will be refused."_s;
    } else if (protected_removals > 1) {
        refused = u"\n\n%1 staged removals are in protected folders and will be refused."_s.arg(
            number(protected_removals));
    }
    return platform_words(
               u"Collect and hash-verify: %1\n"
               u"Archive, verify, then recycle source: %2\n"
               u"Send directly to Windows Recycle Bin: %3\n"
               u"Permanently delete: %4\n"
               u"\n"
               u"Collection runs first. Duplicate deletions are blocked unless a keeper remains or "
               u"its collected copy verifies."_s.arg(
                   number(counts.collect_count), number(counts.archive_count),
                   number(counts.recycle_count), number(counts.delete_count))) +
           refused;
}

QString protected_skipped_text(std::int64_t skipped) {
    return u"Skipped %1 in protected folders: they can only be kept or collected."_s.arg(
        counted(skipped, u"file"_s, u"files"_s));
}

// The status line leaves out deleted and blocked when they are 0, while the details box lists them
// also at 0 and splits blocked into recycles and deletions.
PlanResultTexts plan_result_texts(const engine::OutcomeCounts& counts, bool cancelled,
                                  const QString& summary) {
    const auto count = [&counts](std::string_view key) {
        return engine::outcome_count(counts, key);
    };
    const std::int64_t copied = count("verified");
    const std::int64_t already = count("already_verified");
    const std::int64_t recycled = count("recycled");
    const std::int64_t deleted = count("deleted");
    const std::int64_t recycle_blocked = count("recycle_blocked");
    const std::int64_t delete_blocked = count("delete_blocked");
    // Three keys make one figure: 1 failed, 2 recycle_failed and 0 delete_failed show as 3 failed.
    const std::int64_t failed = count("failed") + count("recycle_failed") + count("delete_failed");
    // Files the system deleted for good instead of recycling: named only when there are any.
    const std::int64_t recycle_deleted = count("recycle_deleted");
    // Counted, also as 0, only when the plan asked for the folders it emptied to go.
    const bool folders_asked = std::any_of(counts.begin(), counts.end(), [](const auto& entry) {
        // The key is looked for, not its count: an entry at 0 still gives "0 folders removed", and
        // no entry gives no mention.
        return entry.first == "folder_removed";
    });
    const std::int64_t folders_removed = count("folder_removed");

    PlanResultTexts texts;
    texts.title = cancelled ? u"Plan cancelled"_s : u"Plan complete"_s;
    QStringList parts{u"%1 copied"_s.arg(number(copied)),
                      u"%1 already verified"_s.arg(number(already)),
                      u"%1 recycled"_s.arg(number(recycled))};
    if (recycle_deleted > 0) {
        parts.append(platform_words(
            u"%1 deleted for good by the Recycle Bin"_s.arg(number(recycle_deleted))));
    }
    if (deleted > 0) {
        parts.append(u"%1 deleted"_s.arg(number(deleted)));
    }
    if (recycle_blocked + delete_blocked > 0) {
        parts.append(u"%1 blocked"_s.arg(number(recycle_blocked + delete_blocked)));
    }
    parts.append(u"%1 failed"_s.arg(number(failed)));
    if (folders_asked) {
        parts.append(u"%1 removed"_s.arg(counted(folders_removed, u"folder"_s, u"folders"_s)));
    }
    // Example: 3 copied, 2 recycled and the rest 0, without folders asked for, gives "Plan
    // complete: 3 copied, 0 already verified, 2 recycled, 0 failed."
    texts.status = u"%1: %2."_s.arg(texts.title, parts.join(u", "_s));
    // Either a whole line with its line break or nothing, so that leaving it out leaves no gap in
    // the details. folders_line works the same way.
    const QString deleted_by_bin =
        recycle_deleted > 0 ? platform_words(u"Deleted for good by the Recycle Bin: %1\n"_s.arg(
                                  number(recycle_deleted)))
                            : QString();
    const QString folders_line =
        folders_asked ? u"Folders removed: %1\n"_s.arg(number(folders_removed)) : QString();
    // The markers are numbered by argument and not by position: %8 is the summary, %9 and %10 are
    // the optional lines. One arg call replaces them all in a single pass, so a percent sign in
    // the summary is not taken for a marker; chained calls would search the inserted text again.
    texts.details = u"Copied and verified: %1\n"
                    u"Already verified: %2\n"
                    u"Recycled: %3\n"
                    u"%9"
                    u"Deleted permanently: %4\n"
                    u"Blocked recycles: %5\n"
                    u"Blocked deletions: %6\n"
                    u"Failed: %7\n"
                    u"%10"
                    u"\n"
                    u"Session record:\n"
                    u"%8"_s.arg(number(copied), number(already), number(recycled), number(deleted),
                                number(recycle_blocked), number(delete_blocked), number(failed),
                                summary, deleted_by_bin, folders_line);
    return texts;
}

QString discard_plan_question(std::int64_t staged) {
    return u"Discard the staged plan of %1?"_s.arg(counted(staged, u"file"_s, u"files"_s));
}

QString scan_finished_status(const engine::RecordList& records,
                             const engine::DuplicateGroups& groups, bool cancelled,
                             const QString& trash_left_out, const engine::DigestCounts& digests,
                             std::int64_t folders_left_out) {
    // Counts all members of the groups, not just the surplus copies: groups of 3 and 2 read "2
    // exact duplicate groups (5 files)".
    std::size_t grouped = 0;
    for (const auto& group : groups) {
        grouped += group.second.size();
    }
    QString status = u"%1: %2, %3 (%4)."_s.arg(
        cancelled ? u"Scan cancelled"_s : u"Scan complete"_s,
        counted(static_cast<std::int64_t>(records.size()), u"file"_s, u"files"_s),
        counted(static_cast<std::int64_t>(groups.size()), u"exact duplicate group"_s,
                u"exact duplicate groups"_s),
        counted(static_cast<std::int64_t>(grouped), u"file"_s, u"files"_s));
    const auto online_only =
        std::count_if(records.begin(), records.end(),
                      [](const engine::RecordPtr& record) { return record->online_only(); });
    // The sentences from here on start with a space and end with a full stop, so they read right
    // in whatever combination they appear.
    if (online_only == 1) {
        status += u" 1 file is online only and was not compared."_s;
    } else if (online_only > 1) {
        status += u" %1 files are online only and were not compared."_s.arg(number(online_only));
    }
    if (!trash_left_out.isEmpty()) {
        status += u" "_s + trash_left_out + u"."_s;
    }
    // The second figure is the sum of both: 8 known and 2 computed read "8 of 10 digests from the
    // cache." With none known the sentence is left out.
    if (digests.known > 0) {
        status += u" %1 of %2 digests from the cache."_s.arg(
            number(static_cast<std::int64_t>(digests.known)),
            number(static_cast<std::int64_t>(digests.known + digests.computed)));
    }
    if (folders_left_out > 0) {
        status += u" %1 left out."_s.arg(counted(folders_left_out, u"folder"_s, u"folders"_s));
    }
    return status;
}
