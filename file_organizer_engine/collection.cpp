#include "collection.h"

#include "errors.h"
#include "paths.h"
#include "platform/crypto.h"
#include "platform/durable_file.h"
#include "platform/file_copy.h"
#include "platform/file_system.h"
#include "scan.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace file_organizer_engine {

namespace {

namespace fs = std::filesystem;
using NativeString = fs::path::string_type;

constexpr std::string_view SOURCE_MISSING = "Source is missing.";
constexpr std::string_view SOURCE_ITSELF = "The destination is the source file itself.";
constexpr std::string_view MISMATCH = "Copied file did not match the source.";

// Attempts at a name that others keep taking; only a race without end exhausts them.
constexpr int NAME_ATTEMPTS = 1000;
// A fresh random temporary name is taken only by a collision nobody will see.
constexpr int TEMPORARY_ATTEMPTS = 10;
// The parts of a temporary name around the final name: "." name "." uuid ".partial".
constexpr std::string_view TEMPORARY_SUFFIX = ".partial";
constexpr std::size_t UUID_DIGITS = 32;

NativeString native(const std::string& ascii) {
    return fs::path(ascii).native();
}

[[noreturn]] void raise(const fs::path& path, const std::error_code& error) {
    throw IoError(platform::path_error(path, error.message()));
}

void poll(const CancelPredicate& cancelled) {
    if (cancelled && cancelled()) {
        throw InterruptedError();
    }
}

// Whether anything at all holds the name, a dangling link included.
bool something_at(const fs::path& path) {
    return platform::kind_at(path).has_value();
}

// The type of what the path names after following links; not_found for nothing there.
fs::file_type type_at(const fs::path& path) {
    const std::optional<platform::FileStat> stat = platform::stat_if_present(path);
    if (!stat) {
        return fs::file_type::not_found;
    }
    if (stat->is_directory) {
        return fs::file_type::directory;
    }
    return stat->is_regular ? fs::file_type::regular : fs::file_type::unknown;
}

// The path below `root` by whole components (letter case not counting on Windows).
std::optional<fs::path> relative_below(const fs::path& path, const fs::path& root) {
    auto part = path.begin();
    for (const fs::path& root_part : root) {
        if (root_part.empty()) {
            continue; // a trailing separator
        }
        if (part == path.end() || !platform::same_path_text(root_part, *part)) {
            return std::nullopt;
        }
        ++part;
    }
    fs::path relative;
    for (; part != path.end(); ++part) {
        relative /= *part;
    }
    if (relative.empty()) {
        return std::nullopt;
    }
    return relative;
}

// Creates one folder and flushes its parent, so that it cannot vanish after a copy in it
// was reported.
void create_folder(const fs::path& folder) {
    platform::create_directory(folder);
    if (platform::kind_at(folder) != platform::EntryKind::directory) {
        raise(folder, std::make_error_code(std::errc::not_a_directory));
    }
    platform::sync_directory(folder.parent_path());
}

// The destination root cannot be made or is no folder: no file of the run can be collected,
// so the run ends rather than fail each file alike.
class DestinationRootError : public IoError {
public:
    using IoError::IoError;
};

// Creates the (resolved) destination root with every missing parent.
void create_root(const fs::path& destination_root) {
    try {
        std::vector<fs::path> missing;
        for (fs::path current = destination_root;;) {
            const fs::file_type type = type_at(current);
            if (type == fs::file_type::directory) {
                break;
            }
            if (type != fs::file_type::not_found) {
                raise(current, std::make_error_code(std::errc::not_a_directory));
            }
            missing.push_back(current);
            fs::path parent = current.parent_path();
            if (parent.empty() || parent == current) {
                break;
            }
            current = std::move(parent);
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            create_folder(*it);
        }
    } catch (const IoError& failure) {
        throw DestinationRootError(failure.what());
    }
}

// Creates the folder below the (resolved) destination root, with every missing parent.
// Below the root each folder must be a real one: through a link the copy would land
// elsewhere, even in the scanned tree, so a link there counts like a file in the way.
void create_folders(const fs::path& destination_root, const fs::path& folder) {
    create_root(destination_root);
    const std::optional<fs::path> below = relative_below(folder, destination_root);
    if (!below) {
        return;
    }
    fs::path current = destination_root;
    for (const fs::path& part : *below) {
        current /= part;
        const std::optional<platform::EntryKind> kind = platform::kind_at(current);
        if (!kind) {
            create_folder(current);
        } else if (*kind != platform::EntryKind::directory) {
            raise(current, std::make_error_code(std::errc::not_a_directory));
        }
    }
}

// Whether the name leads, through whatever links, to the file of `stat`.
bool leads_to(const fs::path& path, const platform::FileStat& stat) {
    try {
        const platform::FileStat found = platform::stat_path(path);
        return found.device == stat.device && found.inode == stat.inode;
    } catch (const IoError&) {
        return false; // a dangling link
    }
}

// "." + final name + "." + 32 hex digits + ".partial", the name part shortened when the
// whole would be longer than `limit`, the longest name the folder takes.
fs::path temporary_path(const fs::path& final_path, std::size_t limit) {
    const fs::path folder = final_path.parent_path();
    const NativeString lead = native(".");
    const NativeString tail =
        native("." + platform::random_uuid_hex() + std::string(TEMPORARY_SUFFIX));
    NativeString name = final_path.filename().native();
    const std::size_t fixed = lead.size() + tail.size();
    if (fixed + name.size() > limit) {
        name = platform::truncate_name(name, limit > fixed ? limit - fixed : 0);
    }
    return folder / (lead + name + tail);
}

// Whether the name has exactly the form temporary_path gives: a final name of at least one
// unit, and the digits of random_uuid_hex (lower case, version 4, variant 8 to b).
bool is_temporary_name(const NativeString& name) {
    const std::size_t tail = 1 + UUID_DIGITS + TEMPORARY_SUFFIX.size();
    if (name.size() < 2 + tail || name[0] != '.' || name[name.size() - tail] != '.') {
        return false;
    }
    const std::size_t digits = name.size() - tail + 1;
    for (std::size_t i = 0; i < UUID_DIGITS; ++i) {
        const auto c = name[digits + i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!hex || (i == 12 && c != '4') ||
            (i == 16 && c != '8' && c != '9' && c != 'a' && c != 'b')) {
            return false;
        }
    }
    for (std::size_t i = 0; i < TEMPORARY_SUFFIX.size(); ++i) {
        if (name[digits + UUID_DIGITS + i] != TEMPORARY_SUFFIX[i]) {
            return false;
        }
    }
    return true;
}

// Whether the file holds exactly the content of the digest; an unreadable file does not.
bool holds_digest(const fs::path& path, const std::string& digest,
                  const CancelPredicate& cancelled) {
    try {
        return sha256_file(path, cancelled) == digest;
    } catch (const IoError&) {
        return false;
    }
}

// Still the very file, with the size and times it had.
bool same_state(const platform::FileStat& now, const platform::FileStat& then) {
    return now.is_regular && now.size == then.size && now.modified == then.modified &&
           now.changed == then.changed && now.device == then.device && now.inode == then.inode;
}

// destination_for over a source and a root that are resolved already.
fs::path planned_path(const fs::path& source, const fs::path& source_root,
                      const fs::path& destination_root, Structure structure) {
    if (structure == Structure::preserve) {
        if (std::optional<fs::path> relative = relative_below(source, source_root)) {
            return destination_root / *relative;
        }
    }
    return destination_root / source.filename();
}

} // namespace

void check_destination_outside(const fs::path& destination_root, const fs::path& source_root) {
    const fs::path destination = resolve_path(destination_root);
    const fs::path source = resolve_path(source_root);
    if (same_location(destination, source)) {
        throw InvalidInputError("The collection destination must differ from the scan root.");
    }
    if (inside_location(destination, source)) {
        throw InvalidInputError("The collection destination must lie outside the scan root.");
    }
}

fs::path destination_for(const fs::path& source, const fs::path& source_root,
                         const fs::path& destination_root, Structure structure) {
    return planned_path(resolve_path(source), resolve_path(source_root), destination_root,
                        structure);
}

fs::path unique_destination(const fs::path& path) {
    if (!something_at(path)) {
        return path;
    }
    // The extension rule of the scan: the last dot, neither first nor last.
    const NativeString name = path.filename().native();
    const auto dot = name.rfind(static_cast<fs::path::value_type>('.'));
    const bool split = dot != NativeString::npos && dot != 0 && dot + 1 != name.size();
    const NativeString stem = split ? name.substr(0, dot) : name;
    const NativeString suffix = split ? name.substr(dot) : NativeString();
    const fs::path folder = path.parent_path();
    for (unsigned long long n = 1;; ++n) {
        NativeString numbered = stem;
        numbered += native("_" + std::to_string(n));
        numbered += suffix;
        fs::path candidate = folder / numbered;
        if (!something_at(candidate)) {
            return candidate;
        }
    }
}

std::size_t remove_stale_partials(const fs::path& destination_root, std::chrono::seconds min_age,
                                  const CancelPredicate& cancelled) {
    std::size_t removed = 0;
    // A stack instead of recursion: a deep tree cannot exhaust ours.
    std::vector<fs::path> folders{resolve_path(destination_root)};
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        try {
            platform::Directory listing(folder);
            platform::Directory::Entry entry;
            while (listing.next(entry)) {
                poll(cancelled);
                // The listing's kind does not follow links: a linked folder is never entered.
                const platform::EntryKind kind = listing.entry_kind(entry);
                if (kind == platform::EntryKind::directory) {
                    folders.push_back(folder / entry.name);
                } else if (kind == platform::EntryKind::regular && is_temporary_name(entry.name)) {
                    const fs::path path = folder / entry.name;
                    if (platform::plain_file_unchanged_for(path, min_age) &&
                        platform::remove_file_quietly(path)) {
                        ++removed;
                    }
                }
            }
        } catch (const IoError&) {
            // A folder that cannot be listed (also part-way) holds nothing we can reach.
        }
    }
    return removed;
}

OperationResult collect_one(const RecordPtr& record, const fs::path& source_root,
                            const fs::path& destination_root, Structure structure,
                            const CancelPredicate& cancelled) {
    return Collector(source_root, destination_root, structure).collect(record, cancelled);
}

Collector::Collector(const fs::path& source_root, const fs::path& destination_root,
                     Structure structure)
    : m_source_root(resolve_path(source_root))
    , m_destination_root(resolve_path(destination_root))
    , m_structure(structure) {}

fs::path Collector::resolved_source(const fs::path& source) {
    const fs::path name = source.filename();
    const fs::path folder = source.parent_path();
    // A link is resolved whole: its target decides where the copy lands. So is a path whose
    // last part is no plain name.
    if (folder.empty() || name.empty() || name == "." || name == ".." ||
        platform::kind_at(source) == platform::EntryKind::symlink) {
        return resolve_path(source);
    }
    // Sources come folder after folder: resolving each path whole costs a look at every
    // part of it, for every file.
    if (m_resolved_folder.empty() || folder != m_source_folder) {
        m_resolved_folder = resolve_path(folder);
        m_source_folder = folder;
    }
    return m_resolved_folder / name;
}

std::size_t Collector::name_limit(const fs::path& folder) {
    if (m_limit == 0 || folder != m_limit_folder) {
        m_limit = platform::max_name_length(folder);
        m_limit_folder = folder;
    }
    return m_limit;
}

OperationResult Collector::collect(const RecordPtr& record, const CancelPredicate& cancelled) {
    OperationResult result;
    result.source = record->path();
    // Whatever fails for this file (a source that cannot be read, a folder that cannot be
    // made for it) fails this file alone; only a cancel ends the run.
    try {
        result.status = collect_file(record, result, cancelled);
    } catch (const InterruptedError&) {
        throw;
    } catch (const DestinationRootError&) {
        throw;
    } catch (const std::exception& failure) {
        result.status = STATUS_FAILED;
        result.error = failure.what();
    }
    result.action = record->action();
    result.duplicate_group = record->duplicate_group();
    return result;
}

std::vector<DigestCorrection> Collector::take_corrections() {
    return std::exchange(m_corrections, {});
}

std::string_view Collector::collect_file(const RecordPtr& record, OperationResult& result,
                                         const CancelPredicate& cancelled) {
    const fs::path source = resolved_source(record->file_path());
    const fs::path& root = m_source_root;
    const fs::path& destination = m_destination_root;
    const Structure structure = m_structure;
    result.source = path_to_utf8(source);

    const std::optional<platform::FileStat> found = platform::stat_if_present(source);
    if (!found || !found->is_regular) {
        result.error = SOURCE_MISSING;
        return STATUS_FAILED;
    }
    poll(cancelled);
    const platform::FileStat stat = *found;
    // Content other than the group's leaves the group: its copy never stands for it.
    const auto leave_group_unless = [&](const std::string& digest, const std::string& group_of) {
        const std::string group = record->duplicate_group();
        if (!group.empty() && (digest != group_of || digest.compare(0, group.size(), group) != 0)) {
            record->set_duplicate("", 0);
        }
    };
    // The scan's digest describes the file as it was then; a changed file is hashed again.
    const std::string recorded = record->sha256();
    std::string digest = recorded;
    if (digest.empty() || stat.size != record->size() || stat.modified != record->modified() ||
        stat.changed != record->changed()) {
        digest = sha256_file(source, cancelled);
        leave_group_unless(digest, recorded);
    }
    record->set_sha256(digest);
    result.size = stat.size;
    result.sha256 = digest;

    const fs::path planned = planned_path(source, root, destination, structure);
    fs::path final_path = planned;
    result.destination = path_to_utf8(final_path);
    create_folders(destination, planned.parent_path());

    // Looked at without following a link: only a plain file can be the copy. A link never
    // is, even to a file of the same content (that file may be a source recycled later).
    const std::optional<platform::EntryKind> held = platform::kind_at(planned);
    if (held == platform::EntryKind::regular) {
        const platform::FileStat existing = platform::stat_path(planned);
        // Reported as verified, the source itself would count as its own safe copy.
        if (existing.device == stat.device && existing.inode == stat.inode) {
            result.error = SOURCE_ITSELF;
            return STATUS_FAILED;
        }
        if (existing.size == stat.size && holds_digest(planned, digest, cancelled)) {
            // Where letter case does not count, the copy may be "A.jpg" for "a.jpg": the
            // journal names the file that is there.
            result.destination = path_to_utf8(platform::stored_name(planned));
            return STATUS_ALREADY_VERIFIED;
        }
        final_path = unique_destination(planned);
        result.destination = path_to_utf8(final_path);
    } else if (held && held != platform::EntryKind::directory) {
        // A link into the source itself names it as much as the planned path would.
        if (held == platform::EntryKind::symlink && leads_to(planned, stat)) {
            result.error = SOURCE_ITSELF;
            return STATUS_FAILED;
        }
        final_path = unique_destination(planned);
        result.destination = path_to_utf8(final_path);
    }
    // A folder at the planned path stays; the move then fails.

    fs::path temporary;
    bool own_temporary = false;
    platform::FileTimes times;
    try {
        for (int attempt = 0; !own_temporary; ++attempt) {
            if (attempt == TEMPORARY_ATTEMPTS) {
                raise(temporary, std::make_error_code(std::errc::file_exists));
            }
            temporary = temporary_path(final_path, name_limit(final_path.parent_path()));
            own_temporary =
                platform::copy_to_new_file(source, temporary, times) == platform::NameOutcome::done;
        }
        poll(cancelled);
        const platform::FileStat copied = platform::stat_path(temporary);
        if (copied.size != stat.size) {
            throw IoError(std::string(MISMATCH));
        }
        const std::string copy_digest = sha256_file(temporary, cancelled);
        if (copy_digest != digest) {
            // The digest may be stale: a write through a shared memory map, or one made while
            // a disk image was not mounted, keeps size and times. The source as it is now
            // decides; a source that changed meanwhile is no such case.
            if (sha256_file(source, cancelled) != copy_digest ||
                !same_state(platform::stat_path(source), stat)) {
                throw IoError(std::string(MISMATCH));
            }
            leave_group_unless(copy_digest, digest);
            m_corrections.push_back(
                {{stat.device, stat.inode}, stat.size, stat.modified, stat.changed, copy_digest});
            digest = copy_digest;
            record->set_sha256(digest);
            result.sha256 = digest;
        }
        platform::set_file_times(temporary, times);
        // A file that took the name meanwhile is never replaced: the next free name is.
        for (int attempt = 0;; ++attempt) {
            if (platform::move_no_replace(temporary, final_path) == platform::NameOutcome::done) {
                break;
            }
            if (attempt + 1 == NAME_ATTEMPTS) {
                raise(final_path, std::make_error_code(std::errc::file_exists));
            }
            final_path = unique_destination(planned);
            result.destination = path_to_utf8(final_path);
        }
        own_temporary = false;
        platform::sync_directory(final_path.parent_path());
        return STATUS_VERIFIED;
    } catch (...) {
        if (own_temporary) {
            platform::remove_file_quietly(temporary);
        }
        throw;
    }
}

} // namespace file_organizer_engine
