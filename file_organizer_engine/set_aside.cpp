#include "set_aside.h"

#include "errors.h"
#include "json_writer.h"
#include "paths.h"
#include "platform/crypto.h"
#include "platform/durable_file.h"
#include "platform/file_copy.h"
#include "platform/file_system.h"
#include "platform/small_file.h"
#include "platform/system.h"

#include <exception>
#include <optional>
#include <string_view>

namespace file_organizer_engine {

namespace {

namespace fs = std::filesystem;
using NativeString = fs::path::string_type;
using Unit = fs::path::value_type;

constexpr std::string_view SUFFIX = ".set-aside";
constexpr std::size_t UUID_DIGITS = 32;
// A record lists one phase's candidates; far more than any plan holds.
constexpr std::size_t MAX_RECORD_SIZE = std::size_t{1} << 30;

NativeString native(std::string_view ascii) {
    return fs::path(std::string(ascii)).native();
}

// Puts one file back; the message of what kept it at its temporary name, or nothing.
std::optional<std::string> put_back(const fs::path& original, const fs::path& aside,
                                    bool& restored) {
    restored = false;
    try {
        if (!platform::kind_at(aside)) {
            return std::nullopt; // never moved, or removed for good as planned
        }
        if (platform::kind_at(original) ||
            platform::move_no_replace(aside, original) != platform::NameOutcome::done) {
            return path_to_utf8(original) + ": another file took the name; the file is kept as " +
                   path_to_utf8(aside);
        }
        restored = true;
        return std::nullopt;
    } catch (const IoError& error) {
        return std::string(error.what()) + "; the file is kept as " + path_to_utf8(aside);
    }
}

void restore_record(const fs::path& record, RestoreOutcome& outcome) {
    Json content;
    try {
        // The reading takes room for its limit up front: the file's size and a margin.
        const std::uint64_t size = platform::stat_path(record).size;
        const std::size_t limit =
            size < MAX_RECORD_SIZE ? static_cast<std::size_t>(size) + 4096 : MAX_RECORD_SIZE;
        content = Json::parse(platform::read_regular_file(record, limit));
    } catch (const std::exception&) {
        // Written whole through a rename, so this is damage from elsewhere; the files it
        // names may wait at their temporary names, so it is reported, never removed.
        outcome.problems.push_back(path_to_utf8(record) +
                                   ": the record of set-aside files cannot be read");
        return;
    }
    if (!content.is_object()) {
        outcome.problems.push_back(path_to_utf8(record) +
                                   ": the record of set-aside files cannot be read");
        return;
    }
    const auto process = content.find("process");
    if (process != content.end() && process->is_number_unsigned()) {
        const auto id = process->get<std::uint64_t>();
        // A run still going: its files come back through its own hands.
        if (id != platform::current_process_id() && platform::process_is_running(id)) {
            return;
        }
    }
    bool settled = true;
    const auto files = content.find("files");
    if (files != content.end() && files->is_array()) {
        for (const Json& file : *files) {
            const auto original =
                file.is_object() && file.contains("native_path") && file["native_path"].is_string()
                    ? path_from_native_hex(file["native_path"].get<std::string>())
                    : std::nullopt;
            const auto aside = file.is_object() && file.contains("native_aside") &&
                                       file["native_aside"].is_string()
                                   ? path_from_native_hex(file["native_aside"].get<std::string>())
                                   : std::nullopt;
            if (!original || !aside || original->empty() || aside->empty()) {
                outcome.problems.push_back(path_to_utf8(record) +
                                           ": an entry of the record cannot be read");
                settled = false;
                continue;
            }
            bool restored = false;
            if (auto problem = put_back(fs::path(*original), fs::path(*aside), restored)) {
                outcome.problems.push_back(std::move(*problem));
                settled = false;
            } else if (restored) {
                outcome.restored.push_back(path_to_utf8(fs::path(*original)));
            }
        }
    }
    if (settled) {
        platform::remove_file_quietly(record);
    }
}

} // namespace

SetAside::SetAside(const fs::path& session_dir)
    : m_record(session_dir / fs::path(native(SET_ASIDE_RECORD_NAME))) {}

fs::path SetAside::aside_path(const fs::path& original) {
    const fs::path folder = original.parent_path();
    const NativeString lead = native(".");
    const NativeString tail = native("." + platform::random_uuid_hex() + std::string(SUFFIX));
    NativeString name = original.filename().native();
    const std::size_t limit = platform::max_name_length(folder);
    const std::size_t fixed = lead.size() + tail.size();
    if (fixed + name.size() > limit) {
        name = platform::truncate_name(name, limit > fixed ? limit - fixed : 0);
    }
    return folder / (lead + name + tail);
}

void SetAside::record(const std::vector<Pair>& pairs) {
    Json files = Json::array();
    for (const auto& [original, aside] : pairs) {
        // Only the native texts: a raw name's escape would not parse back.
        files.push_back(
            Json{{"native_path", native_hex(original)}, {"native_aside", native_hex(aside)}});
    }
    const Json content{{"process", platform::current_process_id()}, {"files", std::move(files)}};
    const fs::path temporary = m_record.parent_path() / native(SET_ASIDE_RECORD_TEMPORARY_NAME);
    platform::replace_file_durably(m_record, temporary,
                                   to_indented_json(content, platform::line_separator()));
}

void SetAside::clear() noexcept {
    platform::remove_file_quietly(m_record);
}

bool is_set_aside_name(const NativeString& name) {
    const std::size_t tail = 1 + UUID_DIGITS + SUFFIX.size();
    if (name.size() < 2 + tail || name[0] != '.' || name[name.size() - tail] != '.') {
        return false;
    }
    const std::size_t digits = name.size() - tail + 1;
    for (std::size_t i = 0; i < UUID_DIGITS; ++i) {
        const auto c = name[digits + i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    for (std::size_t i = 0; i < SUFFIX.size(); ++i) {
        if (name[digits + UUID_DIGITS + i] != static_cast<Unit>(SUFFIX[i])) {
            return false;
        }
    }
    return true;
}

RestoreOutcome restore_set_aside(const fs::path& sessions_root) {
    RestoreOutcome outcome;
    std::vector<fs::path> records;
    try {
        platform::Directory listing(sessions_root);
        platform::Directory::Entry entry;
        while (listing.next(entry)) {
            if (listing.entry_kind(entry) != platform::EntryKind::directory) {
                continue;
            }
            fs::path record = sessions_root / entry.name / fs::path(native(SET_ASIDE_RECORD_NAME));
            if (platform::kind_at(record) == platform::EntryKind::regular) {
                records.push_back(std::move(record));
            }
        }
    } catch (const IoError&) {
        // No sessions folder yet, or one we cannot list: nothing of ours to put back.
    }
    for (const fs::path& record : records) {
        try {
            restore_record(record, outcome);
        } catch (const std::exception& error) {
            outcome.problems.push_back(error.what());
        }
    }
    return outcome;
}

} // namespace file_organizer_engine
