// Times run_plan over a generated tree of small files: duplicate pairs (one member kept,
// the other deleted or, for every second pair, recycled), files collected into a
// destination and files recycled, staged and snapshotted as the window does it.
//
//   bench_plan SCRATCH [--runs N] [--pairs N] [--collect N] [--recycle N] [--seed N]
//              [--pair-bytes N]
//
// --pair-bytes gives every duplicate pair that size (photo-sized files show what a
// deletion's second reading of the candidate and its keeper costs); default 1-8 KB.
//
// Every run gets a fresh tree in SCRATCH/src (the last run's outcome is gone by then).
// The session folder, the Trash and the home folder are pointed into SCRATCH, so that
// nothing of the user's is touched. Phases are timed from the run's progress messages;
// for context, as many fsync'ed one-line appends as the run journalled are timed too.

#include "action_ledger.h"
#include "bench_support.h"
#include "formatting.h"
#include "hashing.h"
#include "plan_execution.h"
#include "scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace engine = file_organizer_engine;
using Clock = std::chrono::steady_clock;

// The defaults here are also the fallback values that parse hands to each lookup, so changing one
// here changes what a run without that switch does.
struct Options {
    fs::path scratch;
    int runs = 3;
    int pairs = 2000;
    int collect = 2000;
    int recycle = 2000;
    std::uint64_t seed = 11;
    std::size_t pair_bytes = 0; // 0: random small sizes
};

// Turns the command line into Options. The scratch path is made absolute because main derives HOME
// and XDG_DATA_HOME from it, and those must hold absolute paths.
Options parse(int argc, char** argv) {
    const bench::Arguments arguments(
        argc, argv,
        bench::Syntax("usage: bench_plan SCRATCH [--runs N] [--pairs N] [--collect N] "
                      "[--recycle N] [--seed N] [--pair-bytes N]")
            .positionals(1)
            .options({"--runs", "--pairs", "--collect", "--recycle", "--seed", "--pair-bytes"}));
    Options options;
    options.scratch = fs::absolute(arguments.positional(0));
    // At least one run is forced, so --runs 0 behaves as --runs 1. best and median read elements
    // of a per-run column and need it to be non-empty.
    options.runs = std::max(1, arguments.integer("--runs", options.runs));
    options.pairs = arguments.integer("--pairs", options.pairs, 0);
    options.collect = arguments.integer("--collect", options.collect, 0);
    options.recycle = arguments.integer("--recycle", options.recycle, 0);
    options.pair_bytes = arguments.size("--pair-bytes", options.pair_bytes);
    options.seed = arguments.uint64("--seed", options.seed);
    // The time per collected file comes from the spacing of their messages.
    if (options.collect == 1) {
        // A single "Collecting" message gives no interval to measure: phase_figures would leave
        // the collect figure at 0 and the time would slip into the following phase.
        throw arguments.error("--collect must be 0 or at least 2");
    }
    return options;
}

std::string count_text(std::int64_t count) {
    return engine::format_count(count);
}

// What the generated tree stages.
struct Staging {
    // Invariant: pairs equals pair_deletes plus pair_recycles. With the defaults that is 2000 =
    // 1000 + 1000, which makes recycled() 3000 and files() 8000.
    std::int64_t pairs = 0;
    std::int64_t pair_deletes = 0;
    std::int64_t pair_recycles = 0;
    std::int64_t collects = 0;
    std::int64_t recycles = 0;
    // Both kinds of recycled file end up in the same Trash and under the same outcome count, so
    // the checks and the per-file figures use this sum.
    std::int64_t recycled() const { return pair_recycles + recycles; }
    // A pair counts twice because its keeper is on disk and gets scanned too, although no step is
    // run on it.
    std::int64_t files() const { return 2 * pairs + collects + recycles; }
};

// Works out the expected numbers from the options alone, so that the scan and the run can be
// checked against something they did not produce.
Staging staging_of(const Options& options) {
    Staging staging;
    staging.pairs = options.pairs;
    // Integer division gives the odd pair to the deletions: 5 pairs make 2 recycled and 3 deleted.
    // scan_and_stage alternates starting with a deletion and must keep to the same split.
    staging.pair_recycles = options.pairs / 2;
    staging.pair_deletes = options.pairs - staging.pair_recycles;
    staging.collects = options.collect;
    staging.recycles = options.recycle;
    return staging;
}

void write_file(const fs::path& path, const std::vector<char>& content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open leaves the stream in a failed state and the write then does nothing, so this
    // one test covers both the open and the write.
    if (!out) {
        throw std::runtime_error("cannot write " + path.native());
    }
}

// Unique random content of 1-8 KB; sizes repeat, so unique files are hashed as well.
std::vector<char> random_content(bench::Random& random, std::size_t size = 0) {
    // Size 0 means "draw one", which is how the default of pair_bytes reaches this function. The
    // size is drawn before the content, from the same generator, so both follow from the seed.
    std::vector<char> content(size > 0 ? size
                                       : static_cast<std::size_t>(random.between(1000, 8000)));
    for (char& c : content) {
        c = static_cast<char>(random.next() >> 56);
    }
    return content;
}

// Pairs in album_K/dup_I.jpg and backup_K/dup_I.jpg, collects in album_K/new_I.jpg,
// recycles in old_K/old_I.jpg. Returns the bytes written.
std::uint64_t make_tree(const fs::path& root, const Options& options) {
    // Files are spread over the folders by index modulo this number: pair 45 becomes
    // album_5/dup_45.jpg and backup_5/dup_45.jpg.
    constexpr int FOLDERS = 20;
    // The generator is seeded anew on every call, so each run of the benchmark works on the same
    // names, sizes and contents and the runs can be compared.
    bench::Random random(options.seed);
    std::uint64_t bytes = 0;
    // The folders have to exist before the first file is written, because write_file does not
    // create parents.
    for (int k = 0; k < FOLDERS; ++k) {
        for (const char* prefix : {"album_", "backup_", "old_"}) {
            fs::create_directories(root / (prefix + std::to_string(k)));
        }
    }
    const auto file = [&](const char* folder, int i, const char* stem) {
        return root / (folder + std::to_string(i % FOLDERS)) / (stem + std::to_string(i) + ".jpg");
    };
    for (int i = 0; i < options.pairs; ++i) {
        // Drawn once and written twice: this is what makes the two files duplicates. Very small
        // --pair-bytes values can make separate pairs equal as well; one byte has 256 values, so
        // 300 pairs must collide, and the group count in scan_and_stage then no longer matches.
        const std::vector<char> content = random_content(random, options.pair_bytes);
        write_file(file("album_", i, "dup_"), content);
        write_file(file("backup_", i, "dup_"), content);
        bytes += 2 * content.size();
    }
    for (int i = 0; i < options.collect; ++i) {
        const std::vector<char> content = random_content(random);
        // Collected files share the album folders with the keepers, so the folder does not tell
        // them apart. scan_and_stage goes by the "new_" at the start of the name.
        write_file(file("album_", i, "new_"), content);
        bytes += content.size();
    }
    for (int i = 0; i < options.recycle; ++i) {
        const std::vector<char> content = random_content(random);
        write_file(file("old_", i, "old_"), content);
        bytes += content.size();
    }
    return bytes;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr cuts the length to what is there, so a text shorter than the prefix compares unequal
    // instead of reading past its end: "new" does not start with "new_".
    return text.substr(0, prefix.size()) == prefix;
}

// Scans and groups as the window does, then stages every record. Fails when the groups
// are not exactly the generated pairs.
engine::RecordList scan_and_stage(const fs::path& source, const Staging& staging) {
    engine::RecordList records;
    engine::scan_files(source, bench::wanted_extension_set(),
                       [&](engine::RecordPtr record) { records.push_back(std::move(record)); });
    // Checked before grouping, so that a file the scan missed or a stray one is reported as such
    // and not as a puzzling group count.
    if (static_cast<std::int64_t>(records.size()) != staging.files()) {
        throw std::runtime_error("the scan found " + std::to_string(records.size()) +
                                 " files, not " + std::to_string(staging.files()));
    }
    const engine::DuplicateGroups groups = engine::identify_duplicates(records);
    if (static_cast<std::int64_t>(groups.size()) != staging.pairs) {
        throw std::runtime_error("found " + std::to_string(groups.size()) +
                                 " duplicate groups, not " + std::to_string(staging.pairs));
    }
    // Counts groups in the map's own iteration order, which decides which pairs are deleted and
    // which recycled. The totals do not depend on that order.
    std::int64_t group_index = 0;
    for (const auto& [digest, members] : groups) {
        // The right number of groups can still hide a wrong make-up, such as one group of three
        // beside a pair that lost a member, so the size of each is checked too.
        if (members.size() != 2) {
            throw std::runtime_error("a duplicate group of " + std::to_string(members.size()) +
                                     " files");
        }
        // Takes the last path component: "/tmp/s/src/album_3" gives "album_3". Without any slash
        // rfind returns npos, npos + 1 wraps to 0 and the whole text is used.
        const std::string_view folder = members[0]->folder();
        const bool first_is_album = starts_with(folder.substr(folder.rfind('/') + 1), "album_");
        // The album copy is kept whichever order the members come in, so the choice does not hang
        // on the scan order.
        const engine::RecordPtr& keeper = first_is_album ? members[0] : members[1];
        const engine::RecordPtr& other = first_is_album ? members[1] : members[0];
        keeper->set_action(engine::Action::keep);
        // Even indexes are deleted and odd ones recycled. For 5 groups, 0, 2 and 4 are deleted and
        // 1 and 3 recycled, the 3 and 2 that staging_of expects.
        other->set_action(group_index % 2 == 0 ? engine::Action::delete_ : engine::Action::recycle);
        ++group_index;
    }
    for (const engine::RecordPtr& record : records) {
        // Members of a group got their action in the loop above; going on with them would end in
        // the error below, since their names start with "dup_".
        if (!record->duplicate_group().empty()) {
            continue;
        }
        if (starts_with(record->name(), "new_")) {
            record->set_action(engine::Action::collect);
        } else if (starts_with(record->name(), "old_")) {
            record->set_action(engine::Action::recycle);
        } else {
            // Reached by a "dup_" file that was not grouped. Going on would leave it without a
            // staged action, so the run stops here.
            throw std::runtime_error("a pair member outside any group: " + record->path());
        }
    }
    return records;
}

// One progress message with the moment it arrived. phase_figures works from these alone, so its
// results depend on the wording of the engine's messages.
struct Message {
    Clock::time_point at;
    std::string text;
};

// One run's figures in seconds. The collect phase is extrapolated from the spacing of its
// messages (nothing is reported after the last collection); each removal phase runs from
// the end of the one before, so its checks and "started" lines count with it.
struct Figures {
    // Measured directly around run_plan. The phases need not add up to it: when there is a collect
    // phase, the time from the start to the first "Collecting" message belongs to none of them.
    double total = 0;
    double collect = 0;
    double recycle_checks = 0;
    double recycle_batch = 0;
    double delete_checks = 0;
    double delete_batch = 0;
    double tail = 0;
    // Measured after the run by time_fsync_appends and not a part of total.
    double fsync_appends = 0;
    double recycle() const { return recycle_checks + recycle_batch; }
    double removal() const { return delete_checks + delete_batch; }
};

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Finds where each phase begins in one pass over the messages, then moves a mark from phase to
// phase and books the time between. A phase without its opening message keeps its zeros, and its
// time goes to the next one found.
Figures phase_figures(Clock::time_point start, Clock::time_point end,
                      const std::vector<Message>& messages) {
    std::vector<Clock::time_point> collecting;
    // Indexes rather than times, because the end of the recycle batch is found as the message just
    // before the deletions begin.
    std::optional<std::size_t> sending;
    std::optional<std::size_t> deleting;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string& text = messages[i].text;
        // Phases are recognised only in the order collect, recycle, delete, and by their first
        // opening message. Once a later phase has begun, a text that happens to look like an
        // earlier one is ignored.
        if (!sending && !deleting && starts_with(text, "Collecting ")) {
            collecting.push_back(messages[i].at);
        } else if (!sending && !deleting && starts_with(text, "Sending ") &&
                   text.ends_with(" files to Recycle Bin")) {
            sending = i;
        } else if (!deleting && starts_with(text, "Permanently deleting ")) {
            deleting = i;
        }
    }
    Figures figures;
    figures.total = seconds(start, end);
    Clock::time_point mark = start;
    if (collecting.size() >= 2) {
        // N messages enclose N - 1 intervals. Messages at 0.0, 0.1 and 0.2 s give 0.1 s each and,
        // times three, a collect phase of 0.3 s that includes the last file.
        const double each = seconds(collecting.front(), collecting.back()) /
                            static_cast<double>(collecting.size() - 1);
        figures.collect = each * static_cast<double>(collecting.size());
        // The estimated end of the collect phase, from which the following phase is counted. The
        // cast is needed because the clock's time points do not take a duration in floating-point
        // seconds.
        mark = collecting.front() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(figures.collect));
    }
    if (sending) {
        // The last message of the batch is the name of the last file handled.
        const std::size_t last = (deleting ? *deleting : messages.size()) - 1;
        // In the pass above "sending" can be set only before "deleting", so last is never smaller
        // than *sending and the batch time cannot be negative.
        figures.recycle_checks = seconds(mark, messages[*sending].at);
        figures.recycle_batch = seconds(messages[*sending].at, messages[last].at);
        mark = messages[last].at;
    }
    if (deleting) {
        figures.delete_checks = seconds(mark, messages[*deleting].at);
        figures.delete_batch = seconds(messages[*deleting].at, messages.back().at);
        mark = messages.back().at;
    }
    // What is left after the last phase found. With an empty plan the mark is still at the start
    // and the whole run lands here.
    figures.tail = seconds(mark, end);
    return figures;
}

// The ledger's own pattern for a durable line: open for appending, write, fsync, close.
double time_fsync_appends(const fs::path& path, std::int64_t lines, std::size_t line_length) {
    // The newline is part of the length: 180 gives 179 characters and '\n'. The lower bound of 2
    // keeps an empty journal's length of 0 from wrapping round in the unsigned subtraction.
    std::string line(std::max<std::size_t>(line_length, 2) - 1, 'x');
    line += '\n';
    // Starts from an empty file, so that a leftover probe does not add to the size being appended
    // to. Removing a file that is not there is no error.
    fs::remove(path);
    const double taken = bench::time_once([&] {
        for (std::int64_t i = 0; i < lines; ++i) {
            // Opening and closing inside the loop is deliberate: their cost belongs to every line,
            // as the fsync does. Moving them out would measure a cheaper pattern.
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 ||
                ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
                ::fsync(fd) != 0) {
                throw std::runtime_error("cannot append to " + path.native());
            }
            ::close(fd);
        }
    });
    fs::remove(path);
    return taken;
}

std::int64_t files_under(const fs::path& root) {
    std::int64_t count = 0;
    // A missing folder counts as empty, where the iterator would throw. The Trash has no files
    // folder yet when nothing was recycled.
    if (fs::exists(root)) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
            count += entry.is_regular_file() ? 1 : 0;
        }
    }
    return count;
}

// Throws to main, which prints the message and returns 1. The report comes after the last run, so
// a wrong outcome in any run means no figures at all.
void expect(bool condition, const std::string& what) {
    if (!condition) {
        throw std::runtime_error("outcome check failed: " + what);
    }
}

void expect_count(const engine::OutcomeCounts& counts, std::string_view key, std::int64_t wanted) {
    const std::int64_t got = engine::outcome_count(counts, key);
    expect(got == wanted,
           std::string(key) + " " + std::to_string(got) + ", staged " + std::to_string(wanted));
}

// Every staged step did what was staged, on disk as in the counts: every removal was
// allowed (each keeper still there), every copy verified, nothing blocked or failed.
void check_outcome(const engine::PlanOutcome& outcome, const engine::PlanSnapshot& plan,
                   const Staging& staging, const fs::path& destination, const fs::path& trash,
                   std::int64_t journal_lines) {
    expect(!outcome.cancelled, "the run reports a cancel");
    expect_count(outcome.counts, engine::STATUS_VERIFIED, staging.collects);
    expect_count(outcome.counts, "recycled", staging.recycled());
    expect_count(outcome.counts, "deleted", staging.pair_deletes);
    // The counts above cover the expected keys; this loop catches whatever else the run reported,
    // such as a blocked or failed step.
    for (const auto& [key, value] : outcome.counts) {
        expect(key == engine::STATUS_VERIFIED || key == "recycled" || key == "deleted",
               "unexpected outcome " + key + " " + std::to_string(value));
    }
    // Keepers take no step. The defaults give 2000 + 3000 + 1000 = 6000 steps and, at two journal
    // lines for each, 12000 lines.
    const std::int64_t steps = staging.collects + staging.recycled() + staging.pair_deletes;
    expect(journal_lines == 2 * steps, "journal lines " + std::to_string(journal_lines) +
                                           ", expected " + std::to_string(2 * steps));
    // The session folder inside the destination is subtracted, leaving the collected copies.
    expect(files_under(destination) - files_under(destination / ".organizer_sessions") ==
               staging.collects,
           "files in the destination");
    // By the freedesktop.org layout the Trash keeps the items themselves in "files" and their
    // metadata in "info", so counting the whole Trash would give too many.
    expect(files_under(trash / "files") == staging.recycled(), "files in the Trash");
    for (const engine::StagedEntry& entry : plan) {
        const bool present = fs::exists(entry.record->file_path());
        // Collecting is a copy: the source of a collected file must still be there, just like a
        // keeper. Only deleted and recycled entries have to be gone.
        const bool removed =
            entry.action == engine::Action::delete_ || entry.action == engine::Action::recycle;
        expect(present != removed, entry.record->path() + (present ? " still there" : " gone"));
    }
}

// Takes its values by copy because it sorts them, and needs at least one. An even count gives the
// mean of the middle two: 1, 2, 3 and 10 give 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double best(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

// Pulls one figure out of every run, in run order. Each row of the report takes its best and
// median from its own column, so the "best" values of different rows may come from different runs
// and need not add up.
template <typename Pick>
std::vector<double> column(const std::vector<Figures>& runs, Pick pick) {
    std::vector<double> values;
    for (const Figures& figures : runs) {
        values.push_back(pick(figures));
    }
    return values;
}

template <typename Pick>
void report_seconds(const char* name, const std::vector<Figures>& runs, Pick pick) {
    const std::vector<double> values = column(runs, pick);
    std::printf("  %-44s %8.3f s %8.3f s\n", name, best(values), median(values));
}

// Milliseconds per file: the phase over the files it handled.
template <typename Pick>
void report_per_file(const char* name, const std::vector<Figures>& runs, std::int64_t files,
                     Pick pick) {
    // Prints dashes for a kind of file the plan does not contain, which also avoids the division
    // by zero below.
    if (files == 0) {
        std::printf("  %-44s %10s %10s\n", name, "-", "-");
        return;
    }
    const std::vector<double> values = column(runs, pick);
    // Seconds for the phase to milliseconds per file: 1.2 s over 3000 files is 1.2 * 1000 / 3000 =
    // 0.4 ms.
    const double scale = 1000.0 / static_cast<double>(files);
    std::printf("  %-44s %7.3f ms %7.3f ms\n", name, best(values) * scale, median(values) * scale);
}

// The folder is created first, so the variable never names a path that does not exist. The final 1
// makes setenv replace a value inherited from the shell; without it the user's own folders would
// stay in use.
void set_environment(const char* name, const fs::path& value) {
    fs::create_directories(value);
    if (::setenv(name, value.c_str(), 1) != 0) {
        throw std::runtime_error(std::string("cannot set ") + name);
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parse(argc, argv);
        const fs::path source = options.scratch / "src";
        const fs::path destination = options.scratch / "dest";
        const fs::path app_data = options.scratch / "appdata";
        const fs::path data_home = options.scratch / "data";
        const fs::path home = options.scratch / "home";
        const fs::path trash = data_home / "Trash";
        const fs::path probe = options.scratch / "fsync-probe.jsonl";
        // These folders are removed with all their contents between runs or at the end, so the
        // program refuses to start if any of them exists already. Other things in the scratch
        // folder are left alone and do not stop it.
        for (const fs::path& path : {source, destination, app_data, data_home, home}) {
            if (fs::exists(path)) {
                throw std::runtime_error("scratch folder is not empty: " +
                                         options.scratch.native());
            }
        }
        // Before any engine call: sessions, Trash and home all inside the scratch folder.
        set_environment("LOCALAPPDATA", app_data);
        // The Trash is looked for in "Trash" below this folder, which is why trash is derived from
        // data_home above.
        set_environment("XDG_DATA_HOME", data_home);
        set_environment("HOME", home);

        const Staging staging = staging_of(options);
        std::vector<Figures> runs;
        // These outlive the loop because the report reads them, and they hold the last run's
        // values. That is enough for the tree and the line count, since every run has the same
        // tree and check_outcome demands the same number of lines.
        std::uint64_t tree_bytes = 0;
        std::vector<std::pair<std::string, std::int64_t>> journal_counts;
        std::int64_t journal_lines = 0;
        std::size_t line_length = 0;
        for (int run = 0; run < options.runs; ++run) {
            // Clears what the previous run left; on the first run there is little to remove, and
            // remove_all accepts missing paths. A Trash still holding old files would fail the
            // count in check_outcome.
            fs::remove_all(source);
            fs::remove_all(destination);
            fs::remove_all(trash);
            fs::remove_all(app_data);
            // set_environment created this folder once, before the loop, and the removal above
            // took it away again.
            fs::create_directories(app_data);
            tree_bytes = make_tree(source, options);
            // Scanning, hashing and staging happen before the clock starts, so the figures cover
            // the execution of the plan alone.
            const engine::RecordList records = scan_and_stage(source, staging);
            const engine::PlanSnapshot plan = engine::snapshot_plan(records);
            // A new ledger for each run keeps the journal counts to that run, as the comparison
            // with the staged steps requires.
            engine::ActionLedger ledger(source, "Images", bench::wanted_extension_set());
            engine::PlanSettings settings;
            settings.source_root = source;
            settings.destination_root = destination;
            std::vector<Message> messages;
            // Reserved up front so that storing messages does not reallocate in the middle of a
            // timed phase. More messages than this would still be stored, at the cost of that
            // reallocation.
            messages.reserve(static_cast<std::size_t>(2 * staging.files() + 8));
            const engine::PlanProgress progress = [&](std::int64_t, std::int64_t,
                                                      const std::string& message) {
                // Braced initialisers are evaluated from left to right, so the time is taken
                // before the text is copied.
                messages.push_back({Clock::now(), message});
            };
            // The generated tree goes to the device first, not during the run's fsyncs.
            ::sync();

            const Clock::time_point start = Clock::now();
            const engine::PlanOutcome outcome =
                engine::run_plan(plan, settings, ledger, {}, progress);
            const Clock::time_point end = Clock::now();

            journal_counts = ledger.counts();
            journal_lines = 0;
            for (const auto& [event, lines] : journal_counts) {
                journal_lines += lines;
            }
            check_outcome(outcome, plan, staging, destination, trash, journal_lines);
            // Average length including the newline, rounded down: 2200 bytes in 12 lines give 183.
            // An empty plan has no lines to divide by.
            line_length =
                journal_lines == 0
                    ? 0
                    : static_cast<std::size_t>(fs::file_size(ledger.journal_path()) /
                                               static_cast<std::uintmax_t>(journal_lines));
            Figures figures = phase_figures(start, end, messages);
            // Probed right after the run, with that run's own number and length of lines, so that
            // both are measured under similar conditions on the same device.
            figures.fsync_appends = time_fsync_appends(probe, journal_lines, line_length);
            runs.push_back(figures);
        }

        std::printf("Tree: %s files, %.1f MB (10^6 bytes) of 1-8 KB files; a fresh one per run\n",
                    count_text(staging.files()).c_str(), static_cast<double>(tree_bytes) / 1e6);
        std::printf("Plan: %s duplicate pairs (one kept; the other deleted: %s, recycled: %s), "
                    "%s collected, %s recycled\n",
                    count_text(staging.pairs).c_str(), count_text(staging.pair_deletes).c_str(),
                    count_text(staging.pair_recycles).c_str(), count_text(staging.collects).c_str(),
                    count_text(staging.recycles).c_str());
        std::printf("%d runs, each over a fresh tree:\n  %-44s %10s %10s\n", options.runs, "",
                    "best", "median");
        report_seconds("run_plan, whole plan", runs, [](const Figures& f) { return f.total; });
        // The totals in run order show a drift, such as a slow first run, that best and median
        // hide.
        std::string totals;
        for (const Figures& figures : runs) {
            char text[32];
            std::snprintf(text, sizeof text, "%s%.2f", totals.empty() ? "" : " ", figures.total);
            totals += text;
        }
        std::printf("  %-44s (runs in order: %s s)\n", "", totals.c_str());
        report_seconds("collect phase", runs, [](const Figures& f) { return f.collect; });
        report_seconds("recycle phase: checks + started lines", runs,
                       [](const Figures& f) { return f.recycle_checks; });
        report_seconds("recycle phase: to the Trash + lines", runs,
                       [](const Figures& f) { return f.recycle_batch; });
        report_seconds("delete phase: checks + started lines", runs,
                       [](const Figures& f) { return f.delete_checks; });
        report_seconds("delete phase: deletions + lines", runs,
                       [](const Figures& f) { return f.delete_batch; });
        report_seconds("summary + export", runs, [](const Figures& f) { return f.tail; });
        report_per_file("per collected file", runs, staging.collects,
                        [](const Figures& f) { return f.collect; });
        report_per_file("per recycled file", runs, staging.recycled(),
                        [](const Figures& f) { return f.recycle(); });
        report_per_file("per deleted file", runs, staging.pair_deletes,
                        [](const Figures& f) { return f.removal(); });

        std::string breakdown;
        for (const auto& [event, lines] : journal_counts) {
            breakdown += (breakdown.empty() ? "" : ", ") + event + " " + count_text(lines);
        }
        std::printf("Journal: %s lines, each fsync'ed (%s); %zu bytes a line on average\n",
                    count_text(journal_lines).c_str(), breakdown.c_str(), line_length);
        report_seconds("context: as many fsync'ed appends", runs,
                       [](const Figures& f) { return f.fsync_appends; });
        // The share is taken within each run before the median, so a slow run is set against its
        // own appends and not against those of another.
        const double share =
            median(column(runs, [](const Figures& f) { return f.fsync_appends / f.total; }));
        // The time per line uses the fastest run's appends, while the percentage is a median, so
        // the two do not describe the same run.
        std::printf("  (open, append one %zu-byte line, fsync, close; %.3f ms a line; "
                    "%.0f%% of the run, median)\n",
                    line_length,
                    journal_lines == 0
                        ? 0.0
                        : best(column(runs, [](const Figures& f) { return f.fsync_appends; })) *
                              1000.0 / static_cast<double>(journal_lines),
                    share * 100.0);
        // This may be stated outright because check_outcome would have thrown before the report
        // otherwise.
        std::printf("Outcome checked every run: %s verified, %s recycled, %s deleted, "
                    "nothing blocked or failed\n",
                    count_text(staging.collects).c_str(), count_text(staging.recycled()).c_str(),
                    count_text(staging.pair_deletes).c_str());

        // Reached only on success. After an error the folders stay for inspection, and the check
        // at the start refuses that scratch folder until they are removed.
        for (const fs::path& path : {source, destination, app_data, data_home, home}) {
            fs::remove_all(path);
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_plan: %s\n", error.what());
        return 1;
    }
}
