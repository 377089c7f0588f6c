#include "errors.h"
#include "in_child.h"
#include "json_writer.h"
#include "paths.h"
#include "pin_store.h"
#include "platform/crypto.h"
#include "platform/small_file.h"
#include "test_support.h"
#include "text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fo = file_organizer_engine;
namespace platform = file_organizer_engine::platform;
namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

namespace {

constexpr const char* RULE_MESSAGE = "PIN must contain 4 to 12 digits.";

#ifdef _WIN32
constexpr const char* SEP = "\r\n";
#else
constexpr const char* SEP = "\n";
#endif

std::string utf8(std::u32string_view code_points) {
    std::string text;
    for (const char32_t c : code_points) {
        fo::append_utf8(text, c);
    }
    return text;
}

std::string read_file(const fs::path& path) {
    std::string content(static_cast<std::size_t>(fs::file_size(path)), '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    return content;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Salt bytes 00 01 02 ... so that the file text is known in advance.
void counting_salt(void* buffer, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
}

// The cheapest derivations a stored PIN may have, for the cases where the count does not
// matter.
const fo::PinDerivation FAST{{}, fo::PIN_MIN_ITERATIONS};

TEST(Pbkdf2, MatchesPublishedVectors) {
    struct Vector {
        std::string password;
        std::string salt;
        std::uint32_t iterations;
        std::string expected;
    };
    using namespace std::string_literals;
    const Vector vectors[] = {
        {"password", "salt", 1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"password", "salt", 2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {"password", "salt", 4096,
         "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        // Output longer than one SHA-256 block, and not a multiple of it.
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
        {"pass\0word"s, "sa\0lt"s, 4096, "89b69d0516f829893c696226650a8687"},
        // RFC 7914, section 11.
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
        // Empty password and salt (what an empty entry against a file with "salt": "" derives).
        {"", "", 1, "f7ce0b653d2d72a4108cf5abe912ffdd777616dbbb27a70e8204f3ae2d0f6fad"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.password + " / " + v.salt + " / " + std::to_string(v.iterations));
        std::vector<std::uint8_t> output(v.expected.size() / 2);
        platform::pbkdf2_hmac_sha256(v.password, bytes_of(v.salt), v.iterations, output);
        EXPECT_EQ(platform::to_hex(output.data(), output.size()), v.expected);
    }
}

TEST(Pbkdf2, RefusesRoundCountsItCannotDerive) {
    std::vector<std::uint8_t> output(32);
    for (const std::uint32_t iterations : {0u, platform::PBKDF2_MAX_ITERATIONS + 1}) {
        EXPECT_THROW(platform::pbkdf2_hmac_sha256("1234", bytes_of("salt"), iterations, output),
                     fo::IoError)
            << iterations;
    }
}

TEST(ConstantTimeEqual, TellsEqualFromDifferentAnywhere) {
    const std::vector<std::uint8_t> base(32, 0x5A);
    for (const std::size_t position : {std::size_t{0}, std::size_t{17}, std::size_t{31}}) {
        std::vector<std::uint8_t> other = base;
        other[position] ^= 0x01;
        EXPECT_FALSE(platform::constant_time_equal(base.data(), other.data(), base.size()))
            << position;
    }
    const std::vector<std::uint8_t> copy = base;
    EXPECT_TRUE(platform::constant_time_equal(base.data(), copy.data(), base.size()));
    EXPECT_TRUE(platform::constant_time_equal(base.data(), nullptr, 0));
}

// What stands at a state file's name in the small-file tests.
struct SmallFileCase {
    const char* name;
    // Makes it in a fresh folder and gives its path.
    std::function<fs::path(const fs::path&)> make;
    // The content read, or no value when the read must fail.
    std::optional<std::string> content;
    // The read failure's own message after "{path}: ", or empty where the system words it.
    std::string error;
    // Whether an overwrite replaces its content; else it must fail and leave it as it was.
    bool writable;
};

constexpr std::size_t SMALL_CAP = 16;

// Besides regular files, things no read may wait on or read on and on: a FIFO without a
// writer, a device. Every call runs in the test's own thread, so a hang fails by time-out.
std::vector<SmallFileCase> small_file_cases() {
    const auto file_of = [](std::string text) {
        return [text](const fs::path& dir) {
            test_support::write_file(dir / "state.json", text);
            return dir / "state.json";
        };
    };
    const std::string full(SMALL_CAP, 'a');
    return {
        {"empty", file_of(""), "", "", true},
        {"at the cap", file_of(full), full, "", true},
        {"one byte past the cap", file_of(full + "a"), std::nullopt, "larger than 16 bytes", true},
        {"missing", [](const fs::path& dir) { return dir / "state.json"; }, std::nullopt, "", true},
        {"a folder",
         [](const fs::path& dir) {
             fs::create_directory(dir / "state.json");
             return dir / "state.json";
         },
         std::nullopt, "", false},
#ifdef _WIN32
        {"a device", [](const fs::path&) { return fs::path(L"\\\\.\\NUL"); }, std::nullopt,
         "not a regular file", false},
#else
        {"a FIFO",
         [](const fs::path& dir) {
             EXPECT_EQ(::mkfifo((dir / "state.json").c_str(), 0600), 0);
             return dir / "state.json";
         },
         std::nullopt, "not a regular file", false},
        {"a link to /dev/zero",
         [](const fs::path& dir) {
             fs::create_symlink("/dev/zero", dir / "state.json");
             return dir / "state.json";
         },
         std::nullopt, "not a regular file", false},
        {"a link to a small file",
         [](const fs::path& dir) {
             test_support::write_file(dir / "target.json", "linked");
             fs::create_symlink("target.json", dir / "state.json");
             return dir / "state.json";
         },
         "linked", "", true},
#endif
    };
}

TEST(SmallFile, ReadTakesOnlyASmallRegularFile) {
    for (const SmallFileCase& c : small_file_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = c.make(dir.path());
        try {
            EXPECT_EQ(std::optional<std::string>(platform::read_regular_file(path, SMALL_CAP)),
                      c.content);
        } catch (const fo::IoError& error) {
            EXPECT_FALSE(c.content) << error.what();
            if (!c.error.empty()) {
                EXPECT_EQ(error.what(), fo::path_to_utf8(path) + ": " + c.error);
            }
        }
    }
}

#ifndef _WIN32
// The same files as the read takes: a descriptor of what is regular, at once; no wait on a
// FIFO, whose name may only ever be refused. The cap is the read's alone.
TEST(SmallFile, OpenForReadingTakesOnlyARegularFile) {
    for (const SmallFileCase& c : small_file_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = c.make(dir.path());
        try {
            const int fd = platform::open_regular_for_reading(path);
            std::string content(64, '\0');
            const ssize_t got = ::read(fd, content.data(), content.size());
            ::close(fd);
            ASSERT_GE(got, 0);
            content.resize(static_cast<std::size_t>(got));
            EXPECT_TRUE(c.content.has_value() || c.error == "larger than 16 bytes");
            if (c.content) {
                EXPECT_EQ(content, *c.content);
            }
        } catch (const fo::IoError& error) {
            EXPECT_FALSE(c.content) << error.what();
            EXPECT_NE(c.error, "larger than 16 bytes");
            if (!c.error.empty()) {
                EXPECT_EQ(error.what(), fo::path_to_utf8(path) + ": " + c.error);
            }
        }
    }
}
#endif

#ifdef __linux__
// A regular file may hold more than its size tells (the kernel's files say 0): the read
// stops one byte past the cap.
TEST(SmallFile, ReadStopsOnePastTheCapWhateverTheSizeSays) {
    ASSERT_EQ(fs::file_size("/proc/self/maps"), 0u);
    try {
        platform::read_regular_file("/proc/self/maps", SMALL_CAP);
        ADD_FAILURE() << "read";
    } catch (const fo::IoError& error) {
        EXPECT_STREQ(error.what(), "/proc/self/maps: larger than 16 bytes");
    }
}
#endif

TEST(SmallFile, OverwriteReplacesOnlyARegularFile) {
    for (const SmallFileCase& c : small_file_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = c.make(dir.path());
        std::error_code ignored;
        const fs::file_type before = fs::symlink_status(path, ignored).type();
        if (c.writable) {
            platform::overwrite_regular_file(path, "new");
            EXPECT_EQ(read_file(path), "new");
        } else {
            EXPECT_THROW(platform::overwrite_regular_file(path, "new"), fo::IoError);
        }
        // A missing file is created; anything else stays what it was (a device is no entry).
        EXPECT_EQ(fs::symlink_status(path, ignored).type(),
                  c.writable && before == fs::file_type::not_found ? fs::file_type::regular
                                                                   : before);
    }
}

#ifndef _WIN32

TEST(SmallFile, OverwriteLeavesAFifoWithAReaderAlone) {
    // With a reader the open succeeds, so only the type of the opened file refuses it.
    TempDir dir;
    const fs::path path = dir / "state.json";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    try {
        platform::overwrite_regular_file(path, "new");
        ADD_FAILURE() << "written";
    } catch (const fo::IoError& error) {
        EXPECT_EQ(error.what(), fo::path_to_utf8(path) + ": not a regular file");
    }
    char byte = 0;
    EXPECT_EQ(::read(reader, &byte, 1), 0) << "nothing reached the reader";
    ::close(reader);
}

#endif

TEST(UnicodeDigitValue, CoversDecimalAndDigitTypesOnly) {
    const std::pair<char32_t, std::optional<int>> cases[] = {
        {U'0', 0},
        {U'9', 9},
        {U'/', std::nullopt},
        {U':', std::nullopt},
        {U'a', std::nullopt},
        {U' ', std::nullopt},
        {0x0661, 1},            // ARABIC-INDIC DIGIT ONE (Decimal)
        {0x06F9, 9},            // EXTENDED ARABIC-INDIC DIGIT NINE
        {0x0966, 0},            // DEVANAGARI DIGIT ZERO
        {0xFF11, 1},            // FULLWIDTH DIGIT ONE
        {0x00B2, 2},            // SUPERSCRIPT TWO (Digit)
        {0x00B9, 1},            // SUPERSCRIPT ONE
        {0x2070, 0},            // SUPERSCRIPT ZERO
        {0x2089, 9},            // SUBSCRIPT NINE
        {0x2460, 1},            // CIRCLED DIGIT ONE (Digit)
        {0x1D7CE, 0},           // MATHEMATICAL BOLD DIGIT ZERO (a run of 50 that restarts at 0)
        {0x1D7D8, 0},           // MATHEMATICAL DOUBLE-STRUCK DIGIT ZERO
        {0x1D7FF, 9},           // MATHEMATICAL MONOSPACE DIGIT NINE
        {0x1FBF9, 9},           // SEGMENTED DIGIT NINE
        {0x00BD, std::nullopt}, // VULGAR FRACTION ONE HALF (Numeric)
        {0x2160, std::nullopt}, // ROMAN NUMERAL ONE (Numeric)
        {0x3007, std::nullopt}, // IDEOGRAPHIC NUMBER ZERO (Numeric)
        {0x4E00, std::nullopt}, // CJK ONE (Numeric in Unihan only)
        {0x2469, std::nullopt}, // CIRCLED NUMBER TEN (Numeric)
        {0x10FFFF, std::nullopt},
    };
    for (const auto& [code_point, expected] : cases) {
        EXPECT_EQ(fo::unicode_digit_value(code_point), expected)
            << std::hex << static_cast<std::uint32_t>(code_point);
    }
}

class PinStoreTest : public ::testing::Test {
protected:
    fs::path folder() const { return m_dir / "Corvantis" / "FileOrganizer"; }
    fs::path pin_file() const { return folder() / "delete_pin.json"; }
    fs::path temporary_file() const { return folder() / "delete_pin.tmp"; }

    std::vector<std::string> names_in_folder() const {
        std::vector<std::string> names;
        if (fs::exists(folder())) {
            for (const auto& entry : fs::directory_iterator(folder())) {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fo::Json stored() const { return fo::Json::parse(read_file(pin_file())); }

    TempDir m_dir;
    ScopedEnv m_local{"LOCALAPPDATA", m_dir.path()};
};

TEST_F(PinStoreTest, WithoutFileNoPinIsSetAndNothingVerifies) {
    EXPECT_EQ(fo::pin_config_path(), pin_file());
    EXPECT_TRUE(fs::is_directory(folder())); // found through app_data_root, which creates it
    EXPECT_FALSE(fo::has_delete_pin());
    for (const std::string entered : {"", "1234", "0000"}) {
        EXPECT_FALSE(fo::verify_delete_pin(entered)) << entered;
    }
    EXPECT_TRUE(names_in_folder().empty());
}

// The one test at the full round count: the exact text, then a right and a wrong entry.
TEST_F(PinStoreTest, WritesTheExactFileAtFullCost) {
    fo::set_delete_pin("1234", fo::PinDerivation{counting_salt, fo::PIN_ITERATIONS});
    const std::string expected =
        std::string("{") + SEP + "  \"version\": 1," + SEP +
        "  \"salt\": \"000102030405060708090a0b0c0d0e0f\"," + SEP +
        // PBKDF2-HMAC-SHA256("1234", salt above, 240000 rounds), computed independently.
        "  \"digest\": \"55d8c6dd736d9371e85d7862c00fadcdcee874095b36a6fa75e089fc913a243e\"," +
        SEP + "  \"iterations\": 240000" + SEP + "}";
    EXPECT_EQ(read_file(pin_file()), expected);
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"delete_pin.json"});
    EXPECT_TRUE(fo::has_delete_pin());
    EXPECT_TRUE(fo::verify_delete_pin("1234"));
    EXPECT_FALSE(fo::verify_delete_pin("12345"));
}

TEST_F(PinStoreTest, RealSetUsesFreshSecureSaltAndTheFullCount) {
    // The real path: its salt comes from the system (no fixed pattern), its count is 240000.
    fo::set_delete_pin("987654");
    const fo::Json first = stored();
    EXPECT_EQ(first["iterations"], fo::PIN_ITERATIONS);
    EXPECT_NE(first["salt"], "000102030405060708090a0b0c0d0e0f");
    fo::set_delete_pin("2468", FAST);
    EXPECT_NE(stored()["salt"], first["salt"]);
}

TEST_F(PinStoreTest, RuleAdmitsFourToTwelveUnicodeDigits) {
    struct Case {
        std::string pin;
        bool accepted;
    };
    const Case cases[] = {
        {"1234", true},
        {"123456789012", true},
        {"0000", true},
        {utf8(U"\u0661\u0662\u0663\u0664"), true},                 // Arabic-Indic
        {utf8(U"\uFF11\uFF12\uFF13\uFF14"), true},                 // full-width
        {utf8(U"12\u00B24"), true},                                // superscript two
        {utf8(U"\u2460\u2461\u2462\u2463"), true},                 // circled digits
        {utf8(U"\U0001D7CE\U0001D7CF\U0001D7D0\U0001D7D1"), true}, // outside the BMP
        {utf8(U"\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669\u0660\u0661\u0662"),
         true}, // 12 characters, 24 bytes: the rule counts code points
        {utf8(U"\u0661\u0662\u0663"), false},
        {utf8(U"\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669\u0660\u0661\u0662\u0663"),
         false},
        {"", false},
        {"123", false},
        {"1234567890123", false},
        {"12a4", false},
        {"abcd", false},
        {" 1234", false}, // not trimmed
        {"1234 ", false},
        {"12 34", false},
        {"1234\n", false},
        {"-1234", false},
        {"+1234", false},
        {"12.34", false},
        {utf8(U"12\u00BD4"), false},                // a fraction is numeric but no digit
        {utf8(U"\u2160\u2161\u2162\u2163"), false}, // Roman numerals
        {utf8(U"1234\u00A0"), false},               // no-break space
        {std::string("12\xff"
                     "34"),
         false}, // not UTF-8
        {std::string("12\xd9"
                     "34"),
         false}, // a truncated Arabic-Indic digit
        {std::string("12\0"
                     "34",
                     5),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pin);
        std::error_code ignored;
        fs::remove(pin_file(), ignored);
        if (c.accepted) {
            EXPECT_NO_THROW(fo::set_delete_pin(c.pin, FAST));
            EXPECT_TRUE(fo::verify_delete_pin(c.pin));
        } else {
            try {
                fo::set_delete_pin(c.pin, FAST);
                ADD_FAILURE() << "accepted";
            } catch (const fo::InvalidInputError& error) {
                EXPECT_STREQ(error.what(), RULE_MESSAGE);
            }
            EXPECT_TRUE(names_in_folder().empty()) << "nothing is written";
            EXPECT_FALSE(fo::has_delete_pin());
        }
    }
}

TEST_F(PinStoreTest, VerifiesOnlyTheExactTextThatWasSet) {
    const std::string arabic = utf8(U"\u0661\u0662\u0663\u0664");
    const std::string full_width = utf8(U"\uFF11\uFF12\uFF13\uFF14");
    struct Case {
        std::string set;
        std::vector<std::string> wrong;
    };
    const Case cases[] = {
        {"1234", {"12345", "01234", "123", "", " 1234", "1234 ", "4321", arabic, full_width}},
        // Not normalized to 0 to 9: the digits verify only as the same characters.
        {arabic, {"1234", full_width, arabic + utf8(U"\u0665")}},
        {full_width, {"1234", arabic}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        fo::set_delete_pin(c.set, FAST);
        EXPECT_TRUE(fo::verify_delete_pin(c.set));
        for (const std::string& entered : c.wrong) {
            EXPECT_FALSE(fo::verify_delete_pin(entered)) << entered;
        }
    }
}

TEST_F(PinStoreTest, SecondPinDrawsNewSaltAndReplacesTheFirst) {
    fo::set_delete_pin("1111", FAST);
    const fo::Json first = stored();
    fo::set_delete_pin("2222", FAST);
    const fo::Json second = stored();
    EXPECT_NE(first["salt"], second["salt"]);
    EXPECT_FALSE(fo::verify_delete_pin("1111"));
    EXPECT_TRUE(fo::verify_delete_pin("2222"));
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"delete_pin.json"});
}

// Each row changes one thing in a file that verifies "1234", so a false comes from that fault.
TEST_F(PinStoreTest, DamagedFileCountsAsSetAndNeverVerifies) {
    fo::set_delete_pin("1234", fo::PinDerivation{counting_salt, fo::PIN_MIN_ITERATIONS});
    const fo::Json valid = stored();
    const std::string salt = valid["salt"];
    const std::string digest = valid["digest"];
    const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
    const auto upper = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return text;
    };
    // Raw JSON fragments; no value leaves the key out.
    const auto file = [&](std::optional<std::string> salt_value,
                          std::optional<std::string> digest_value,
                          std::optional<std::string> iterations_value) {
        std::string text = "{\"version\": 1";
        if (salt_value) {
            text += ", \"salt\": " + *salt_value;
        }
        if (digest_value) {
            text += ", \"digest\": " + *digest_value;
        }
        if (iterations_value) {
            text += ", \"iterations\": " + *iterations_value;
        }
        return text + "}";
    };
    const std::string count = std::to_string(fo::PIN_MIN_ITERATIONS);
    const std::string good = file(quoted(salt), quoted(digest), count);
    std::string flipped_salt = salt;
    flipped_salt[5] = flipped_salt[5] == '0' ? '1' : '0';

    struct Case {
        const char* name;
        std::string text;
        bool verifies;
    };
    const Case cases[] = {
        // Controls: any layout, key order, extra keys or letter case still verify.
        {"compact", good, true},
        {"upper-case hex", file(quoted(upper(salt)), quoted(upper(digest)), count), true},
        {"other order, no version, extra key",
         "{\"iterations\": " + count + ",\n\t\"digest\": " + quoted(digest) +
             ", \"salt\": " + quoted(salt) + ", \"note\": [1, {\"a\": null}]}",
         true},
        {"count written with a fraction", file(quoted(salt), quoted(digest), count + ".0"), true},
        {"count written with an exponent", file(quoted(salt), quoted(digest), "1e5"), true},
        // Not readable as JSON.
        {"empty file", "", false},
        {"not JSON", "salt=" + salt, false},
        {"cut short", good.substr(0, good.size() - 1), false},
        {"text after the object", good + "x", false},
        {"not UTF-8", file(quoted(salt), quoted(digest), count) + " \xff", false},
        {"not UTF-8 inside a string",
         "{\"note\": \"\xe9\", \"salt\": " + quoted(salt) + ", \"digest\": " + quoted(digest) +
             ", \"iterations\": " + count + "}",
         false},
        // Not an object.
        {"array", "[" + good + "]", false},
        {"string", quoted(digest), false},
        {"null", "null", false},
        // A key missing.
        {"no salt", file(std::nullopt, quoted(digest), count), false},
        {"no digest", file(quoted(salt), std::nullopt, count), false},
        {"no iterations", file(quoted(salt), quoted(digest), std::nullopt), false},
        // A value of the wrong type.
        {"salt a number", file("1234", quoted(digest), count), false},
        {"salt null", file("null", quoted(digest), count), false},
        {"digest a list", file(quoted(salt), "[" + quoted(digest) + "]", count), false},
        {"digest an object", file(quoted(salt), "{\"hex\": " + quoted(digest) + "}", count), false},
        {"iterations a string", file(quoted(salt), quoted(digest), "\"" + count + "\""), false},
        {"iterations true", file(quoted(salt), quoted(digest), "true"), false},
        {"iterations null", file(quoted(salt), quoted(digest), "null"), false},
        // Not hexadecimal.
        {"digest with a g", file(quoted(salt), quoted("g" + digest.substr(1)), count), false},
        {"digest with a blank", file(quoted(salt), quoted(" " + digest.substr(1)), count), false},
        {"digest with 0x", file(quoted(salt), quoted("0x" + digest), count), false},
        {"digest with a full-width digit",
         file(quoted(salt), quoted("\\uff11" + digest.substr(1)), count), false},
        {"salt of odd length", file(quoted(salt.substr(1)), quoted(digest), count), false},
        // A digest of another length never matches.
        {"digest one byte short", file(quoted(salt), quoted(digest.substr(2)), count), false},
        {"digest one byte long", file(quoted(salt), quoted(digest + "00"), count), false},
        {"digest empty", file(quoted(salt), quoted(""), count), false},
        // Counts that are not a whole number in the accepted range, or not the one used.
        {"iterations 0", file(quoted(salt), quoted(digest), "0"), false},
        {"iterations -2", file(quoted(salt), quoted(digest), "-2"), false},
        {"iterations not whole", file(quoted(salt), quoted(digest), count + ".5"), false},
        {"iterations 1e300", file(quoted(salt), quoted(digest), "1e300"), false},
        {"iterations beyond 2^64", file(quoted(salt), quoted(digest), "99999999999999999999"),
         false},
        {"iterations not the ones used", file(quoted(salt), quoted(digest), "100001"), false},
        // Other values.
        {"other salt", file(quoted(flipped_salt), quoted(digest), count), false},
        {"empty salt", file(quoted(""), quoted(digest), count), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::write_file(pin_file(), c.text);
        EXPECT_TRUE(fo::has_delete_pin());
        EXPECT_EQ(fo::verify_delete_pin("1234"), c.verifies);
        if (!c.verifies) {
            for (const std::string entered : {"", "0000", "12345"}) {
                EXPECT_FALSE(fo::verify_delete_pin(entered)) << entered;
            }
        }
    }
}

// Every verification derives the stored count on the GUI thread: a count beyond the range
// would hold it for minutes (2^31-1 rounds take about 24 minutes here). Each file is right
// for its count, so only the range decides.
TEST_F(PinStoreTest, IterationCountsOutsideTheRangeAreDamaged) {
    static_assert(fo::PIN_MIN_ITERATIONS == 100000 && fo::PIN_MAX_ITERATIONS == 10000000);
    struct Case {
        std::uint32_t iterations;
        // PBKDF2-HMAC-SHA256("1234", salt 00 01 .. 0f, iterations), computed independently.
        const char* digest;
        bool verifies;
    };
    const Case cases[] = {
        {99999, "269c0ae7eec2321e8b85cdf25b50aa1eaf3a6f18f6c92344eb78738459b8b004", false},
        {100000, "869e6c8350c5beb0acc399fbaac3b60d220433896b26a647734d0d8f1586e1fa", true},
        {10000000, "3c0dc8b27fda6e997eda00b1d4fe6fd346ddcf3eb85898835d4a59e80951cd23", true},
        {10000001, "1d2278ca83fefd42c64f62ccb1a4fd901758d806fab6e6b259c63f6f671adb5a", false},
    };
    fo::app_data_root();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iterations);
        test_support::write_file(pin_file(),
                                 "{\"salt\": \"000102030405060708090a0b0c0d0e0f\", \"digest\": \"" +
                                     std::string(c.digest) +
                                     "\", \"iterations\": " + std::to_string(c.iterations) + "}");
        EXPECT_TRUE(fo::has_delete_pin());
        EXPECT_EQ(fo::verify_delete_pin("1234"), c.verifies);
    }
}

// The file is read whole on the GUI thread: past the cap it is damaged, not read on.
TEST_F(PinStoreTest, FileLargerThanTheCapIsDamaged) {
    fo::set_delete_pin("1234", FAST);
    const std::string text = read_file(pin_file());
    ASSERT_LT(text.size(), fo::PIN_FILE_MAX_SIZE);
    // Trailing blanks keep the JSON valid.
    const std::string at_cap = text + std::string(fo::PIN_FILE_MAX_SIZE - text.size(), ' ');
    test_support::write_file(pin_file(), at_cap);
    EXPECT_TRUE(fo::verify_delete_pin("1234"));
    test_support::write_file(pin_file(), at_cap + " ");
    EXPECT_TRUE(fo::has_delete_pin());
    EXPECT_FALSE(fo::verify_delete_pin("1234"));
}

TEST_F(PinStoreTest, SomethingOtherThanAFileIsNoPin) {
    // A folder, and on Linux a FIFO (which must not hang the read) and a dangling link.
    fs::create_directories(pin_file() / "inner");
    EXPECT_FALSE(fo::has_delete_pin());
    EXPECT_FALSE(fo::verify_delete_pin("1234"));
    fs::remove_all(pin_file());
#ifndef _WIN32
    ASSERT_EQ(::mkfifo(pin_file().c_str(), 0600), 0);
    EXPECT_FALSE(fo::has_delete_pin());
    EXPECT_FALSE(fo::verify_delete_pin("1234"));
    fs::remove(pin_file());
    fs::create_symlink(folder() / "missing.json", pin_file());
    EXPECT_FALSE(fo::has_delete_pin());
    EXPECT_FALSE(fo::verify_delete_pin("1234"));
#endif
}

#ifdef _WIN32

TEST_F(PinStoreTest, UnreadableFileCountsAsSetAndNeverVerifies) {
    fo::set_delete_pin("1234", FAST);
    // Held open without sharing, the file cannot be read by anyone else.
    const HANDLE lock = CreateFileW(pin_file().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    const bool has = fo::has_delete_pin();
    const bool verified = fo::verify_delete_pin("1234");
    CloseHandle(lock);
    EXPECT_TRUE(has);
    EXPECT_FALSE(verified);
    EXPECT_TRUE(fo::verify_delete_pin("1234"));
}

#else

// Root reads every file whatever its mode: then the check runs in a child that drops to
// the unprivileged user "nobody". Bit 0: has_delete_pin, bit 1: verify_delete_pin.
std::string check_as_unprivileged_user() {
    return test_support::in_child(
        [] {
            return std::to_string((fo::has_delete_pin() ? 1 : 0) |
                                  (fo::verify_delete_pin("1234") ? 2 : 0));
        },
        {.drop_to = test_support::NOBODY});
}

TEST_F(PinStoreTest, UnreadableFileCountsAsSetAndNeverVerifies) {
    fo::set_delete_pin("1234", FAST);
    // The folders may be passed through, the file (owner-only) is not readable to others.
    for (fs::path step = folder(); step != m_dir.path().parent_path(); step = step.parent_path()) {
        fs::permissions(step, fs::perms::others_exec | fs::perms::group_exec,
                        fs::perm_options::add);
    }
    fs::permissions(pin_file(), fs::perms::none);
    EXPECT_EQ(check_as_unprivileged_user(), "1");
    fs::permissions(pin_file(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fo::verify_delete_pin("1234"));
}

TEST_F(PinStoreTest, FileIsReadableByItsOwnerOnly) {
    const mode_t previous = ::umask(022);
    // A leftover temporary and an earlier PIN file, both readable by everyone.
    fo::app_data_root();
    test_support::write_file(temporary_file(), "half written");
    test_support::write_file(pin_file(), "{}");
    ::chmod(temporary_file().c_str(), 0644);
    ::chmod(pin_file().c_str(), 0644);
    fo::set_delete_pin("1234", FAST);
    ::umask(previous);

    struct stat info {};
    ASSERT_EQ(::stat(pin_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(names_in_folder(), std::vector<std::string>{"delete_pin.json"});
    EXPECT_TRUE(fo::verify_delete_pin("1234"));
}

#endif

TEST_F(PinStoreTest, FailedWriteKeepsTheEarlierPin) {
    fo::set_delete_pin("1234", FAST);
    const std::string before = read_file(pin_file());
    // A folder where the temporary file must go: the write fails before the replace.
    fs::create_directories(temporary_file() / "inner");
    EXPECT_THROW(fo::set_delete_pin("5678", FAST), fo::IoError);
    EXPECT_EQ(read_file(pin_file()), before);
    EXPECT_TRUE(fo::verify_delete_pin("1234"));
    EXPECT_FALSE(fo::verify_delete_pin("5678"));
}

} // namespace
