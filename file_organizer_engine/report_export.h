#pragma once

#include "action.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace file_organizer_engine {

// One file of an exported report of the duplicate groups and the plan.
struct ReportRow {
    std::string group;  // the duplicate group's id; empty when the file is in none
    std::string digest; // SHA-256; empty when unknown
    std::uintmax_t size = 0;
    double modified = 0.0; // seconds since 1970 UTC, as the record holds it
    std::string path;      // the record's path text (on Linux the name's own bytes)
    Action action = Action::keep;
    // The group's keeper: see mark_keepers.
    bool keeper = false;
    bool in_protected_folder = false;
    // The key a run finished the file with ("verified", "recycled", "recycle_blocked", ...);
    // empty when no run reached it.
    std::string outcome;
};

enum class ReportFormat : std::uint8_t { csv, json };

// The columns of both forms, in their order:
//   group, digest, size, modified, path, path_bytes, action, keeper, protected, outcome
// `modified` is ISO 8601 UTC to the second, rounded down (2024-11-20T10:20:00Z); `action` the
// journal id; `keeper` and `protected` are true or false. `path` is UTF-8 with each byte that
// is not part of valid UTF-8 written as U+FFFD; then, and only then, `path_bytes` holds the
// native text in hex (native_hex, as set_aside.json writes names), else it is empty.
//
// CSV (RFC 4180): UTF-8 with a byte-order mark, a header row, CRLF after every row; a field
// with a comma, a quote, CR or LF, or a blank at either end, is quoted, its quotes doubled.
// Cells are left exactly as they are, with no guard against spreadsheet formulas: a path is
// absolute (it starts with '/', a drive letter or "\\"), and every other cell has a fixed
// form of digits, letters and '_', '-', ':', so no cell starts with '=', '+', '-' or '@'.
//
// JSON: one array, an object per file on a line of its own, the columns as members in their
// order (size a number, keeper and protected true or false, the empty cells empty strings),
// in the system's JSON text form (json_writer: pure ASCII), the platform's line breaks.
//
// Written atomically: through a temporary name beside `path`, forced to the device and
// renamed over it. Raises IoError; then no temporary file is left and the file that was
// at `path` is as it was.
void write_report(const std::filesystem::path& path, const std::vector<ReportRow>& rows,
                  ReportFormat format);

// Marks the keepers among the rows of one duplicate group's members: a member is the keeper
// when its action leaves the group's content in place (keep, collect, or archive, whose
// verified copy stays in the destination), it does not lie in a trash folder (what the user
// threw away stands for nothing), and another member is staged recycle or delete. A group
// with nothing staged for removal has no keeper; one may have several.
void mark_keepers(std::span<ReportRow> group);

} // namespace file_organizer_engine
