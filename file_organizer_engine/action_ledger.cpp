#include "action_ledger.h"

#include "clock.h"
#include "errors.h"
#include "paths.h"
#include "platform/crypto.h"
#include "platform/durable_file.h"
#include "platform/file_copy.h"
#include "platform/file_system.h"
#include "platform/path_resolution.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "set_aside.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace file_organizer_engine {

namespace {

namespace fs = std::filesystem;

constexpr int SCHEMA_VERSION = 2;

constexpr const char* JOURNAL_NAME = "journal.jsonl";
constexpr const char* SUMMARY_NAME = "session.json";
// The name through which finalize writes the summary.
constexpr const char* SUMMARY_TEMPORARY_NAME = "session.json.tmp";
constexpr const char* EXPORT_FOLDER_NAME = ".organizer_sessions";

// A root as the summary records it: a leading "~" expanded, made absolute, links resolved.
fs::path resolve_root(const fs::path& given) {
    const fs::path::string_type& text = given.native();
    fs::path path = given;
    if (!text.empty() && text[0] == '~' &&
        (text.size() == 1 || platform::is_path_separator(text[1]))) {
        std::size_t rest = 1;
        while (rest < text.size() && platform::is_path_separator(text[rest])) {
            ++rest;
        }
        path = platform::home_folder();
        if (rest < text.size()) {
            path /= fs::path(text.substr(rest));
        }
    }
    try {
        return platform::resolved_path(path);
    } catch (const IoError& error) {
        throw IoError(std::string("Cannot resolve ") + error.what());
    }
}

// YYYYMMDDTHHMMSSffffffZ: the microseconds always written, also when they are 0.
std::string session_stamp(const UtcFields& f) {
    char buffer[48];
    const int length =
        std::snprintf(buffer, sizeof buffer, "%04d%02u%02uT%02u%02u%02u%06uZ", f.year, f.month,
                      f.day, f.hour, f.minute, f.second, f.microsecond);
    return std::string(buffer, static_cast<std::size_t>(length));
}

const Json::object_t& members_of(const Json& value, const char* what) {
    static const Json::object_t none;
    if (value.is_null()) {
        return none;
    }
    if (!value.is_object()) {
        throw std::invalid_argument(std::string(what) + " must be a JSON object");
    }
    return value.get_ref<const Json::object_t&>();
}

// A journal line's own keys may not come again from a payload: the reader would see
// two values for one key.
void check_event_item(const Json& item) {
    const auto& members = members_of(item, "An event item");
    if (members.empty() || members.front().first != "event" ||
        !members.front().second.is_string()) {
        throw std::invalid_argument("An event item must begin with its \"event\" name");
    }
    if (item.contains("at")) {
        throw std::invalid_argument("An event item may not hold \"at\"");
    }
}

// "event", then the payload's members: the part of a journal line after "at".
Json event_item(std::string_view event, const Json& payload) {
    Json item = Json::object();
    item["event"] = std::string(event);
    for (const auto& [key, value] : members_of(payload, "A payload")) {
        if (key == "at" || key == "event") {
            throw std::invalid_argument("A payload may not hold \"" + key + "\"");
        }
        item[key] = value;
    }
    return item;
}

// Whether a folder name has the form session ids take: YYYYMMDDTHHMMSSffffffZ-xxxxxxxx.
bool is_session_id(const fs::path::string_type& name) {
    constexpr std::string_view FORM = "00000000T000000000000Z-ffffffff";
    if (name.size() != FORM.size()) {
        return false;
    }
    for (std::size_t i = 0; i < FORM.size(); ++i) {
        const auto c = name[i];
        const bool digit = c >= '0' && c <= '9';
        const bool fits = FORM[i] == '0'   ? digit
                          : FORM[i] == 'f' ? digit || (c >= 'a' && c <= 'f')
                                           : c == FORM[i];
        if (!fits) {
            return false;
        }
    }
    return true;
}

// Removes, in each session folder right under `root`, the temporaries that
// `temporaries_of(folder)` names, when they have not changed for `min_age`. Nothing else is
// looked at, no link followed, and a failure only leaves a file in place.
void remove_stale_temporaries(
    const fs::path& root, std::chrono::seconds min_age,
    const std::function<std::vector<fs::path>(const fs::path&)>& temporaries_of) {
    try {
        platform::Directory listing(root);
        platform::Directory::Entry entry;
        while (listing.next(entry)) {
            if (!is_session_id(entry.name) ||
                listing.entry_kind(entry) != platform::EntryKind::directory) {
                continue;
            }
            for (const fs::path& temporary : temporaries_of(root / entry.name)) {
                if (platform::plain_file_unchanged_for(temporary, min_age)) {
                    platform::remove_file_quietly(temporary);
                }
            }
        }
    } catch (const IoError&) {
        // A folder that cannot be listed (also part-way) holds nothing we can reach.
    }
}

} // namespace

ActionLedger::ActionLedger(const std::filesystem::path& source_root, std::string category,
                           const ExtensionSet& extensions, std::chrono::seconds stale_temporary_age)
    : m_source_root(source_root)
    , m_stale_temporary_age(stale_temporary_age) {
    // One reading of the clock gives both the id and "started_at".
    const TimePoint started = current_time();
    m_session_id =
        session_stamp(utc_fields(started)) + "-" + platform::random_uuid_hex().substr(0, 8);

    // Resolved before anything is created, so that a bad root leaves no empty folder.
    const std::string root_text = path_to_utf8(resolve_root(source_root));
    Json extension_list = Json::array();
    for (const std::string& extension : normalize_extensions(extensions)) {
        extension_list.push_back(extension);
    }

    const fs::path sessions = app_data_root() / "sessions";
    platform::create_private_directories(sessions);
    remove_stale_temporaries(sessions, m_stale_temporary_age, [](const fs::path& folder) {
        return std::vector<fs::path>{folder / SUMMARY_TEMPORARY_NAME,
                                     folder / SET_ASIDE_RECORD_TEMPORARY_NAME};
    });
    m_session_dir = sessions / utf8_to_path(m_session_id);
    platform::create_directory_exclusive(m_session_dir);
    m_journal_path = m_session_dir / JOURNAL_NAME;
    m_summary_path = m_session_dir / SUMMARY_NAME;

    m_metadata = Json::object();
    m_metadata["schema_version"] = SCHEMA_VERSION;
    m_metadata["session_id"] = m_session_id;
    m_metadata["started_at"] = format_utc(started);
    m_metadata["source_root"] = root_text;
    m_metadata["category"] = std::move(category);
    m_metadata["extensions"] = std::move(extension_list);
}

std::vector<std::pair<std::string, std::int64_t>> ActionLedger::counts() const {
    std::lock_guard guard(m_lock);
    return m_counts;
}

void ActionLedger::count(std::string_view event) {
    for (auto& [name, number] : m_counts) {
        if (name == event) {
            ++number;
            return;
        }
    }
    m_counts.emplace_back(event, 1);
}

std::string ActionLedger::line_for(const std::string& at, const Json& event_and_payload) const {
    // The members after "at" come from the item as they stand; it always has "event".
    const std::string members = to_compact_json(event_and_payload);
    std::string line = "{\"at\": " + json_string_literal(at) + ", ";
    line.append(members, 1);
    line += platform::line_separator();
    return line;
}

void ActionLedger::append(std::string_view event, const Json& payload, Durability durability) {
    const Json item = event_item(event, payload);

    std::lock_guard guard(m_lock);
    const std::string line = line_for(utc_now(), item);
    // Counted before writing: an event whose line failed still happened.
    count(item.at("event").get_ref<const std::string&>());
    platform::AppendFile journal(m_journal_path);
    journal.append(line);
    if (durability == Durability::synced) {
        journal.sync();
    }
}

void ActionLedger::append_lines(const std::vector<Line>& lines, Durability durability) {
    if (lines.empty()) {
        return;
    }
    std::vector<Json> items;
    items.reserve(lines.size());
    for (const Line& line : lines) {
        items.push_back(event_item(line.event, line.payload));
    }

    std::lock_guard guard(m_lock);
    std::vector<std::string> texts;
    texts.reserve(items.size());
    std::string block;
    const auto counted = m_counts;
    for (const Json& item : items) {
        texts.push_back(line_for(utc_now(), item));
        block += texts.back();
        count(item.at("event").get_ref<const std::string&>());
    }
    std::optional<platform::AppendFile> journal;
    try {
        journal.emplace(m_journal_path);
        journal->append(block);
    } catch (const IoError&) {
        // Nothing of the block stays: each line goes as its own append would have gone.
        m_counts = counted;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            count(items[i].at("event").get_ref<const std::string&>());
            if (!journal) {
                journal.emplace(m_journal_path);
            }
            journal->append(texts[i]);
            if (durability == Durability::synced) {
                journal->sync();
            }
        }
        return;
    }
    if (durability == Durability::synced) {
        journal->sync();
    }
}

void ActionLedger::append_events(const std::vector<Json>& items, Durability durability) {
    if (items.empty()) {
        return;
    }
    for (const Json& item : items) {
        check_event_item(item);
    }

    // About this many bytes of whole lines per write.
    constexpr std::size_t LINES_PER_WRITE_BYTES = 1 << 20;
    std::lock_guard guard(m_lock);
    platform::AppendFile journal(m_journal_path);
    // Whole lines go out a run of them per write: a write per line costs more than the line
    // when a staging journals hundreds of thousands. A run that cannot be written is cut
    // back and goes again line by line, so a failure leaves what it always left: the lines
    // before the one that failed.
    std::string run;
    std::vector<std::string> lines;
    std::size_t first = 0;
    const auto write_run = [&](std::size_t end) {
        bool written = true;
        try {
            journal.append(run);
        } catch (const IoError&) {
            written = false;
        }
        for (std::size_t i = first; i < end; ++i) {
            count(items[i].front().get_ref<const std::string&>());
            if (!written) {
                journal.append(lines[i - first]);
            }
        }
        run.clear();
        lines.clear();
        first = end;
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        lines.push_back(line_for(utc_now(), items[i]));
        run += lines.back();
        if (run.size() >= LINES_PER_WRITE_BYTES) {
            write_run(i + 1);
        }
    }
    if (!run.empty()) {
        write_run(items.size());
    }
    if (durability == Durability::synced) {
        journal.sync();
    }
}

template <typename EventOf, typename MembersOf>
void ActionLedger::write_texts(std::size_t count_of_lines, EventOf event_of, MembersOf members_of,
                               Durability durability, LineTimes times) {
    if (count_of_lines == 0) {
        return;
    }
    const std::string_view separator = platform::line_separator();
    // "{"at": "2026-12-21T07:30:00.123456+00:00", "event": ", "}" and the separator.
    constexpr std::size_t LINE_FRAME_BYTES = 64;

    std::lock_guard guard(m_lock);
    std::size_t size = 0;
    for (std::size_t i = 0; i < count_of_lines; ++i) {
        size += members_of(i).size() + event_of(i).size() + separator.size() + LINE_FRAME_BYTES;
    }
    std::string block;
    block.reserve(size);
    // Read under the lock, as every other line's: the journal's times never go back.
    std::string shared_at;
    if (times == LineTimes::one_for_all) {
        append_json_string(shared_at, utc_now());
    }
    for (std::size_t i = 0; i < count_of_lines; ++i) {
        const std::string_view event = event_of(i);
        const std::string& text = members_of(i);
        block += "{\"at\": ";
        if (times == LineTimes::one_for_all) {
            block += shared_at;
        } else {
            append_json_string(block, utc_now());
        }
        block += ", \"event\": ";
        append_json_string(block, event);
        if (!text.empty()) {
            block += ", ";
            block += text;
        }
        block.push_back('}');
        block += separator;
        // Counted before writing, as append does: an event whose line failed still happened.
        count(event);
    }
    platform::AppendFile journal(m_journal_path);
    journal.append(block);
    if (durability == Durability::synced) {
        journal.sync();
    }
}

void ActionLedger::append_texts(std::string_view event, const std::vector<std::string>& members,
                                Durability durability) {
    write_texts(
        members.size(), [event](std::size_t) { return event; },
        [&members](std::size_t i) -> const std::string& { return members[i]; }, durability,
        LineTimes::each_line);
}

void ActionLedger::append_texts(const std::vector<EventText>& items, Durability durability,
                                LineTimes times) {
    write_texts(
        items.size(), [&items](std::size_t i) { return items[i].event; },
        [&items](std::size_t i) -> const std::string& { return items[i].members; }, durability,
        times);
}

void ActionLedger::flush() {
    std::lock_guard guard(m_lock);
    platform::AppendFile(m_journal_path).sync();
}

std::filesystem::path ActionLedger::finalize(bool cancelled, const Json& extras) {
    const auto& extra_members = members_of(extras, "The summary extras");

    std::lock_guard guard(m_lock);
    Json summary = m_metadata;
    summary["finished_at"] = utc_now();
    summary["cancelled"] = cancelled;
    Json counts = Json::object();
    for (const auto& [name, number] : m_counts) {
        counts[name] = number;
    }
    summary["counts"] = std::move(counts);
    for (const auto& [key, value] : extra_members) {
        if (summary.contains(key)) {
            throw std::invalid_argument("The summary extras may not hold \"" + key + "\"");
        }
        summary[key] = value;
    }

    platform::replace_file_durably(m_summary_path, m_session_dir / SUMMARY_TEMPORARY_NAME,
                                   to_indented_json(summary, platform::line_separator()));
    return m_summary_path;
}

std::filesystem::path ActionLedger::export_to(const std::filesystem::path& destination_root) {
    const fs::path exports = resolve_root(destination_root) / EXPORT_FOLDER_NAME;
    fs::path folder = exports / utf8_to_path(m_session_id);
    platform::create_private_directories(folder);
    remove_stale_temporaries(exports, m_stale_temporary_age, [](const fs::path& export_folder) {
        return std::vector<fs::path>{platform::copy_temporary_path(export_folder / JOURNAL_NAME),
                                     platform::copy_temporary_path(export_folder / SUMMARY_NAME)};
    });

    // Under the lock, so that the copied journal holds whole lines only.
    std::lock_guard guard(m_lock);
    for (const fs::path* file : {&m_journal_path, &m_summary_path}) {
        try {
            if (!platform::stat_if_present(*file)) {
                continue;
            }
        } catch (const IoError& error) {
            throw IoError(std::string("Cannot read ") + error.what());
        }
        platform::copy_file_replacing(*file, folder / file->filename());
    }
    return folder;
}

} // namespace file_organizer_engine
