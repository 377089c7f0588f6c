/*
 * Checks the report writer by writing rows to a temporary folder and reading the files back by
 * other means: the strict CSV reader below, Python's csv module and nlohmann::json. awkward_names
 * gives paths and the cells expected for them, rows_of builds a row from each, and expect_row
 * compares a read-back row with the row and case at the same index, so the three lists must stay
 * in step. Further tests cover time formatting, replacing an existing file, failures before and
 * during the write, and which rows mark_keepers leaves marked.
 */
#include "errors.h"
#include "paths.h"
#include "report_export.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

namespace fo = file_organizer_engine;
namespace fs = std::filesystem;
using test_support::TempDir;

namespace {

using Table = std::vector<std::vector<std::string>>;

// The header in the order the report must write it. expect_row takes cell 5 as path_bytes and the
// time test takes cell 3 as modified, so moving or adding a column means changing those indexes
// and expected_cells too.
const std::vector<std::string> COLUMNS = {"group",      "digest", "size",   "modified",  "path",
                                          "path_bytes", "action", "keeper", "protected", "outcome"};
// The UTF-8 byte-order mark. The CSV tests cut these three bytes off before read_csv, which would
// otherwise take them as part of the first column's name.
const std::string BOM = "\xEF\xBB\xBF";
const std::string DIGEST = "3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b";

// Binary mode keeps CRLF as two bytes on Windows, where text mode would turn it into LF and
// read_csv would refuse the record. A file that cannot be opened gives an empty string, not an
// error, so it is the caller's comparison that fails.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lists folders as well as files, so a leftover temporary shows whatever its name is. The order is
// the directory's own; a caller expecting more than one name would have to sort first.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(fo::path_to_utf8(entry.path().filename()));
    }
    return names;
}

// A strict RFC 4180 reader: every record ends in CRLF, a quoted field doubles its quotes, and
// a CR or LF outside quotes, a quote inside an unquoted field or text after a closing quote
// is an error (nothing).
std::optional<Table> read_csv(std::string_view text) {
    Table table;
    std::vector<std::string> record;
    std::string field;
    std::size_t pos = 0;
    // Each turn reads one field and then its separator. A comma leaves the record open and CRLF
    // closes it. A comma right before CRLF gives a last empty field, so a comma CRLF after "a"
    // reads as two cells, "a" and an empty one.
    while (pos < text.size()) {
        if (text[pos] == '"') {
            // Starts by stepping over the opening quote. Commas, CR and LF are plain content in
            // here; a quote that is not doubled ends the field.
            for (++pos;; ++pos) {
                if (pos >= text.size()) {
                    return std::nullopt; // no closing quote
                }
                if (text[pos] == '"') {
                    // Of a doubled quote one is kept: this branch moves to the second quote, and
                    // the loop's own ++pos moves past it.
                    if (pos + 1 < text.size() && text[pos + 1] == '"') {
                        field.push_back('"');
                        ++pos;
                        continue;
                    }
                    ++pos;
                    break;
                }
                field.push_back(text[pos]);
            }
        } else {
            // Stops at a comma or CR without consuming it, so that the separator check below still
            // sees it. An empty field takes no character here.
            while (pos < text.size() && text[pos] != ',' && text[pos] != '\r') {
                if (text[pos] == '"' || text[pos] == '\n') {
                    return std::nullopt;
                }
                field.push_back(text[pos++]);
            }
        }
        record.push_back(std::move(field));
        // A moved-from string holds an unspecified value, so it is cleared before the next field
        // is appended to it.
        field.clear();
        if (pos < text.size() && text[pos] == ',') {
            ++pos;
            continue;
        }
        // At the end of the text substr gives an empty view, so the comparison fails there without
        // reading past the end.
        if (text.substr(pos, 2) != "\r\n") {
            return std::nullopt; // a bare CR, the end without CRLF, or text after a quote
        }
        pos += 2;
        table.push_back(std::move(record));
        record.clear();
    }
    return table;
}

// Later tests judge the writer by this reader, so the reader itself is checked against literal
// input. Comparing optionals tells a refused text from one that is accepted but read differently.
TEST(CsvReader, ReadsWhatTheRfcAllowsAndRefusesTheRest) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<Table> expected;
    };
    const Case cases[] = {
        {"plain fields", "a,b\r\n,c\r\n", Table{{"a", "b"}, {"", "c"}}},
        {"quoted comma, quote and line breaks", "\"x,\"\"y\"\"\r\nz\n\",w\r\n",
         Table{{"x,\"y\"\r\nz\n", "w"}}},
        {"empty quoted field", "\"\",\r\n", Table{{"", ""}}},
        {"bare LF ends no record", "a\nb\r\n", std::nullopt},
        {"bare CR", "a\rb\r\n", std::nullopt},
        {"no CRLF at the end", "a,b", std::nullopt},
        {"quote inside an unquoted field", "a\"b\r\n", std::nullopt},
        {"text after the closing quote", "\"a\"b\r\n", std::nullopt},
        {"unclosed quote", "\"a\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_csv(c.text), c.expected);
    }
}

// The awkward names a report must carry back exactly: each with the text its path cell holds.
struct NameCase {
    const char* name;
    std::string path;
    std::string text;  // the path cell
    bool exact = true; // path_bytes empty
};

// The path goes into the row and the text is what its cell must read back as. They differ only in
// the cases added outside Windows, whose names are not valid UTF-8; there exact is false, and
// expect_row decodes path_bytes to get the name back.
std::vector<NameCase> awkward_names() {
    const std::string folder = "/photos/";
    std::vector<NameCase> cases = {
        {"comma", folder + "a,b.jpg", folder + "a,b.jpg"},
        {"quotes", folder + "say \"cheese\".jpg", folder + "say \"cheese\".jpg"},
        {"CR", folder + "cr\rname.jpg", folder + "cr\rname.jpg"},
        {"LF", folder + "lf\nname.jpg", folder + "lf\nname.jpg"},
        {"CRLF", folder + "crlf\r\nname.jpg", folder + "crlf\r\nname.jpg"},
        {"leading and trailing blanks", folder + "  blank.jpg  ", folder + "  blank.jpg  "},
        {"tab", folder + "\ttab.jpg\t", folder + "\ttab.jpg\t"},
        {"non-ASCII",
         folder + "Gr\xc3\xbc\xc3\x9f"
                  "e \xe6\x97\xa5 \xf0\x9f\x98\x80.jpg",
         folder + "Gr\xc3\xbc\xc3\x9f"
                  "e \xe6\x97\xa5 \xf0\x9f\x98\x80.jpg"},
        // Formula starts inside a name: the cell still starts with the folder.
        {"formula name", folder + "=HYPERLINK(\"x\",\"y\").jpg",
         folder + "=HYPERLINK(\"x\",\"y\").jpg"},
        {"plus, minus, at", folder + "+1-2@3.jpg", folder + "+1-2@3.jpg"},
        {"empty-looking", folder + "\"\".jpg", folder + "\"\".jpg"},
    };
#ifndef _WIN32
    // Raw bytes of a Linux name: one U+FFFD per byte, the bytes themselves in path_bytes.
    const std::string replacement = "\xEF\xBF\xBD";
    cases.push_back(
        {"Latin-1 byte", folder + "caf\xe9.jpg", folder + "caf" + replacement + ".jpg", false});
    // Two bad bytes must give two replacement characters, not one for the run, and the comma makes
    // the cell need quotes as well.
    cases.push_back({"bytes 0xff 0xfe and a comma", folder + "\xff\xfe,x.jpg",
                     folder + replacement + replacement + ",x.jpg", false});
    // The byte 0xe6 announces a sequence of three, but the name ends after the second, so both
    // bytes are replaced, one by one.
    cases.push_back({"truncated sequence at the end", folder + "a\xe6\x97",
                     folder + "a" + replacement + replacement, false});
#endif
    return cases;
}

// Derives the other fields from the row's index with periods of 2, 3 and 4, so that empty and
// filled cells meet in different combinations. Row 0 has a group, no digest and no outcome, and is
// no keeper; row 1 has no group but a digest, an outcome and both flags. rows.size() is that index
// because the row is pushed last.
std::vector<fo::ReportRow> rows_of(const std::vector<NameCase>& cases) {
    std::vector<fo::ReportRow> rows;
    std::uintmax_t size = 1000;
    for (const NameCase& c : cases) {
        fo::ReportRow row;
        row.group = rows.size() % 2 == 0 ? DIGEST.substr(0, 12) : "";
        row.digest = rows.size() % 3 == 0 ? "" : DIGEST;
        row.size = size++;
        // The fraction is there to be cut off: expected_cells holds 10:20:00, where rounding to
        // the nearest second would give 10:20:01.
        row.modified = 1732098000.75;
        row.path = c.path;
        row.action = fo::ACTIONS[rows.size() % fo::ACTIONS.size()];
        row.keeper = rows.size() % 2 == 1;
        row.in_protected_folder = rows.size() % 3 == 1;
        row.outcome = rows.size() % 4 == 0 ? "" : "recycle_blocked";
        rows.push_back(row);
    }
    return rows;
}

// The cells a row must read back as, in the columns' order; path_bytes is checked apart.
std::vector<std::string> expected_cells(const fo::ReportRow& row, const NameCase& c) {
    // The time is a fixed text because rows_of gives each row the same one. The empty string holds
    // the place of path_bytes, so that the indexes match COLUMNS.
    return {row.group,
            row.digest,
            std::to_string(row.size),
            "2024-11-20T10:20:00Z",
            c.text,
            "",
            std::string(fo::action_id(row.action)),
            row.keeper ? "true" : "false",
            row.in_protected_folder ? "true" : "false",
            row.outcome};
}

// Compares one read-back row with what was written: every column, and path_bytes by the
// name it decodes to.
void expect_row(const std::vector<std::string>& cells, const fo::ReportRow& row,
                const NameCase& c) {
    SCOPED_TRACE(c.name);
    // Without this a short row would be indexed past its end below. A failed ASSERT leaves this
    // helper only; the calling test goes on with the next row.
    ASSERT_EQ(cells.size(), COLUMNS.size());
    std::vector<std::string> expected = expected_cells(row, c);
    for (std::size_t column = 0; column < COLUMNS.size(); ++column) {
        if (COLUMNS[column] != "path_bytes") {
            EXPECT_EQ(cells[column], expected[column]) << COLUMNS[column];
        }
    }
    const std::string& bytes = cells[5];
    if (c.exact) {
        EXPECT_EQ(bytes, "");
    } else {
        // Native names are compared because the replacement text cannot tell bytes apart: 0xff
        // 0xfe and 0xfe 0xff would both read as two U+FFFD.
        const std::optional<fs::path> decoded = fo::path_from_native_hex(bytes);
        ASSERT_TRUE(decoded.has_value()) << bytes;
        EXPECT_EQ(decoded->native(), fo::utf8_to_path(c.path).native());
    }
}

// For tests that care about one or two fields; those not set here keep the defaults of ReportRow.
fo::ReportRow row_at(std::string path, fo::Action action = fo::Action::keep) {
    fo::ReportRow row;
    row.path = std::move(path);
    row.action = action;
    return row;
}

// GoogleTest builds a new fixture object for each test, so each one works with its own m_temp.
class ReportExportTest : public testing::Test {
protected:
    TempDir m_temp;
};

TEST_F(ReportExportTest, CsvCarriesAwkwardNamesBackThroughAStrictReader) {
    const std::vector<NameCase> cases = awkward_names();
    const std::vector<fo::ReportRow> rows = rows_of(cases);
    const fs::path target = m_temp / "report.csv";
    fo::write_report(target, rows, fo::ReportFormat::csv);

    const std::string text = read_file(target);
    // A report that could not be read comes back empty and ends the test here, before substr below
    // is asked to start past the end, which would throw.
    ASSERT_EQ(text.substr(0, BOM.size()), BOM);
    // Quoted, though the RFC does not ask it, so that no spreadsheet trims the blanks.
    EXPECT_NE(text.find(",\"/photos/  blank.jpg  \","), std::string::npos);
    const std::optional<Table> table = read_csv(std::string_view(text).substr(BOM.size()));
    ASSERT_TRUE(table.has_value());
    // One more than the rows, for the header; hence the i + 1 when rows are paired with cells.
    ASSERT_EQ(table->size(), rows.size() + 1);
    EXPECT_EQ(table->front(), COLUMNS);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        expect_row((*table)[i + 1], rows[i], cases[i]);
    }
    // No cell starts a spreadsheet formula: paths start with their folder.
    for (const auto& cells : *table) {
        for (const std::string& cell : cells) {
            EXPECT_TRUE(cell.empty() || std::string_view("=+-@").find(cell[0]) == std::string::npos)
                << cell;
        }
    }
}

#ifndef _WIN32
// The CSV as Python's csv module reads it (strict, the byte-order mark taken off), dumped as
// JSON; nothing when python3 is missing.
std::optional<nlohmann::json> read_with_python(const fs::path& csv) {
    // A probe run first tells a python3 that cannot be run, which skips the test, from a script
    // that fails, which must fail it.
    if (std::system("python3 -c pass >/dev/null 2>&1") != 0) {
        return std::nullopt;
    }
    // newline='' keeps Python from translating CR and LF inside fields, which the CR, LF and CRLF
    // names depend on. json.dumps writes plain ASCII by default, so the output does not vary with
    // the locale.
    const std::string script = "import csv, json, sys\n"
                               "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                               "    print(json.dumps(list(csv.reader(f, strict=True))))\n";
    const fs::path script_path = csv.parent_path() / "read.py";
    test_support::write_file(script_path, script);
    const std::string command = "python3 '" + script_path.string() + "' '" + csv.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string output;
    char buffer[4096];
    // A read may return less than a full buffer, so the output grows by what was got, until a read
    // gives 0.
    for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, got);
    }
    // pclose gives the exit status, so a strict-mode error raised by the script lands here. The
    // empty array returned then fails the caller's size check as well, instead of partial output
    // being parsed.
    if (::pclose(pipe) != 0) {
        ADD_FAILURE() << "python3 failed: " << output;
        return nlohmann::json::array();
    }
    return nlohmann::json::parse(output);
}

TEST_F(ReportExportTest, CsvReadsBackThroughPythonsCsvModule) {
    const std::vector<NameCase> cases = awkward_names();
    const std::vector<fo::ReportRow> rows = rows_of(cases);
    const fs::path target = m_temp / "report.csv";
    fo::write_report(target, rows, fo::ReportFormat::csv);
    const std::optional<nlohmann::json> read = read_with_python(target);
    if (!read) {
        GTEST_SKIP() << "python3 is not installed";
    }
    ASSERT_EQ(read->size(), rows.size() + 1);
    EXPECT_EQ((*read)[0].get<std::vector<std::string>>(), COLUMNS);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        expect_row((*read)[i + 1].get<std::vector<std::string>>(), rows[i], cases[i]);
    }
}
#endif

TEST_F(ReportExportTest, JsonIsOneArrayWithAnObjectPerLine) {
    const std::vector<NameCase> cases = awkward_names();
    const std::vector<fo::ReportRow> rows = rows_of(cases);
    const fs::path target = m_temp / "report.json";
    fo::write_report(target, rows, fo::ReportFormat::json);

    const std::string text = read_file(target);
    // Pure ASCII: every name is escaped.
    for (const char c : text) {
        EXPECT_TRUE(c == '\r' || c == '\n' || (c >= 0x20 && c <= 0x7e)) << static_cast<int>(c);
    }
    // ordered_json keeps the keys in the order of the file. Plain nlohmann::json sorts them, and
    // the comparison with COLUMNS below would fail.
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text);
    ASSERT_TRUE(parsed.is_array());
    ASSERT_EQ(parsed.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const nlohmann::ordered_json& object = parsed[i];
        std::vector<std::string> keys;
        std::vector<std::string> cells;
        for (const auto& [key, value] : object.items()) {
            keys.push_back(key);
            // Strings are taken without their quotes, numbers and booleans as JSON prints them,
            // such as 1000 or true. That is the text expected_cells uses, so expect_row serves
            // both formats.
            cells.push_back(value.is_string() ? value.get<std::string>() : value.dump());
        }
        EXPECT_EQ(keys, COLUMNS);
        EXPECT_TRUE(object["size"].is_number_unsigned());
        EXPECT_TRUE(object["keeper"].is_boolean());
        expect_row(cells, rows[i], cases[i]);
    }
    // A line per file between the brackets.
    std::size_t lines = 0;
    for (const char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    // The two extra lines are those of the brackets: 14 rows give 16 line feeds.
    EXPECT_EQ(lines, rows.size() + 2);

    // No rows must still give a valid document, an empty array, and it replaces the rows written
    // above.
    fo::write_report(target, {}, fo::ReportFormat::json);
    EXPECT_TRUE(nlohmann::json::parse(read_file(target)).empty());
}

TEST_F(ReportExportTest, ModifiedIsUtcToTheSecondRoundedDown) {
    struct Case {
        double modified;
        const char* expected;
    };
    // 59.999 must stay in second 59 and not become 10:21:00. -0.5 must go down to the last second
    // of 1969; cutting toward zero would give 1970-01-01T00:00:00Z.
    const Case cases[] = {
        {0.0, "1970-01-01T00:00:00Z"},
        {1732098000.0, "2024-11-20T10:20:00Z"},
        {1732098059.999, "2024-11-20T10:20:59Z"},
        {-0.5, "1969-12-31T23:59:59Z"},
        {951782400.0, "2000-02-29T00:00:00Z"},
        // Past the clock's nanoseconds, which end in 2262.
        {32503680000.0, "3000-01-01T00:00:00Z"},
    };
    std::vector<fo::ReportRow> rows;
    for (const Case& c : cases) {
        rows.push_back(row_at("/a.jpg"));
        rows.back().modified = c.modified;
    }
    const fs::path target = m_temp / "times.csv";
    fo::write_report(target, rows, fo::ReportFormat::csv);
    // read_csv copies the fields into its table, so the temporary string it looks at may end with
    // this statement.
    const std::optional<Table> table = read_csv(read_file(target).substr(BOM.size()));
    ASSERT_TRUE(table.has_value());
    ASSERT_EQ(table->size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ((*table)[i + 1][3], cases[i].expected) << cases[i].modified;
    }
}

TEST_F(ReportExportTest, ReplacesTheFileAndLeavesNothingElse) {
    const fs::path folder = m_temp / "out";
    fs::create_directory(folder);
    const fs::path target = folder / "report.csv";
    test_support::write_file(target, "old report");
    fo::write_report(target, {row_at("/a.jpg")}, fo::ReportFormat::csv);
    EXPECT_NE(read_file(target).find("/a.jpg"), std::string::npos);
    // The target is the one name left in the folder, so a file used on the way to it would show
    // here as a second name.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"report.csv"});
}

TEST_F(ReportExportTest, AFailureLeavesTheOldFileAndNoTemporary) {
    const std::vector<fo::ReportRow> rows = {row_at("/a.jpg")};
    // The folder is missing: nothing can be made.
    EXPECT_THROW(fo::write_report(m_temp / "missing" / "r.csv", rows, fo::ReportFormat::csv),
                 fo::IoError);
    EXPECT_FALSE(fs::exists(m_temp / "missing"));

    // The target is a folder with a file in it: the rename over it fails after the write.
    const fs::path folder = m_temp / "out";
    const fs::path taken = folder / "report.csv";
    fs::create_directories(taken);
    test_support::write_file(taken / "inside.txt", "mine");
    EXPECT_THROW(fo::write_report(taken, rows, fo::ReportFormat::json), fo::IoError);
    // The target still stands as a folder, with no temporary beside it.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"report.csv"});
    EXPECT_EQ(read_file(taken / "inside.txt"), "mine");
}

#ifndef _WIN32
TEST_F(ReportExportTest, AWriteCutShortLeavesTheOldFileAndNoTemporary) {
    const fs::path folder = m_temp / "out";
    fs::create_directory(folder);
    const fs::path target = folder / "report.csv";
    test_support::write_file(target, "old report");
    // Each path has 108 characters, so the paths alone come to 21600 bytes and pass the limit of
    // 4096 whatever the other columns take.
    const std::vector<fo::ReportRow> rows(200, row_at("/photos/" + std::string(100, 'x')));

    // Files may not grow past 4 KB meanwhile; SIGXFSZ ignored, so the write fails with EFBIG.
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    // The default action of SIGXFSZ would end the whole test program. The handler found here is
    // kept so that it can be put back.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = previous;
    // Only the soft limit is lowered. An unprivileged process cannot raise its hard limit again,
    // so a change to that one could not be undone.
    lowered.rlim_cur = 4096;
    const bool limited = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    bool raised = false;
    try {
        fo::write_report(target, rows, fo::ReportFormat::csv);
    } catch (const fo::IoError&) {
        raised = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, handler);
    // Checked after the limit and the handler are back, because a failed ASSERT returns at once
    // and would leave both changed for the tests that follow.
    ASSERT_TRUE(limited);
    EXPECT_TRUE(raised);
    EXPECT_EQ(read_file(target), "old report");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"report.csv"});
}
#endif

TEST(ReportKeepers, AMemberThatStaysIsTheKeeperOnlyWhileAnotherGoes) {
    using fo::Action;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Action>> members;
        std::vector<bool> keepers;
    };
    const std::string trash = "/home/u/.local/share/Trash/files/a.jpg";
    // A row is the keeper when its own action leaves a copy (keep, collect or archive) and another
    // member goes (recycle or delete_). Two archives have no member that goes, so neither is
    // marked. The file in the trash does not count as a copy that stays, although its action is
    // keep.
    const Case cases[] = {
        {"nothing staged", {{"/a", Action::keep}, {"/b", Action::keep}}, {false, false}},
        {"keep and recycle", {{"/a", Action::keep}, {"/b", Action::recycle}}, {true, false}},
        {"collect and delete", {{"/a", Action::delete_}, {"/b", Action::collect}}, {false, true}},
        // "Use selected as keeper" stages the keeper archive: its verified copy stays.
        {"archive and recycle", {{"/a", Action::archive}, {"/b", Action::recycle}}, {true, false}},
        {"two stay",
         {{"/a", Action::keep}, {"/b", Action::collect}, {"/c", Action::recycle}},
         {true, true, false}},
        {"archives alone remove nothing",
         {{"/a", Action::archive}, {"/b", Action::archive}},
         {false, false}},
        {"all go", {{"/a", Action::recycle}, {"/b", Action::delete_}}, {false, false}},
        {"a copy in the trash keeps nothing",
         {{trash, Action::keep}, {"/b", Action::recycle}},
         {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fo::ReportRow> rows;
        for (const auto& [path, action] : c.members) {
            rows.push_back(row_at(path, action));
            // Set beforehand on each row, so that an expected false proves mark_keepers clears the
            // mark and does not merely leave it unset.
            rows.back().keeper = true;
        }
        fo::mark_keepers(rows);
        std::vector<bool> keepers;
        for (const fo::ReportRow& row : rows) {
            keepers.push_back(row.keeper);
        }
        EXPECT_EQ(keepers, c.keepers);
    }
}

} // namespace
