/*
 * Turns report rows into one CSV or JSON text, built wholly in memory, and has the platform layer
 * put it in place of the target through a temporary file beside it. Both forms take the time, the
 * readable path and the hex path from the same helper, so these cannot differ between them. The
 * column order, though, is spelled out three times, in the CSV header and in each writer, and has
 * to be changed in all of them together. Marking keepers is a separate step that alters the rows;
 * the writers just copy the flag, so it has to come before the export.
 */
#include "report_export.h"

#include "errors.h"
#include "json_writer.h"
#include "paths.h"
#include "platform/crypto.h"
#include "platform/durable_file.h"
#include "platform/file_copy.h"
#include "platform/system.h"
#include "text.h"
#include "trash_places.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace file_organizer_engine {

namespace {

namespace fs = std::filesystem;
using NativeString = fs::path::string_type;

constexpr std::string_view CSV_HEADER =
    "group,digest,size,modified,path,path_bytes,action,keeper,protected,outcome";
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view CRLF = "\r\n";
constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// The path as text a reader can take: each byte outside valid UTF-8 becomes U+FFFD.
std::string readable_text(std::string_view text, bool& exact) {
    exact = is_valid_utf8(text);
    if (exact) {
        return std::string(text);
    }
    std::string out;
    // U+FFFD takes three bytes in UTF-8, so each replaced byte adds two; the spare eight cover
    // four of them before the string has to grow.
    out.reserve(text.size() + 8);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        // The loop ends only because `pos` moves on after a failed decode too. A valid sequence is
        // copied as its own bytes from `start`.
        if (decode_utf8(text, pos)) {
            out.append(text, start, pos - start);
        } else {
            append_utf8(out, REPLACEMENT_CHARACTER);
        }
    }
    return out;
}

// Whole seconds through days, not the clock's nanoseconds, which end in 2262: a file may
// claim any time.
std::string utc_text(double seconds) {
    using namespace std::chrono;
    // Within the years a year_month_day holds (up to 32,767 on either side of year 0).
    constexpr double LIMIT = 9.0e11;
    // Clamped while still a double, since converting one out of range to an integer is undefined.
    // NaN and the infinities become 0, shown as 1970-01-01T00:00:00Z.
    const double clamped =
        std::isfinite(seconds) ? std::fmax(-LIMIT, std::fmin(LIMIT, seconds)) : 0;
    const auto whole = static_cast<std::int64_t>(std::floor(clamped));
    // Integer division rounds toward zero, so times before 1970 are shifted first to round down.
    // For -1 this gives day -1 and second 86399, that is 1969-12-31T23:59:59Z; plain division
    // would give day 0 and a negative second.
    const std::int64_t day_count = (whole >= 0 ? whole : whole - 86399) / 86400;
    const std::int64_t second_of_day = whole - day_count * 86400;
    const year_month_day date{sys_days(days(day_count))};
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(second_of_day / 3600),
                  static_cast<int>(second_of_day / 60 % 60), static_cast<int>(second_of_day % 60));
    return buffer;
}

// The cells of a row, in the columns' order, as text.
struct Cells {
    // Only the cells that have to be worked out; the writers take the others straight from the
    // row.
    std::string modified;
    std::string path;
    std::string path_bytes;
};

Cells cells_of(const ReportRow& row) {
    Cells cells;
    cells.modified = utc_text(row.modified);
    bool exact = true;
    cells.path = readable_text(row.path, exact);
    if (!exact) {
        cells.path_bytes = native_hex(utf8_to_path(row.path));
    }
    return cells;
}

// The words serve as CSV cells and, written without quotes, as JSON literals.
std::string_view yes_no(bool value) {
    return value ? "true" : "false";
}

void append_csv_field(std::string& out, std::string_view field) {
    // The empty test comes before front() and back(), which are undefined on an empty view; an
    // empty field is written as nothing at all. As an example, a "b",c becomes "a ""b"",c".
    const bool quoted = field.find_first_of(",\"\r\n") != std::string_view::npos ||
                        (!field.empty() && (field.front() == ' ' || field.front() == '\t' ||
                                            field.back() == ' ' || field.back() == '\t'));
    if (!quoted) {
        out += field;
        return;
    }
    out.push_back('"');
    for (const char c : field) {
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
}

std::string report_csv(const std::vector<ReportRow>& rows) {
    std::string out;
    // The mark lets spreadsheet programs recognise the text as UTF-8.
    out += BYTE_ORDER_MARK;
    out += CSV_HEADER;
    out += CRLF;
    for (const ReportRow& row : rows) {
        const Cells cells = cells_of(row);
        append_csv_field(out, row.group);
        out.push_back(',');
        append_csv_field(out, row.digest);
        out.push_back(',');
        // Digits need no quoting, so this cell skips append_csv_field, as do the other cells of a
        // fixed form.
        out += std::to_string(row.size);
        out.push_back(',');
        out += cells.modified;
        out.push_back(',');
        append_csv_field(out, cells.path);
        out.push_back(',');
        out += cells.path_bytes;
        out.push_back(',');
        out += action_id(row.action);
        out.push_back(',');
        out += yes_no(row.keeper);
        out.push_back(',');
        out += yes_no(row.in_protected_folder);
        out.push_back(',');
        append_csv_field(out, row.outcome);
        out += CRLF;
    }
    return out;
}

void append_member(std::string& out, std::string_view key, std::string_view text) {
    append_json_string(out, key);
    out += ": ";
    append_json_string(out, text);
}

std::string report_json(const std::vector<ReportRow>& rows) {
    const std::string_view line_break = platform::line_separator();
    std::string out = "[";
    bool first = true;
    for (const ReportRow& row : rows) {
        const Cells cells = cells_of(row);
        // The comma goes before each object but the first, because JSON allows none after the
        // last.
        out += first ? "" : ",";
        first = false;
        out += line_break;
        out.push_back('{');
        append_member(out, "group", row.group);
        out += ", ";
        append_member(out, "digest", row.digest);
        out += ", ";
        append_json_string(out, "size");
        out += ": ";
        append_json_number(out, static_cast<std::uint64_t>(row.size));
        out += ", ";
        append_member(out, "modified", cells.modified);
        out += ", ";
        append_member(out, "path", cells.path);
        out += ", ";
        append_member(out, "path_bytes", cells.path_bytes);
        out += ", ";
        append_member(out, "action", action_id(row.action));
        out += ", ";
        append_json_string(out, "keeper");
        out += ": ";
        out += yes_no(row.keeper);
        out += ", ";
        append_json_string(out, "protected");
        out += ": ";
        out += yes_no(row.in_protected_folder);
        out += ", ";
        append_member(out, "outcome", row.outcome);
        out.push_back('}');
    }
    // Without rows the brackets stay together, as [].
    if (!rows.empty()) {
        out += line_break;
    }
    out += "]";
    out += line_break;
    return out;
}

// Gives the text in the platform's own character type, so that the lengths added up below count
// the same units as the target's name.
NativeString native(std::string_view ascii) {
    return fs::path(std::string(ascii)).native();
}

// ".{name}.{32 hex digits}.tmp" beside `target`, within the longest name its folder takes: a
// name of its own, so that no file of the user's is written through.
fs::path temporary_beside(const fs::path& target) {
    const fs::path folder = target.parent_path();
    const NativeString lead = native(".");
    const NativeString tail = native("." + platform::random_uuid_hex() + ".tmp");
    NativeString name = target.filename().native();
    // A bare file name has no parent path, so the current folder is asked for its limit.
    const std::size_t limit = platform::max_name_length(folder.empty() ? fs::path(".") : folder);
    const std::size_t fixed = lead.size() + tail.size();
    if (fixed + name.size() > limit) {
        // Only the target's name is shortened, never the random part that makes the result unique.
        // Lead and tail take 38 units (1 + 37), so a limit of 255 leaves 217 for the name. The
        // comparison keeps the unsigned subtraction from wrapping.
        name = platform::truncate_name(name, limit > fixed ? limit - fixed : 0);
    }
    return folder / (lead + name + tail);
}

} // namespace

void write_report(const fs::path& path, const std::vector<ReportRow>& rows, ReportFormat format) {
    // Built before anything is written, so a failure here leaves the disk untouched.
    const std::string content = format == ReportFormat::csv ? report_csv(rows) : report_json(rows);
    const fs::path temporary = temporary_beside(path);
    try {
        platform::replace_file_durably(path, temporary, content);
    } catch (const IoError&) {
        // A failed rename leaves the temporary; it is ours alone and holds nothing to keep.
        platform::remove_file_quietly(temporary);
        throw;
    }
}

void mark_keepers(std::span<ReportRow> group) {
    // Needs a pass of its own, as the row staged for removal may come after the keeper. With keep
    // and recycle the first row is marked; with keep and keep, neither is.
    bool removal_staged = false;
    for (const ReportRow& row : group) {
        removal_staged =
            removal_staged || row.action == Action::recycle || row.action == Action::delete_;
    }
    for (ReportRow& row : group) {
        const bool leaves_content = row.action == Action::keep || row.action == Action::collect ||
                                    row.action == Action::archive;
        // Assigned for each row, so an earlier mark is cleared as well. The trash lookup comes
        // last and runs only for rows that could still be keepers.
        row.keeper = removal_staged && leaves_content && !lies_in_trash(utf8_to_path(row.path));
    }
}

} // namespace file_organizer_engine
