// file-organizer-cli: the window's duplicate pass from a command line. It stages and removes
// nothing and keeps no journal: the one file it writes is the digest cache it shares with
// the window.

#include "categories.h"
#include "clock.h"
#include "digest_cache.h"
#include "errors.h"
#include "hashing.h"
#include "json_writer.h"
#include "paths.h"
#include "platform/arguments.h"
#include "scan.h"
#include "text.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine = file_organizer_engine;

namespace {

// Prefix of the lines error_line writes and the first word of the --version output.
constexpr std::string_view PROGRAM = "file-organizer-cli";

// These codes are documented in HELP and have to change together with it. EXIT_SCAN_FAILED also
// covers output that cannot be written and the exceptions main catches last. 130 follows the shell
// convention of 128 plus the signal number, here 2 for SIGINT.
constexpr int EXIT_DONE = 0;
constexpr int EXIT_SCAN_FAILED = 1;
constexpr int EXIT_BAD_ARGUMENTS = 2;
constexpr int EXIT_INTERRUPTED = 130;

// Printed as it stands by --help. The thread limit, the file set names and the exit codes are
// repeated here by hand, so a change in the parsers or constants needs one here too.
constexpr std::string_view HELP =
    R"(Usage: file-organizer-cli duplicates ROOT [--extensions LIST | --file-set NAME] [--json]
                                          [--threads N] [--no-cache]
       file-organizer-cli --help | --version

Finds files of the same content in ROOT and all its subfolders, as the window's scan does
(trash folders and folders behind links are not entered), and prints each group of copies.

Options:
  --extensions LIST  only files with these extensions, a comma list ("jpg,.png, raw")
  --file-set NAME    only the files of a file set of the window: Images, Videos or
                     Documents; without either option every file is compared
  --json             one JSON object per group and line:
                     {"digest":"...","size":N,"files":["...","..."]}
  --threads N        read the files on N threads, 1 to 256 (0: as many as the storage suits)
  --no-cache         neither read nor update the digest cache
  --help             print this help and end
  --version          print the version and end

Without --json each group's paths are printed one per line, groups separated by an empty
line, in the order the pass found them. Warnings (files and folders that cannot be read, the
trash folders left out) go to the error output, one line each.

Nothing is moved, copied or deleted, and no journal or session folder is written. The only
file written is the digest cache the window keeps in its data folder, so that a rescan reads
only what changed (not with --no-cache).

Exit codes:
  0    done, with or without duplicates
  1    ROOT cannot be scanned (it does not exist, is no folder or cannot be listed)
  2    bad arguments
  130  interrupted (Ctrl+C)
)";

// Set by the SIGINT handler and polled by the walk and the pass: a lock-free atomic is all
// a handler may touch.
std::atomic<bool> interrupted{false};
// Stops the build on a platform where the atomic would need a lock, which a signal handler could
// deadlock on.
static_assert(std::atomic<bool>::is_always_lock_free);

// The first Ctrl+C just raises the flag, so the running work can stop at its next poll and
// find_duplicates can return EXIT_INTERRUPTED.
extern "C" void on_interrupt(int signal_number) {
    interrupted.store(true);
    // A second Ctrl+C ends the program at once.
    std::signal(signal_number, SIG_DFL);
}

// The result of fwrite is not looked at here. A failure stays recorded in the error state of
// stdout, which find_duplicates reads after the last group.
void write_out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// One line of the error output, whatever the message holds: a line break in a file name
// would otherwise split it.
void error_line(std::string_view message) {
    // The line is built whole and written with one call, so its prefix, text and line end go out
    // together. A message holding "a", a line feed and "b" comes out as a\nb with a visible
    // backslash.
    std::string line(PROGRAM);
    line += ": ";
    for (const char c : message) {
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else {
            line.push_back(c);
        }
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Thrown by run and the parsers for bad arguments. It does not derive from std::exception, so main
// needs a handler of its own for it, which adds the hint about --help and returns
// EXIT_BAD_ARGUMENTS.
struct UsageError {
    std::string message;
};

// The defaults stand for options that were not given: plain output, 0 threads for a number suited
// to the storage, and the cache in use.
struct Options {
    std::string root;
    std::optional<engine::ExtensionSet> extensions; // none: every file
    bool json = false;
    unsigned threads = 0;
    bool use_cache = true;
};

engine::ExtensionSet parse_extensions(std::string_view list) {
    engine::ExtensionSet extensions;
    std::size_t start = 0;
    // The bound is <= so that the part after the last comma is handled too. For "jpg,.png, raw" of
    // 13 characters the parts start at 0, 4 and 9. The last find gives npos, which min clamps to
    // 13, and start becomes 14, which ends the loop.
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        const std::string_view part = list.substr(start, end - start);
        // Parts are normalized one at a time so that the message below can quote the very part
        // that was refused. A part that normalizes to nothing, as between two commas, is skipped.
        const engine::ExtensionSet one =
            engine::normalize_extensions(std::vector{std::string(part)});
        if (!one.empty()) {
            // "*.jpg" or "tar.gz" would quietly match nothing.
            if (!engine::names_extension(*one.begin())) {
                throw UsageError{"'" + std::string(engine::trim_space(part)) +
                                 "' is not a file extension"};
            }
            extensions.insert(*one.begin());
        }
        start = end + 1;
    }
    // An empty set must not get through: it would count as a given filter, unlike nullopt, which
    // selects every file.
    if (extensions.empty()) {
        throw UsageError{"'--extensions' names no file extension"};
    }
    return extensions;
}

// Both names are lowered before the comparison, so "images" finds Images. The names in the error
// message are written out by hand and do not follow CATEGORY_EXTENSIONS.
engine::ExtensionSet parse_file_set(std::string_view name) {
    for (const engine::Category& category : engine::CATEGORY_EXTENSIONS) {
        if (engine::lower_text(category.name) == engine::lower_text(name)) {
            return category.extensions;
        }
    }
    throw UsageError{"unknown file set '" + std::string(name) + "' (Images, Videos or Documents)"};
}

unsigned parse_threads(std::string_view text) {
    unsigned value = 0;
    // At most three characters keeps a valid value at 999 or less, so it cannot overflow before
    // the range check. "300" passes here and fails on 256, while "+5" fails on its first
    // character. For a bad character the unsigned sum may wrap, but the result is then discarded.
    bool valid = !text.empty() && text.size() <= 3;
    for (const char c : text) {
        valid = valid && c >= '0' && c <= '9';
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (!valid || value > 256) {
        throw UsageError{"'--threads' takes a number from 1 to 256 (or 0), not '" +
                         std::string(text) + "'"};
    }
    return value;
}

// The arguments after "duplicates".
Options parse_duplicates(const std::vector<std::string>& arguments) {
    Options options;
    bool have_root = false;
    bool have_threads = false;
    std::string file_set_option; // the one of --extensions and --file-set given
    bool options_ended = false;
    // Index 0 holds the command itself. The index is also advanced inside the value lambda when an
    // option takes the next argument.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" and an empty argument count as ROOT candidates. The empty test has to come
        // before front(), which needs at least one character.
        if (options_ended || argument.empty() || argument.front() != '-' || argument == "-") {
            if (have_root) {
                throw UsageError{"unexpected argument '" + argument + "'"};
            }
            if (argument.empty()) {
                throw UsageError{"ROOT is empty"};
            }
            options.root = argument;
            have_root = true;
            continue;
        }
        // After this, a folder whose name begins with a dash can be given as ROOT.
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        // "--name=value" or "--name value".
        const std::size_t equals = argument.find('=');
        // Without an equals sign substr gets npos and returns the whole argument. "--threads=4"
        // splits into "--threads" and "4", while "--threads=" gives an empty value, which is not
        // the same as a missing one.
        const std::string name = argument.substr(0, equals);
        std::optional<std::string> inline_value;
        if (equals != std::string::npos) {
            inline_value = argument.substr(equals + 1);
        }
        // Call this at most once per option, since without an inline value it consumes the
        // following argument, even one that begins with a dash.
        const auto value = [&]() -> std::string {
            if (inline_value) {
                return *inline_value;
            }
            if (i + 1 >= arguments.size()) {
                throw UsageError{"'" + name + "' needs a value"};
            }
            return arguments[++i];
        };
        const auto flag = [&] {
            if (inline_value) {
                throw UsageError{"'" + name + "' takes no value"};
            }
        };
        if (name == "--extensions" || name == "--file-set") {
            // A non-empty file_set_option doubles as the mark that one of the two was seen. The
            // test comes before value(), so a repeat or conflict is reported ahead of a fault in
            // the second list.
            if (!file_set_option.empty()) {
                throw UsageError{file_set_option == name
                                     ? "'" + name + "' is given twice"
                                     : "'--extensions' and '--file-set' cannot be used together"};
            }
            file_set_option = name;
            const std::string text = value();
            options.extensions =
                name == "--extensions" ? parse_extensions(text) : parse_file_set(text);
        } else if (name == "--threads") {
            // A separate flag is needed because 0 is both the default and a value the user may
            // give.
            if (have_threads) {
                throw UsageError{"'--threads' is given twice"};
            }
            options.threads = parse_threads(value());
            have_threads = true;
        } else if (name == "--json") {
            flag();
            options.json = true;
        } else if (name == "--no-cache") {
            flag();
            options.use_cache = false;
        } else {
            throw UsageError{"unknown option '" + name + "'"};
        }
    }
    // Checked after the loop because ROOT may stand before, between or after the options.
    if (!have_root) {
        throw UsageError{"'duplicates' needs a ROOT folder"};
    }
    return options;
}

// Builds one group at a time in a reused buffer and writes it with one call. Groups must not be
// empty, as the size is read from the first member; copies of the same content share it.
void print_groups(const engine::DuplicateGroups& groups, bool json) {
    std::string text;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& [digest, members] = groups[g];
        text.clear();
        if (json) {
            text += "{\"digest\":";
            engine::append_json_string(text, digest);
            text += ",\"size\":";
            engine::append_json_number(text, static_cast<std::uint64_t>(members.front()->size()));
            text += ",\"files\":[";
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i > 0) {
                    text.push_back(',');
                }
                engine::append_json_string(text, members[i]->path());
            }
            text += "]}\n";
        } else {
            // The empty line goes before every group but the first, so the output neither starts
            // nor ends with one.
            if (g > 0) {
                text.push_back('\n');
            }
            // The name's own bytes, as other tools that list files write them.
            for (const engine::RecordPtr& member : members) {
                text += member->path();
                text.push_back('\n');
            }
        }
        write_out(text);
    }
}

// The cache as the window's scan uses it: a cache that cannot be placed or saved costs only
// its entries, and is worth no word.
std::optional<std::filesystem::path> cache_path(bool use_cache) {
    // nullopt switches off loading, lookup and saving together in find_duplicates.
    if (!use_cache) {
        return std::nullopt;
    }
    try {
        return engine::digest_cache_path();
    } catch (const engine::IoError&) {
        return std::nullopt;
    }
}

// Runs scan, comparison, cache update and printing in that order. Groups are printed after the
// whole pass, so an interrupted run leaves no partial list on the standard output.
int find_duplicates(const Options& options) {
    const engine::CancelPredicate cancelled = [] { return interrupted.load(); };
    const engine::WarningCallback warn = [](const std::string& message) { error_line(message); };

    engine::RecordList records;
    engine::ScanOptions scan_options;
    // Without a filter this flag selects the files, and the empty set passed to scan_files below
    // is just a placeholder.
    scan_options.every_file = !options.extensions;
    scan_options.cancelled = cancelled;
    scan_options.on_error = warn;
    try {
        engine::scan_files(
            engine::utf8_to_path(options.root), options.extensions.value_or(engine::ExtensionSet{}),
            [&records](engine::RecordPtr record) { records.push_back(std::move(record)); },
            scan_options);
    } catch (const engine::InvalidInputError& failure) {
        error_line(failure.what());
        return EXIT_SCAN_FAILED;
    } catch (const engine::IoError& failure) {
        error_line(failure.what());
        return EXIT_SCAN_FAILED;
    }
    // Tested before the comparison, so that an interrupt during the walk does not lead to a pass
    // over an incomplete record list.
    if (cancelled()) {
        return EXIT_INTERRUPTED;
    }

    const std::optional<std::filesystem::path> path = cache_path(options.use_cache);
    engine::DigestCache cache = path ? engine::DigestCache::load(*path) : engine::DigestCache();
    engine::KnownDigest known;
    if (path) {
        // The lambda holds the cache by reference, so cache has to outlive the pass that calls it.
        known = [&cache](const engine::FileRecord& record) { return cache.find(record); };
    }
    // Taken before the pass reads files, because add_pass is given the start of the pass and not
    // its end.
    const engine::TimePoint pass_started = engine::current_time();
    engine::DuplicateGroups groups;
    try {
        groups = engine::identify_duplicates(records, cancelled, {}, warn, options.threads, known,
                                             path ? &cache : nullptr);
    } catch (const engine::InterruptedError&) {
        return EXIT_INTERRUPTED;
    }
    if (path) {
        // A failure to update or save the cache is swallowed here, so the groups already found are
        // still printed and the exit code is unaffected.
        try {
            if (cache.add_pass(records, pass_started)) {
                cache.save(*path);
            }
        } catch (const std::exception&) {
        }
    }
    print_groups(groups, options.json);
    // fflush pushes out what is still buffered and reports a failure of that last write; ferror
    // catches one from an earlier write_out. Without both, a full disk could end in EXIT_DONE with
    // a truncated list.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        error_line("the output cannot be written");
        return EXIT_SCAN_FAILED;
    }
    return EXIT_DONE;
}

// Expects the arguments without the program name, so the first one is the command.
int run(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        throw UsageError{"no command given"};
    }
    const std::string& command = arguments.front();
    if (command == "--help" || command == "-h" || command == "--version") {
        if (arguments.size() > 1) {
            throw UsageError{"'" + command + "' takes no other argument"};
        }
        if (command == "--version") {
            // FO_VERSION_TEXT must be a string literal, since it is joined to its neighbours at
            // compile time.
            write_out(std::string(PROGRAM) + " " FO_VERSION_TEXT "\n");
        } else {
            write_out(HELP);
        }
        return EXIT_DONE;
    }
    if (command != "duplicates") {
        throw UsageError{(command.starts_with('-') ? "unknown option '" : "unknown command '") +
                         command + "'"};
    }
    // Parsing comes before the handler is installed, so Ctrl+C has its previous effect until there
    // is work that polls the flag.
    const Options options = parse_duplicates(arguments);
    std::signal(SIGINT, on_interrupt);
    return find_duplicates(options);
}

} // namespace

// Turns what run throws into a message and an exit code. IoError and InvalidInputError from the
// scan do not get this far, as find_duplicates handles them itself.
int main(int argc, char** argv) {
    try {
        return run(file_organizer_cli::utf8_arguments(argc, argv));
    } catch (const UsageError& usage) {
        error_line(usage.message);
        std::fputs("Try 'file-organizer-cli --help'.\n", stderr);
        return EXIT_BAD_ARGUMENTS;
    } catch (const std::exception& failure) {
        error_line(failure.what());
        return EXIT_SCAN_FAILED;
    }
}
