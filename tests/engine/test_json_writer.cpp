#include "json_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace fo = file_organizer_engine;
using fo::Json;

namespace {

TEST(JsonStrings, EscapesEverythingOutsidePrintableAscii) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"printable ASCII stays", " Az09~!", R"(" Az09~!")"},
        {"two-byte letter", "caf\xc3\xa9", R"("caf\u00e9")"},
        {"three-byte sign", "\xe2\x82\xac", R"("\u20ac")"},
        {"last BMP character", "\xef\xbf\xbf", R"("\uffff")"},
        {"emoji as a lower-case surrogate pair", "\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
        {"highest code point", "\xf4\x8f\xbf\xbf", R"("\udbff\udfff")"},
        {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other controls", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"DEL", "\x7f", R"("\u007f")"},
        {"line separator U+2028", "\xe2\x80\xa8", R"("\u2028")"},
        {"quotes and backslashes", R"(say "hi" \ )", R"("say \"hi\" \\ ")"},
        {"Windows path", R"(C:\Users\Zoë\a.jpg)", R"("C:\\Users\\Zo\u00eb\\a.jpg")"},
        // Bytes of a Linux file name that are not UTF-8 stay recognisable one by one.
        {"lone Latin-1 byte", "caf\xe9.jpg", R"("caf\udce9.jpg")"},
        {"bytes 0x80 and 0xff", "\x80\xff", R"("\udc80\udcff")"},
        {"truncated sequence", "\xe2\x82", R"("\udce2\udc82")"},
        {"truncated at the end after a valid letter", "\xc3\xa9\xc3", R"("\u00e9\udcc3")"},
        {"overlong slash", "\xc0\xaf", R"("\udcc0\udcaf")"},
        {"encoded surrogate", "\xed\xa0\x80", R"("\udced\udca0\udc80")"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},
        {"empty", "", R"("")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fo::json_string_literal(c.input), c.expected);
        EXPECT_EQ(fo::to_compact_json(Json(c.input)), c.expected);
    }
}

TEST(JsonNumbers, WritesIntegersPlainAndFloatsShortest) {
    struct Case {
        Json value;
        const char* expected;
    };
    const Case cases[] = {
        {Json(0), "0"},
        {Json(-1), "-1"},
        {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Json(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
        {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Json(1.0), "1.0"},
        {Json(0.0), "0.0"},
        {Json(-0.0), "-0.0"},
        {Json(100.0), "100.0"},
        {Json(0.1), "0.1"},
        {Json(-1234.5), "-1234.5"},
        {Json(1734567890.5), "1734567890.5"},
        {Json(1734567890.0), "1734567890.0"},
        {Json(1734567890.123456), "1734567890.123456"},
        {Json(0.1 + 0.2), "0.30000000000000004"},
        {Json(1.0 / 3.0), "0.3333333333333333"},
        // Fixed notation from 1e-4 up to below 1e16, scientific outside.
        {Json(1e-4), "0.0001"},
        {Json(0.00012345), "0.00012345"},
        {Json(9.999999999999999e-05), "9.999999999999999e-05"},
        {Json(1e-5), "1e-05"},
        {Json(1e15), "1000000000000000.0"},
        {Json(9999999999999998.0), "9999999999999998.0"},
        {Json(1e16), "1e+16"},
        {Json(123456789012345678.0), "1.2345678901234568e+17"},
        {Json(1.5e300), "1.5e+300"},
        {Json(-1e22), "-1e+22"},
        {Json(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
        {Json(std::numeric_limits<double>::min()), "2.2250738585072014e-308"},
        {Json(std::numeric_limits<double>::denorm_min()), "5e-324"},
        {Json(std::numeric_limits<double>::quiet_NaN()), "null"},
        {Json(std::numeric_limits<double>::infinity()), "null"},
        {Json(-std::numeric_limits<double>::infinity()), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(fo::to_compact_json(c.value), c.expected);
        EXPECT_EQ(fo::to_indented_json(c.value, "\n"), c.expected);
    }
}

// Arbitrary bit patterns, so that rounding faults anywhere in the range would show.
TEST(JsonNumbers, EveryFloatReadsBackToTheSameBits) {
    std::mt19937_64 random(20261220);
    for (int i = 0; i < 200000; ++i) {
        const double value = std::bit_cast<double>(random());
        const std::string text = fo::to_compact_json(Json(value));
        if (!std::isfinite(value)) {
            EXPECT_EQ(text, "null");
            continue;
        }
        double back = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(result.ptr, text.data() + text.size()) << text;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
        // Never written like an integer, which would read back as one.
        ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
    }
}

TEST(JsonForms, CompactAndIndentedTexts) {
    struct Case {
        const char* name;
        Json value;
        const char* compact;
        const char* indented;
    };
    Json mixed = Json::object();
    mixed["path"] = "C:\\Zo\xc3\xab";
    mixed["size"] = 1024;
    mixed["modified"] = 1734567890.5;
    mixed["ok"] = true;
    mixed["none"] = nullptr;
    const Case cases[] = {
        {"empty object", Json::object(), "{}", "{}"},
        {"empty list", Json::array(), "[]", "[]"},
        {"scalars alone", Json::parse("true"), "true", "true"},
        {"false", Json::parse("false"), "false", "false"},
        {"null", Json(), "null", "null"},
        {"key order as inserted", Json::parse(R"({"z": 1, "a": 2, "m": 3})"),
         R"({"z": 1, "a": 2, "m": 3})", "{\n  \"z\": 1,\n  \"a\": 2,\n  \"m\": 3\n}"},
        {"member kinds", mixed,
         R"({"path": "C:\\Zo\u00eb", "size": 1024, "modified": 1734567890.5, "ok": true, )"
         R"("none": null})",
         "{\n  \"path\": \"C:\\\\Zo\\u00eb\",\n  \"size\": 1024,\n  \"modified\": 1734567890.5,\n"
         "  \"ok\": true,\n  \"none\": null\n}"},
        {"nested lists and objects",
         Json::parse(R"({"a": [1, {"b": [], "c": {}}, [2, 3]], "d": {"e": "f"}})"),
         R"({"a": [1, {"b": [], "c": {}}, [2, 3]], "d": {"e": "f"}})",
         "{\n"
         "  \"a\": [\n"
         "    1,\n"
         "    {\n"
         "      \"b\": [],\n"
         "      \"c\": {}\n"
         "    },\n"
         "    [\n"
         "      2,\n"
         "      3\n"
         "    ]\n"
         "  ],\n"
         "  \"d\": {\n"
         "    \"e\": \"f\"\n"
         "  }\n"
         "}"},
        {"list at the top", Json::parse(R"(["x", [], {}])"), R"(["x", [], {}])",
         "[\n  \"x\",\n  [],\n  {}\n]"},
        {"keys escaped like values", Json::parse(R"({"k\u00e9\"y\n": 0})"),
         R"({"k\u00e9\"y\n": 0})", "{\n  \"k\\u00e9\\\"y\\n\": 0\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fo::to_compact_json(c.value), c.compact);
        EXPECT_EQ(fo::to_indented_json(c.value, "\n"), c.indented);
    }
}

TEST(JsonForms, IndentedUsesTheGivenLineBreakAndNoneAtTheEnd) {
    const Json value = Json::parse(R"({"a": [1], "b": {}})");
    EXPECT_EQ(fo::to_indented_json(value, "\r\n"),
              "{\r\n  \"a\": [\r\n    1\r\n  ],\r\n  \"b\": {}\r\n}");
}

} // namespace
