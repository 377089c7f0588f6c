#include "text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace fo = file_organizer_engine;

namespace {

TEST(TrimSpace, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"  a b  ", "a b"},
        {"\t\r\n\v\f x \x1f", "x"},
        {"\xc2\xa0"
         "a"
         "\xe3\x80\x80",
         "a"}, // U+00A0, U+3000
        {"\xe2\x80\xa8"
         "a"
         "\xc2\x85",
         "a"}, // U+2028, U+0085
        {"\xe2\x80\x8b"
         "a",
         "\xe2\x80\x8b"
         "a"},              // U+200B is not white space
        {"a\xc2", "a\xc2"}, // a truncated sequence stays
        {"   ", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(fo::trim_space(input), expected) << input;
    }
}

TEST(LowerText, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"PHOTO.JPG", "photo.jpg"},
        {"\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9"}, // ÉTÉ
        {"\xce\xa3\xce\x91", "\xcf\x83\xce\xb1"},   // ΣΑ
        {"\xd0\x9f", "\xd0\xbf"},                   // П
        {"caf\xe9", "caf\xe9"},                     // invalid byte kept
#ifndef _WIN32
        {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"}, // Deseret, above U+FFFF
#endif
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(fo::lower_text(input), expected) << input;
    }
}

TEST(DecodeUtf8, RejectsOverlongSurrogatesAndTruncation) {
    for (const std::string bad :
         {"\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80", "\x80"}) {
        EXPECT_FALSE(fo::is_valid_utf8(bad)) << bad;
    }
    EXPECT_TRUE(fo::is_valid_utf8("plain \xe2\x82\xac \xf0\x9f\x93\xb7"));
}

} // namespace
