#include "scan.h"

#include "errors.h"
#include "paths.h"
#include "platform/file_system.h"
#include "platform/path_resolution.h"
#include "platform/path_text.h"
#include "platform/storage.h"
#include "platform/system.h"
#include "text.h"
#include "trash_places.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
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

// A folder to walk and its path as the records will carry it.
struct Pending {
    std::filesystem::path path;
    std::string text;
};

// What the walk tells of one folder, gathered by listing it, in the order it tells it.
struct Listing {
    // A listed file that gives a record or a message.
    struct File {
        std::size_t polls = 0; // cancel polls before it: one per listed file up to it
        RecordPtr record;      // or, when null, `message`
        std::string message;
    };

    std::optional<std::string> error; // the folder could not be listed
    std::exception_ptr failure;       // anything else listing it raised
    std::vector<std::string> folder_messages;
    std::vector<std::string> trash;
    std::size_t left_out = 0;
    std::vector<Pending> subfolders;
    std::vector<File> files;
    std::size_t trailing_polls = 0;
};

// Lists one folder and looks at its entries; calls no callback, so that any thread may.
class FolderLister {
public:
    FolderLister(const ExtensionSet& wanted, const ScanOptions& options,
                 std::vector<Exclusion> exclusions)
        : m_wanted(wanted)
        , m_options(options)
        , m_exclusions(std::move(exclusions)) {}

    const std::vector<Exclusion>& exclusions() const { return m_exclusions; }

    // Gives up part-way once `stop` is set; what it gave then is of no use.
    Listing list(const Pending& folder, bool prune_subfolders,
                 const std::atomic<bool>& stop) const {
        Listing listing;
        try {
            fill(listing, folder, prune_subfolders, stop);
        } catch (...) {
            listing.failure = std::current_exception();
        }
        return listing;
    }

private:
    void fill(Listing& listing, const Pending& folder, bool prune_subfolders,
              const std::atomic<bool>& stop) const {
        std::vector<platform::Directory::Entry> entries;
        std::optional<platform::Directory> directory;
        try {
            directory.emplace(folder.path);
            platform::Directory::Entry entry;
            while (directory->next(entry)) {
                if (stop.load(std::memory_order_relaxed)) {
                    return;
                }
                entries.push_back(std::move(entry));
            }
        } catch (const IoError& error) {
            listing.error = error.what();
            return;
        }
        std::vector<platform::EntryKind> kinds;
        kinds.reserve(entries.size());
        for (const auto& entry : entries) {
            kinds.push_back(directory->entry_kind(entry));
        }
        if (m_options.recursive && !prune_subfolders) {
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (kinds[i] != platform::EntryKind::directory) {
                    continue;
                }
                const auto& entry = entries[i];
                // Matched by name before anything else: such a folder is not even listed.
                auto path = folder.path / entry.name;
                if (name_left_out(name_text(entry.name)) || excluded(path, *directory, entry)) {
                    ++listing.left_out;
                    continue;
                }
                visit_folder(std::move(path), join(folder.text, entry.name), entry.name, listing);
            }
        }
        std::size_t polls = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (kinds[i] == platform::EntryKind::directory) {
                continue;
            }
            if (stop.load(std::memory_order_relaxed)) {
                return;
            }
            ++polls;
            if (visit_file(folder.text, *directory, entries[i], polls, listing)) {
                polls = 0;
            }
        }
        listing.trailing_polls = polls;
    }

    void visit_folder(std::filesystem::path path, std::string text,
                      const std::filesystem::path::string_type& name, Listing& listing) const {
        // Its files' texts would carry U+FFFD and could name a sibling folder's files.
        if (!platform::name_round_trips(name)) {
            listing.folder_messages.push_back(text + ": the folder name cannot be represented");
            return;
        }
        // What the user threw away is no copy to keep: it would keep a live copy's group.
        if (m_trash.is_trash_folder(path)) {
            listing.trash.push_back(std::move(text));
            return;
        }
        listing.subfolders.push_back({std::move(path), std::move(text)});
    }

    bool name_left_out(std::string_view name) const {
        return !m_options.excluded_names.empty() && m_options.excluded_names.matches(name);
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

    // True when the file gives a record or a message.
    bool visit_file(const std::string& folder_text, const platform::Directory& directory,
                    const platform::Directory::Entry& entry, std::size_t polls,
                    Listing& listing) const {
        const std::string name = name_text(entry.name);
        std::string extension = file_extension(name);
        if (!m_options.every_file &&
            (extension.empty() || m_wanted.find(extension) == m_wanted.end())) {
            return false;
        }
        // Left out before it is looked at: nothing of it is reported either.
        if (name_left_out(name)) {
            return false;
        }
        std::string path_text = join(folder_text, entry.name);
        const auto tell = [&](std::string message) {
            listing.files.push_back({polls, nullptr, std::move(message)});
            return true;
        };
        // A name UTF-8 cannot carry would name another file once converted back.
        if (!platform::name_round_trips(entry.name)) {
            return tell(path_text + ": the file name cannot be represented");
        }
        platform::FileStat stat;
        try {
            stat = directory.stat_entry(entry);
        } catch (const IoError& error) {
            return tell(error.what());
        }
        if (stat.is_directory) {
            return false; // a link to a folder: never entered, never a file
        }
        if (!stat.is_regular) {
            // Hashing a FIFO or a device would block the whole scan.
            return tell(path_text + ": not a regular file");
        }
        listing.files.push_back(
            {polls,
             std::make_shared<FileRecord>(
                 std::move(path_text), folder_text, name, std::move(extension), stat.size,
                 stat.modified, stat.changed, FileIdentity{stat.device, stat.inode},
                 stat.online_only ? Presence::online_only : Presence::local),
             {}});
        return true;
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

    const ExtensionSet& m_wanted;
    const ScanOptions& m_options;
    const std::vector<Exclusion> m_exclusions;
    const TrashPlaces m_trash;
};

// The folders still to walk, and a pool of threads that lists the next ones in walk order
// ahead of the walk, at most `limit` of them at a time. A listed folder's subfolders are
// known at once, so the threads run ahead into them as well as into its siblings. Without
// threads (none asked for, or the system started none) each folder is listed as it is taken.
class Lookahead {
public:
    Lookahead(const FolderLister& lister, unsigned threads, std::size_t limit)
        : m_lister(lister)
        , m_limit(limit) {
        m_threads.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) {
            try {
                m_threads.emplace_back([this] { run(); });
            } catch (const std::system_error&) {
                // Out of threads or processes for this user: the ones started do the work.
                break;
            }
        }
    }

    ~Lookahead() {
        {
            std::lock_guard guard(m_lock);
            m_stop.store(true);
        }
        m_work.notify_all();
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }

    Lookahead(const Lookahead&) = delete;
    Lookahead& operator=(const Lookahead&) = delete;

    void start(Pending root, bool prune_subfolders) {
        std::lock_guard guard(m_lock);
        m_stack.push_back(std::make_shared<Node>(std::move(root), prune_subfolders));
    }

    bool empty() const {
        if (!m_taken.empty()) {
            return false;
        }
        std::lock_guard guard(m_lock);
        return m_stack.empty();
    }

    // The listing of the next folder in walk order; its subfolders come next.
    Listing take() {
        if (m_taken.empty()) {
            take_more();
        }
        Listing listing = std::move(m_taken.front());
        m_taken.pop_front();
        return listing;
    }

private:
    // Folders the walk takes under the lock at once when they are listed already, so that it
    // seldom contends with the threads for the lock.
    static constexpr std::size_t TAKEN_AT_ONCE = 32;

    void take_more() {
        std::vector<std::shared_ptr<Node>> gone; // freed outside the lock
        std::unique_lock guard(m_lock);
        gone.push_back(std::move(m_stack.back()));
        m_stack.pop_back();
        Node& first = *gone.back();
        if (first.state == State::waiting) {
            // No thread has come to it: listing it here is faster than waiting.
            first.state = State::listing;
            guard.unlock();
            Listing listing = m_lister.list(first.folder, first.prune_subfolders, m_never);
            std::vector<std::shared_ptr<Node>> subfolders = nodes_of(listing);
            guard.lock();
            push(subfolders);
            const bool wake = m_sleeping > 0 && !subfolders.empty();
            guard.unlock();
            if (wake) {
                m_work.notify_all();
            }
            m_taken.push_back(std::move(listing));
            return;
        }
        if (first.state == State::listing) {
            m_walk_waits = true;
            m_done.wait(guard, [&] { return first.state == State::done; });
            m_walk_waits = false;
        }
        const std::size_t ahead = m_ahead;
        for (;;) {
            Node& node = *gone.back();
            --m_ahead;
            push(node.subfolders);
            m_taken.push_back(std::move(node.listing));
            if (m_taken.size() == TAKEN_AT_ONCE || m_stack.empty() ||
                m_stack.back()->state != State::done) {
                break;
            }
            gone.push_back(std::move(m_stack.back()));
            m_stack.pop_back();
        }
        // Threads held back by the limit go on once half of it is taken, not one by one.
        const bool wake = m_sleeping > 0 && ahead > m_limit / 2 && m_ahead <= m_limit / 2;
        guard.unlock();
        if (wake) {
            m_work.notify_all();
        }
    }

    enum class State { waiting, listing, done };

    struct Node {
        Node(Pending pending, bool prune)
            : folder(std::move(pending))
            , prune_subfolders(prune) {}

        const Pending folder;
        const bool prune_subfolders;
        State state = State::waiting;
        // Waiting folders in what is known of its subtree, itself included.
        std::size_t waiting_below = 1;
        // The listed folder it is a subfolder of, until the walk takes that one.
        Node* parent = nullptr;
        Listing listing;
        std::vector<std::shared_ptr<Node>> subfolders; // once listed
    };

    // Under the lock.
    static void count_waiting(Node* node, std::size_t added, std::size_t removed) {
        for (; node != nullptr; node = node->parent) {
            node->waiting_below = node->waiting_below + added - removed;
        }
    }

    // What it raises goes with the listing, to be raised on the walk's thread.
    static std::vector<std::shared_ptr<Node>> nodes_of(Listing& listing) {
        std::vector<std::shared_ptr<Node>> nodes;
        try {
            nodes.reserve(listing.subfolders.size());
            for (Pending& folder : listing.subfolders) {
                nodes.push_back(std::make_shared<Node>(std::move(folder), false));
            }
        } catch (...) {
            listing.failure = std::current_exception();
            nodes.clear();
        }
        listing.subfolders.clear();
        return nodes;
    }

    // Onto the stack, the first on top; under the lock.
    void push(const std::vector<std::shared_ptr<Node>>& subfolders) {
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
            (*it)->parent = nullptr; // the one they had leaves now
            m_stack.push_back(*it);
        }
    }

    // The first folder in walk order that no one lists yet, or null; under the lock. Walk
    // order: the stack from its top, each listed folder followed by its own subfolders. The
    // counts of waiting folders lead past what is taken care of already.
    std::shared_ptr<Node> next_waiting() const {
        if (m_ahead >= m_limit) {
            return nullptr;
        }
        for (std::size_t i = m_stack.size(); i-- > 0;) {
            if (m_stack[i]->waiting_below == 0) {
                continue;
            }
            const std::shared_ptr<Node>* node = &m_stack[i];
            while ((*node)->state != State::waiting) {
                const auto& below = (*node)->subfolders;
                node = &*std::find_if(below.begin(), below.end(),
                                      [](const auto& folder) { return folder->waiting_below > 0; });
            }
            return *node;
        }
        return nullptr;
    }

    void run() {
        std::unique_lock guard(m_lock);
        for (;;) {
            std::shared_ptr<Node> node;
            while (!m_stop.load() && (node = next_waiting()) == nullptr) {
                ++m_sleeping;
                m_work.wait(guard);
                --m_sleeping;
            }
            if (m_stop.load()) {
                return;
            }
            node->state = State::listing;
            count_waiting(node.get(), 0, 1);
            ++m_ahead;
            guard.unlock();
            Listing listing = m_lister.list(node->folder, node->prune_subfolders, m_stop);
            std::vector<std::shared_ptr<Node>> subfolders = nodes_of(listing);
            guard.lock();
            for (const std::shared_ptr<Node>& folder : subfolders) {
                folder->parent = node.get();
            }
            node->listing = std::move(listing);
            node->subfolders = std::move(subfolders);
            node->state = State::done;
            count_waiting(node.get(), node->subfolders.size(), 0);
            if (m_walk_waits) {
                m_done.notify_one();
            }
            // More than one new folder to list: sleeping threads may take the others.
            if (m_ahead < m_limit && node->subfolders.size() > 1) {
                const std::size_t wake = std::min(m_sleeping, node->subfolders.size() - 1);
                for (std::size_t i = 0; i < wake; ++i) {
                    m_work.notify_one();
                }
            }
        }
    }

    const FolderLister& m_lister;
    const std::size_t m_limit;
    const std::atomic<bool> m_never{false};
    mutable std::mutex m_lock;
    std::condition_variable m_work; // a folder to list, or the stop
    std::condition_variable m_done; // the folder the walk waits for is listed
    // The folders to walk, the next on top (the back).
    std::vector<std::shared_ptr<Node>> m_stack;
    std::deque<Listing> m_taken; // the walk's own
    std::size_t m_ahead = 0;     // folders the threads list or listed, not yet taken
    std::size_t m_sleeping = 0;  // threads waiting for a folder to list
    bool m_walk_waits = false;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads; // last: they stop before the rest goes
};

// Folders listed ahead per listing thread: enough to keep the others busy while one lists
// a large folder (a thousand small ones may be listed meanwhile), few enough that what waits
// to be taken stays small beside the records themselves.
constexpr std::size_t LOOKAHEAD_PER_THREAD = 1024;

class Walk {
public:
    Walk(const ExtensionSet& wanted, const RecordSink& on_record, const ScanOptions& options,
         std::vector<Exclusion> exclusions, unsigned threads)
        : m_on_record(on_record)
        , m_options(options)
        , m_lister(wanted, options, std::move(exclusions))
        , m_threads(threads) {}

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
    // False when a cancel ended it.
    bool walk(const std::filesystem::path& root) {
        const bool prune_all_below_root = root_lies_in_exclusion(root);
        // One thread lists no faster than the walk itself.
        const unsigned threads = m_threads > 1 ? m_threads : 0;
        Lookahead folders(m_lister, threads, LOOKAHEAD_PER_THREAD * threads);
        folders.start({root, path_to_utf8(root)}, prune_all_below_root);
        bool at_root = true;
        while (!folders.empty()) {
            Listing listing = folders.take();
            if (listing.failure) {
                std::rethrow_exception(listing.failure);
            }
            if (listing.error) {
                // A root that cannot be listed leaves nothing to scan: that is no warning.
                if (at_root) {
                    throw IoError(*listing.error);
                }
                // The folder is left out entirely; the walk goes on with the next one.
                report(*listing.error);
                at_root = false;
                continue;
            }
            if (cancelled()) {
                return false;
            }
            for (const std::string& message : listing.folder_messages) {
                report(message);
            }
            for (std::string& text : listing.trash) {
                m_left_out_trash.push_back(std::move(text));
            }
            m_folders_left_out += listing.left_out;
            for (Listing::File& file : listing.files) {
                if (!polls_pass(file.polls)) {
                    return false;
                }
                if (file.record) {
                    m_on_record(std::move(file.record));
                } else {
                    report(file.message);
                }
            }
            if (!polls_pass(listing.trailing_polls)) {
                return false;
            }
            if (!m_options.recursive) {
                return true;
            }
            at_root = false;
        }
        return true;
    }

    // False when one of `count` polls tells of a cancel.
    bool polls_pass(std::size_t count) const {
        for (std::size_t i = 0; i < count; ++i) {
            if (cancelled()) {
                return false;
            }
        }
        return true;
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

    bool root_lies_in_exclusion(const std::filesystem::path& root) const {
        for (const Exclusion& exclusion : m_lister.exclusions()) {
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
        const std::vector<Exclusion>& exclusions = m_lister.exclusions();
        bool any = false;
        for (const Exclusion& exclusion : exclusions) {
            any = any || exclusion.identity.has_value();
        }
        if (!any) {
            return false;
        }
        try {
            const platform::FileStat stat = platform::stat_path(folder);
            for (const Exclusion& exclusion : exclusions) {
                if (exclusion.identity &&
                    *exclusion.identity == std::make_pair(stat.device, stat.inode)) {
                    return true;
                }
            }
        } catch (const IoError&) {
        }
        return false;
    }

    const RecordSink& m_on_record;
    const ScanOptions& m_options;
    const FolderLister m_lister;
    const unsigned m_threads;
    std::vector<std::string> m_left_out_trash;
    std::size_t m_folders_left_out = 0;
};

} // namespace

unsigned choose_listing_threads(unsigned allowed_cores, const StorageCounts& devices) {
    if (devices.rotational > 0) {
        return 1;
    }
    if (devices.solid_state > 0 && devices.unknown == 0) {
        return std::max(allowed_cores, 1u);
    }
    return std::clamp(allowed_cores, 1u, 8u);
}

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
    unsigned threads = 1;
    if (options.recursive) {
        threads = options.listing_threads;
        if (threads == 0) {
            StorageCounts devices;
            switch (platform::storage_kind(root)) {
            case platform::StorageKind::solid_state:
                devices.solid_state = 1;
                break;
            case platform::StorageKind::rotational:
                devices.rotational = 1;
                break;
            case platform::StorageKind::unknown:
                devices.unknown = 1;
                break;
            }
            threads = choose_listing_threads(platform::allowed_cores(), devices);
        }
    }
    Walk(wanted, on_record, options, std::move(exclusions), threads).run(root);
}

void scan_files(const std::filesystem::path& source_root, std::string_view extensions,
                const RecordSink& on_record, const ScanOptions& options) {
    // The root is checked before the extensions, whatever form they come in.
    scan_files(source_root, normalize_extensions(extensions), on_record, options);
}

} // namespace file_organizer_engine
