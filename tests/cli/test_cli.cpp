// The command line run as the user runs it: the built program in a child process, over real
// files, with the data folder in a scratch folder so that the user's digest cache is never
// read or written.

#include "clock.h"
#include "digest_cache.h"
#include "paths.h"
#include "scan.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fo = file_organizer_engine;
namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

namespace {

// CTest starts the suite in the program's folder.
const fs::path PROGRAM = fs::current_path() / FO_CLI_FILE_NAME;

// Ends the error output of argument errors only; a root the engine refuses is reported without
// this line, as the exact comparisons below expect.
const std::string TRY_HELP = "Try 'file-organizer-cli --help'.\n";

// The exit code stays -1 when no child could be started or awaited, a value that none of the
// expected codes equals.
struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// The program writes the system's line breaks; the text, read in text mode, has "\n".
std::string read_all(const fs::path& path) {
    // A file that cannot be opened reads as empty text, so a missing file and an empty one look
    // the same to the caller.
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program with `arguments`, its output and error output caught in files of `scratch`.
Outcome run_cli(const fs::path& scratch, const std::vector<std::string>& arguments) {
    // Successive runs in one test reuse both files. Each run truncates them and copies their text
    // into the outcome before returning, so earlier outcomes stay intact.
    const fs::path out = scratch / "stdout";
    const fs::path err = scratch / "stderr";
    Outcome outcome;
#ifdef _WIN32
    // cmd.exe strips the outer quotes of the whole line and keeps the inner ones.
    const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
    // The first quote here is the outer one, closed after the redirections below: ""program"
    // "duplicates" "root" >"out" 2>"err"". Without the outer pair cmd.exe would strip quotes that
    // belong to the program and the last file name.
    std::string line = "\"" + quoted(fo::path_to_utf8(PROGRAM));
    for (const std::string& argument : arguments) {
        line += " " + quoted(argument);
    }
    line += " >" + quoted(fo::path_to_utf8(out)) + " 2>" + quoted(fo::path_to_utf8(err)) + "\"";
    outcome.exit_code = std::system(line.c_str());
#else
    // The child inherits the environment as it stands now, which is how the data folder variables
    // set by the fixture reach the program.
    const pid_t child = ::fork();
    if (child == 0) {
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 120 means the output could not be redirected and 121, below, that the program could not
        // be executed; both lie apart from the 0, 1 and 2 the tests expect. _exit leaves without
        // flushing the stdio buffers copied from the test process or running its exit handlers.
        if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) {
            ::_exit(120);
        }
        // execv wants pointers to non-const char but does not change the strings. They belong to
        // PROGRAM and `arguments`, which both outlive the call.
        std::vector<char*> argv = {const_cast<char*>(PROGRAM.c_str())};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        // execv finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        ::execv(PROGRAM.c_str(), argv.data());
        ::_exit(121);
    }
    int status = 0;
    // The order matters: after a failed fork `child` is -1, and waitpid(-1) would wait for any
    // child of the test process instead of reporting the failure.
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "no child";
        return outcome;
    }
    // A child ended by a signal gets 200 plus the signal number, so a segmentation fault (11)
    // shows as 211 and cannot pass for an ordinary expected code.
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
#endif
    outcome.out = read_all(out);
    outcome.err = read_all(err);
    return outcome;
}

std::string native(const fs::path& path) {
    return fo::path_to_utf8(path);
}

// A path as JSON text: Windows paths hold backslashes.
std::string json_path(const std::string& path) {
    // Only backslashes are doubled: C:\a becomes C:\\a. Names with line breaks or other characters
    // that JSON escapes must be spelled out by the test itself.
    std::string text;
    for (const char c : path) {
        text += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return text;
}

// A tree whose walk order is fixed (one file per folder), with two groups and a file of the
// first group's size that matches neither:
//   root/big1.jpg  root/x/small1.png  root/x/y/big2.jpg  root/x/y/z/small2.txt
//   root/x/y/z/w/unique.jpg  and a copy of big1.jpg in the trash root/.Trash-1000/files
// The first group is the larger: an order by size would put it last.
class CliTest : public testing::Test {
protected:
    void SetUp() override {
        // canonical needs an existing path, so "root" is appended afterwards. With links already
        // resolved, the expected paths hold whether or not the program resolves its root.
        root = fs::canonical(temp.path()) / "root";
        fs::create_directories(root / "x/y/z/w");
        fs::create_directories(root / ".Trash-1000/files");
        // The scratch folder lies beside the root, so the captured output is not part of the
        // scanned tree. The data folder is deliberately not created here, because tests check
        // whether a run made it.
        fs::create_directories(scratch);
        write_file(root / "big1.jpg", BIG);
        write_file(root / "x/small1.png", SMALL);
        write_file(root / "x/y/big2.jpg", BIG);
        write_file(root / "x/y/z/small2.txt", SMALL);
        std::string other(BIG);
        // Same 35 bytes in length and the same first 34 as BIG; only the last byte differs, so
        // neither the size nor the beginning of the file tells them apart.
        other.back() = '?';
        write_file(root / "x/y/z/w/unique.jpg", other);
        // Were the trash scanned, this copy would appear as a third file in the first group, and
        // the exact output comparisons would fail.
        write_file(root / ".Trash-1000/files/big1.jpg", BIG);
    }

    Outcome run(const std::vector<std::string>& arguments) const {
        return run_cli(scratch, arguments);
    }

    std::string path(const std::string& relative) const {
        // The tests write relative paths with slashes; make_preferred turns them into backslashes
        // on Windows, to match the program's output.
        return native(root / fs::path(relative).make_preferred());
    }
    std::string json(const std::string& relative) const { return json_path(path(relative)); }

    // The tests expect the cache under the folder given as LOCALAPPDATA, not under the xdg one, on
    // each system they run on.
    fs::path cache_file() const { return app_data / "Corvantis/FileOrganizer/digest_cache.bin"; }

    static constexpr std::string_view BIG = "the same content, some bytes longer";
    static constexpr std::string_view SMALL = "short";

    // The order of these members matters: the initializers of the later ones use `temp` and
    // `app_data`, which must be constructed first. Destruction runs the other way, so the
    // variables go before the folder.
    TempDir temp;
    fs::path root;
    fs::path scratch = temp / "scratch";
    fs::path app_data = temp / "appdata";
    ScopedEnv local_app_data{"LOCALAPPDATA", app_data};
    ScopedEnv xdg_data_home{"XDG_DATA_HOME", app_data / "xdg"};
};

// The expected JSON line of one group. The files are inserted as given, so they must already be
// escaped, by json() or by hand.
std::string json_group(const std::string& digest, std::size_t size,
                       const std::vector<std::string>& files) {
    std::string line =
        "{\"digest\":\"" + digest + "\",\"size\":" + std::to_string(size) + ",\"files\":[";
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Each file after the first brings its own comma, giving "a","b" with none at the end.
        line += (i > 0 ? ",\"" : "\"") + files[i] + "\"";
    }
    return line + "]}\n";
}

// SHA-256 of BIG and SMALL.
const std::string BIG_DIGEST = "771f490fd932e094e13e101212ec189ea037a19910d62f25280d0c662ff35591";
// Fixed text, not computed from the constants: changing BIG or SMALL requires a new digest here,
// or the JSON comparisons fail.
const std::string SMALL_DIGEST = "f9b0078b5df596d2ea19010c001bbd009e651de2c57e8fb7e355f31eb9d3f739";

TEST_F(CliTest, ArgumentErrorsExitWithTwoAndOneNamedProblem) {
    // A root that can be scanned, so that in the cases using it only the arguments can be the
    // reason for the refusal.
    const std::string r = native(root);
    const struct {
        std::vector<std::string> arguments;
        std::string problem;
    } cases[] = {
        {{}, "no command given"},
        {{"find", r}, "unknown command 'find'"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--help", "duplicates"}, "'--help' takes no other argument"},
        {{"--version", "x"}, "'--version' takes no other argument"},
        {{"duplicates"}, "'duplicates' needs a ROOT folder"},
        {{"duplicates", "--json"}, "'duplicates' needs a ROOT folder"},
        {{"duplicates", ""}, "ROOT is empty"},
        {{"duplicates", r, "other"}, "unexpected argument 'other'"},
        {{"duplicates", r, "--recursive"}, "unknown option '--recursive'"},
        {{"duplicates", r, "--json=yes"}, "'--json' takes no value"},
        {{"duplicates", r, "--no-cache=1"}, "'--no-cache' takes no value"},
        {{"duplicates", r, "--threads"}, "'--threads' needs a value"},
        {{"duplicates", r, "--threads", "257"},
         "'--threads' takes a number from 1 to 256 (or 0), not '257'"},
        {{"duplicates", r, "--threads=-1"},
         "'--threads' takes a number from 1 to 256 (or 0), not '-1'"},
        {{"duplicates", r, "--threads", "4x"},
         "'--threads' takes a number from 1 to 256 (or 0), not '4x'"},
        {{"duplicates", r, "--threads", ""},
         "'--threads' takes a number from 1 to 256 (or 0), not ''"},
        {{"duplicates", r, "--threads", "2", "--threads", "3"}, "'--threads' is given twice"},
        {{"duplicates", r, "--file-set", "Music"},
         "unknown file set 'Music' (Images, Videos or Documents)"},
        {{"duplicates", r, "--file-set"}, "'--file-set' needs a value"},
        {{"duplicates", r, "--extensions", "jpg", "--file-set", "images"},
         "'--extensions' and '--file-set' cannot be used together"},
        {{"duplicates", r, "--file-set=Images", "--file-set=Videos"},
         "'--file-set' is given twice"},
        {{"duplicates", r, "--extensions", " , "}, "'--extensions' names no file extension"},
        {{"duplicates", r, "--extensions", "jpg, *.png"}, "'*.png' is not a file extension"},
        {{"duplicates", r, "--extensions=tar.gz"}, "'tar.gz' is not a file extension"},
    };
    for (const auto& [arguments, problem] : cases) {
        const Outcome outcome = run(arguments);
        EXPECT_EQ(outcome.exit_code, 2) << problem;
        // Comparing the whole text also proves that a single problem is reported, followed by the
        // hint and nothing else.
        EXPECT_EQ(outcome.err, "file-organizer-cli: " + problem + "\n" + TRY_HELP);
        EXPECT_EQ(outcome.out, "");
    }
    // Refused before anything was looked at: not even the data folder was made.
    EXPECT_FALSE(fs::exists(app_data));
}

TEST_F(CliTest, HelpAndVersion) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    // rfind with position 0 can match only at the very start, so this checks the prefix.
    EXPECT_EQ(help.out.rfind("Usage: file-organizer-cli duplicates ROOT", 0), 0u) << help.out;
    for (const char* part : {"--extensions LIST", "--file-set NAME", "--json", "--threads N",
                             "--no-cache", "no journal or session folder", "130"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "file-organizer-cli " FO_VERSION_TEXT "\n");
}

TEST_F(CliTest, GroupsInPassOrderAsTextAndAsJson) {
    // An empty line separates the groups, and none follows the last one.
    const std::string text = path("big1.jpg") + "\n" + path("x/y/big2.jpg") + "\n\n" +
                             path("x/small1.png") + "\n" + path("x/y/z/small2.txt") + "\n";
    const Outcome plain = run({"duplicates", native(root)});
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(plain.out, text);
    // One warning: the trash folder left out, on a line of its own.
    EXPECT_EQ(plain.err.rfind("file-organizer-cli: ", 0), 0u) << plain.err;
    EXPECT_NE(plain.err.find(path(".Trash-1000")), std::string::npos) << plain.err;
    // The first line break is also the last character, hence exactly one line. For empty text both
    // sides would be npos and compare equal; the prefix check above rules that out.
    EXPECT_EQ(plain.err.find('\n'), plain.err.size() - 1) << plain.err;

    // The option stands before ROOT here and another after it, and three threads must still give
    // the groups in the same order.
    const Outcome as_json = run({"duplicates", "--json", native(root), "--threads", "3"});
    EXPECT_EQ(as_json.exit_code, 0) << as_json.err;
    EXPECT_EQ(as_json.out,
              json_group(BIG_DIGEST, BIG.size(), {json("big1.jpg"), json("x/y/big2.jpg")}) +
                  json_group(SMALL_DIGEST, SMALL.size(),
                             {json("x/small1.png"), json("x/y/z/small2.txt")}));
}

TEST_F(CliTest, FileSetsAndExtensionsNarrowTheFilesCompared) {
    const std::string bigs = path("big1.jpg") + "\n" + path("x/y/big2.jpg") + "\n";
    const std::string smalls = path("x/small1.png") + "\n" + path("x/y/z/small2.txt") + "\n";
    const struct {
        // Options are appended after ROOT. With Images, small1.png loses its only partner, so just
        // the big pair is left; with Documents small2.txt stands alone, and the run still succeeds
        // with empty output.
        std::vector<std::string> options;
        std::string out;
    } cases[] = {
        // Images hold .jpg and .png; small2.txt is a document.
        {{"--file-set", "iMaGeS"}, bigs},
        {{"--file-set=Documents"}, ""},
        {{"--extensions", "JPG"}, bigs},
        {{"--extensions", " txt,.png"}, smalls},
        {{"--extensions=jpg,png,txt"}, bigs + "\n" + smalls},
    };
    for (const auto& [options, out] : cases) {
        std::vector<std::string> arguments = {"duplicates", native(root)};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const Outcome outcome = run(arguments);
        EXPECT_EQ(outcome.exit_code, 0) << options.front() << outcome.err;
        EXPECT_EQ(outcome.out, out) << options.front();
    }
}

TEST_F(CliTest, ARootThatCannotBeScannedExitsWithOneAndTheEnginesMessage) {
    // A missing path and an existing file get the same message, since neither is a folder.
    for (const fs::path& bad : {root / "missing", root / "big1.jpg"}) {
        const Outcome outcome = run({"duplicates", native(bad)});
        EXPECT_EQ(outcome.exit_code, 1) << native(bad);
        EXPECT_EQ(outcome.err,
                  "file-organizer-cli: Source folder does not exist: " + native(bad) + "\n");
        EXPECT_EQ(outcome.out, "");
    }
}

TEST_F(CliTest, NoCacheNeitherReadsNorWritesTheCache) {
    // This run must come first: the ordinary runs below create the data folder, after which its
    // absence could no longer be checked.
    const Outcome outcome = run({"duplicates", native(root), "--no-cache"});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_FALSE(fs::exists(app_data)); // not even its folder

    const Outcome first = run({"duplicates", native(root)});
    EXPECT_TRUE(fs::exists(cache_file()));
    // The first run left a cache behind; the output must be the same with it, without it and with
    // the cache disabled.
    const Outcome second = run({"duplicates", native(root)});
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(second.out, outcome.out);
}

TEST_F(CliTest, TheCacheGivesTheDigestsOfFilesUnchangedSinceTheyWereHashed) {
    // A cache that holds another digest for both big files, as if they had been hashed an
    // hour from now, when they have long settled: only a pass that takes its digests from
    // the cache reports it.
    fo::RecordList records;
    fo::scan_files(root, "jpg", [&](fo::RecordPtr record) { records.push_back(record); });
    // As long as a real SHA-256 in hex, yet different from BIG_DIGEST, so the output shows where
    // the digest came from.
    const std::string planted(64, 'e');
    for (const fo::RecordPtr& record : records) {
        if (record->name() == "big1.jpg" || record->name() == "big2.jpg") {
            record->set_sha256(planted);
        }
    }
    fo::DigestCache cache;
    // An assertion that stops the test: without stored digests the runs below would prove nothing.
    ASSERT_TRUE(cache.add_pass(records, fo::current_time() + std::chrono::hours(1)));
    // No run has made the data folder yet, so the test creates it before saving.
    fs::create_directories(cache_file().parent_path());
    cache.save(cache_file());

    const std::vector<std::string> bigs = {json("big1.jpg"), json("x/y/big2.jpg")};
    const Outcome cached = run({"duplicates", native(root), "--json", "--extensions", "jpg"});
    EXPECT_EQ(cached.out, json_group(planted, BIG.size(), bigs));
    // The planted cache is still on disk, so the true digest here shows that the option keeps the
    // program from reading it.
    const Outcome read =
        run({"duplicates", native(root), "--json", "--extensions=jpg", "--no-cache"});
    EXPECT_EQ(read.out, json_group(BIG_DIGEST, BIG.size(), bigs));
}

#ifndef _WIN32
TEST_F(CliTest, JsonKeepsEveryNameExactAndTextWritesItsBytes) {
    // A line break and a byte that is not UTF-8: both are a POSIX name's own.
    const fs::path names = temp / "names";
    // One file per folder again, so the order of the two names in the output is fixed.
    fs::create_directories(names / "sub");
    write_file(names / "two\nlines.jpg", BIG);
    // The hex escape ends at the dot; a hex digit right after \xff would be taken as part of it.
    write_file(names / "sub/raw\xff.jpg", BIG);
    // Its warning stays one line.
    ASSERT_EQ(::mkfifo((names / "fifo\nname.jpg").c_str(), 0600), 0);
    const std::string base = native(fs::canonical(names));
    const Outcome json = run({"duplicates", base, "--json"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    // The doubled backslash stands for the two characters \n, so the warning holds no real line
    // break inside the name.
    EXPECT_EQ(json.err, "file-organizer-cli: " + base + "/fifo\\nname.jpg: not a regular file\n");
    EXPECT_EQ(json.out, json_group(BIG_DIGEST, BIG.size(),
                                   {base + "/two\\nlines.jpg", base + "/sub/raw\\udcff.jpg"}));
    const Outcome text = run({"duplicates", base});
    // Text output does no escaping, so the first name spans two lines; only the JSON form keeps
    // such names unambiguous.
    EXPECT_EQ(text.out, base + "/two\nlines.jpg\n" + base + "/sub/raw\xff.jpg\n");
}
#endif

} // namespace
