#include "scan.h"

#include "errors.h"
#include "paths.h"
#include "platform/file_system.h"
#include "platform/path_resolution.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "text.h"
#include "trash_places.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace file_organizer_engine {

namespace {

struct Exclusion {
    std::filesystem::path path;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;
};

// Whether `path` equals `ancestor` or lies inside it, component by component, by the
// platform's rules for path equality.
bool is_same_or_inside(const std::filesystem::path& path, const std::filesystem::path& ancestor) {
    auto p = path.begin();
    for (auto a = ancestor.begin(); a != ancestor.end(); ++a, ++p) {
        if (a->empty()) {
            continue; // a trailing separator
        }
        if (p == path.end() || !platform::same_path_text(*p, *a)) {
            return false;
        }
    }
    return true;
}

class Walk {
public:
    Walk(const ExtensionSet& wanted, const RecordSink& on_record, const ScanOptions& options,
         std::vector<Exclusion> exclusions)
        : m_wanted(wanted)
        , m_on_record(on_record)
        , m_options(options)
        , m_exclusions(std::move(exclusions)) {}

    void run(const std::filesystem::path& root) {
        if (walk(root)) {
            report_left_out_trash();
            // A cancelled walk's count would be short of what the next full scan leaves out.
            if (m_options.on_folders_left_out) {
                m_options.on_folders_left_out(m_folders_left_out);
            }
        }
    }

private:
    // A folder to walk and its path as the records will carry it.
    struct Pending {
        std::filesystem::path path;
        std::string text;
    };

    // False when a cancel ended it.
    bool walk(const std::filesystem::path& root) {
        const bool prune_all_below_root = root_lies_in_exclusion(root);
        std::vector<Pending> stack;
        stack.push_back({root, path_to_utf8(root)});
        bool at_root = true;
        while (!stack.empty()) {
            Pending folder = std::move(stack.back());
            stack.pop_back();
            std::vector<platform::Directory::Entry> entries;
            std::optional<platform::Directory> directory;
            try {
                directory.emplace(folder.path);
                platform::Directory::Entry entry;
                while (directory->next(entry)) {
                    entries.push_back(std::move(entry));
                }
            } catch (const IoError& error) {
                // A root that cannot be listed leaves nothing to scan: that is no warning.
                if (at_root) {
                    throw;
                }
                // The folder is left out entirely; the walk goes on with the next one.
                report(error.what());
                at_root = false;
                continue;
            }
            if (cancelled()) {
                return false;
            }
            std::vector<Pending> subfolders;
            for (const auto& entry : entries) {
                if (m_options.recursive &&
                    directory->entry_kind(entry) == platform::EntryKind::directory) {
                    if (at_root && prune_all_below_root) {
                        continue;
                    }
                    // Matched by name before anything else: such a folder is not even listed.
                    auto path = folder.path / entry.name;
                    if (name_left_out(name_text(entry.name)) || excluded(path, *directory, entry)) {
                        ++m_folders_left_out;
                        continue;
                    }
                    visit_folder(std::move(path), join(folder.text, entry.name), entry.name,
                                 subfolders);
                }
            }
            for (const auto& entry : entries) {
                const platform::EntryKind kind = directory->entry_kind(entry);
                if (kind == platform::EntryKind::directory) {
                    continue;
                }
                if (cancelled()) {
                    return false;
                }
                visit_file(folder.text, *directory, entry);
            }
            if (!m_options.recursive) {
                return true;
            }
            for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
                stack.push_back(std::move(*it));
            }
            at_root = false;
        }
        return true;
    }

    void visit_folder(std::filesystem::path path, std::string text,
                      const std::filesystem::path::string_type& name,
                      std::vector<Pending>& subfolders) {
        // Its files' texts would carry U+FFFD and could name a sibling folder's files.
        if (!platform::name_round_trips(name)) {
            report(text + ": the folder name cannot be represented");
            return;
        }
        // What the user threw away is no copy to keep: it would keep a live copy's group.
        if (m_trash.is_trash_folder(path)) {
            m_left_out_trash.push_back(std::move(text));
            return;
        }
        subfolders.push_back({std::move(path), std::move(text)});
    }

    // One message for the whole walk, however many trash folders it met.
    void report_left_out_trash() const {
        const std::size_t count = m_left_out_trash.size();
        if (count == 0) {
            return;
        }
        if (count == 1) {
            report_trash(m_left_out_trash[0] + ": a trash folder, left out");
            return;
        }
        constexpr std::size_t named = 3;
        std::string text;
        for (std::size_t i = 0; i < std::min(count, named); ++i) {
            if (i > 0) {
                text += i + 1 == count ? " and " : ", ";
            }
            text += m_left_out_trash[i];
        }
        if (count > named) {
            text += " and " + std::to_string(count - named) + " more";
        }
        report_trash(text + ": trash folders, left out");
    }

    void report_trash(const std::string& message) const {
        if (m_options.on_trash_left_out) {
            m_options.on_trash_left_out(message);
        } else {
            report(message);
        }
    }

    bool cancelled() const { return m_options.cancelled && m_options.cancelled(); }

    void report(const std::string& message) const {
        if (m_options.on_error) {
            m_options.on_error(message);
        }
    }

    bool name_left_out(std::string_view name) const {
        return !m_options.excluded_names.empty() && m_options.excluded_names.matches(name);
    }

    static std::string name_text(const std::filesystem::path::string_type& name) {
        return path_to_utf8(std::filesystem::path(name));
    }

    static std::string join(const std::string& folder,
                            const std::filesystem::path::string_type& name) {
        std::string text = folder;
        if (text.empty() || !platform::is_path_separator(text.back())) {
            text += platform::PATH_SEPARATOR;
        }
        text += name_text(name);
        return text;
    }

    bool root_lies_in_exclusion(const std::filesystem::path& root) const {
        for (const Exclusion& exclusion : m_exclusions) {
            if (is_same_or_inside(root, exclusion.path)) {
                return true;
            }
        }
        // The root reached through another name of an excluded folder (a bind mount, a
        // link, another letter case): compare the identities of the root and its parents.
        for (std::filesystem::path folder = root;; folder = folder.parent_path()) {
            if (matches_identity(folder)) {
                return true;
            }
            if (folder == folder.parent_path()) {
                return false;
            }
        }
    }

    bool matches_identity(const std::filesystem::path& folder) const {
        bool any = false;
        for (const Exclusion& exclusion : m_exclusions) {
            any = any || exclusion.identity.has_value();
        }
        if (!any) {
            return false;
        }
        try {
            const platform::FileStat stat = platform::stat_path(folder);
            for (const Exclusion& exclusion : m_exclusions) {
                if (exclusion.identity &&
                    *exclusion.identity == std::make_pair(stat.device, stat.inode)) {
                    return true;
                }
            }
        } catch (const IoError&) {
        }
        return false;
    }

    bool excluded(const std::filesystem::path& path, const platform::Directory& directory,
                  const platform::Directory::Entry& entry) const {
        if (m_exclusions.empty()) {
            return false;
        }
        for (const Exclusion& exclusion : m_exclusions) {
            if (is_same_or_inside(path, exclusion.path)) {
                return true;
            }
        }
        try {
            const platform::FileStat stat = directory.stat_entry(entry);
            for (const Exclusion& exclusion : m_exclusions) {
                if (exclusion.identity &&
                    *exclusion.identity == std::make_pair(stat.device, stat.inode)) {
                    return true;
                }
            }
        } catch (const IoError&) {
            // Unreadable metadata: listing the folder will report it.
        }
        return false;
    }

    void visit_file(const std::string& folder_text, const platform::Directory& directory,
                    const platform::Directory::Entry& entry) const {
        const std::string name = name_text(entry.name);
        std::string extension = file_extension(name);
        if (!m_options.every_file &&
            (extension.empty() || m_wanted.find(extension) == m_wanted.end())) {
            return;
        }
        // Left out before it is looked at: nothing of it is reported either.
        if (name_left_out(name)) {
            return;
        }
        std::string path_text = join(folder_text, entry.name);
        // A name UTF-8 cannot carry would name another file once converted back.
        if (!platform::name_round_trips(entry.name)) {
            report(path_text + ": the file name cannot be represented");
            return;
        }
        platform::FileStat stat;
        try {
            stat = directory.stat_entry(entry);
        } catch (const IoError& error) {
            report(error.what());
            return;
        }
        if (stat.is_directory) {
            return; // a link to a folder: never entered, never a file
        }
        if (!stat.is_regular) {
            // Hashing a FIFO or a device would block the whole scan.
            report(path_text + ": not a regular file");
            return;
        }
        m_on_record(std::make_shared<FileRecord>(
            std::move(path_text), folder_text, name, std::move(extension), stat.size, stat.modified,
            stat.changed, FileIdentity{stat.device, stat.inode},
            stat.online_only ? Presence::online_only : Presence::local));
    }

    const ExtensionSet& m_wanted;
    const RecordSink& m_on_record;
    const ScanOptions& m_options;
    std::vector<Exclusion> m_exclusions;
    const TrashPlaces m_trash;
    std::vector<std::string> m_left_out_trash;
    std::size_t m_folders_left_out = 0;
};

} // namespace

std::string file_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return {};
    }
    return lower_text(name.substr(dot));
}

std::filesystem::path resolve_path(const std::filesystem::path& path) {
    std::filesystem::path expanded = path;
    const auto& text = path.native();
    if (!text.empty() && text[0] == '~' &&
        (text.size() == 1 || platform::is_path_separator(text[1]))) {
        expanded = platform::home_folder();
        if (text.size() > 2) {
            expanded /= std::filesystem::path(text.substr(2));
        }
    }
    return platform::resolved_path(expanded);
}

void scan_files(const std::filesystem::path& source_root, const ExtensionSet& extensions,
                const RecordSink& on_record, const ScanOptions& options) {
    const std::filesystem::path root = resolve_path(source_root);
    bool is_folder = false;
    try {
        is_folder = platform::stat_path(root).is_directory;
    } catch (const IoError&) {
    }
    if (!is_folder) {
        throw InvalidInputError("Source folder does not exist: " + path_to_utf8(root));
    }
    const ExtensionSet wanted = normalize_extensions(extensions);
    if (wanted.empty() && !options.every_file) {
        throw InvalidInputError("At least one file extension is required.");
    }
    std::vector<Exclusion> exclusions;
    for (const std::filesystem::path& excluded : options.excluded_roots) {
        const std::string full_text = path_to_utf8(excluded);
        const std::string_view text = trim_space(full_text);
        if (text.empty()) {
            continue;
        }
        Exclusion exclusion{resolve_path(utf8_to_path(text)), std::nullopt};
        try {
            const platform::FileStat stat = platform::stat_path(exclusion.path);
            exclusion.identity = std::make_pair(stat.device, stat.inode);
        } catch (const IoError&) {
            // A destination that does not exist yet holds nothing to leave out.
        }
        exclusions.push_back(std::move(exclusion));
    }
    Walk(wanted, on_record, options, std::move(exclusions)).run(root);
}

void scan_files(const std::filesystem::path& source_root, std::string_view extensions,
                const RecordSink& on_record, const ScanOptions& options) {
    // The root is checked before the extensions, whatever form they come in.
    scan_files(source_root, normalize_extensions(extensions), on_record, options);
}

} // namespace file_organizer_engine
