#include "document_excerpt.h"
#include "test_support.h"
#include "text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace fo = file_organizer_engine;

namespace {

constexpr std::size_t LIMIT = fo::DOCUMENT_EXCERPT_LENGTH;

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// The steps applied to the whole document at once, written independently of the
// streaming class: decoding by maximal subparts, then the text steps on code points.
std::u32string reference_decode(std::string_view bytes) {
    std::u32string out;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[pos]);
        std::size_t length = 0;
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        if (lead < 0x80) {
            out.push_back(lead);
            ++pos;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            lower = lead == 0xE0 ? 0xA0 : 0x80;
            upper = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            lower = lead == 0xF0 ? 0x90 : 0x80;
            upper = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            out.push_back(0xFFFD);
            ++pos;
            continue;
        }
        std::size_t valid = 1; // bytes of the longest well-formed prefix
        while (valid < length && pos + valid < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[pos + valid]);
            const unsigned char low = valid == 1 ? lower : 0x80;
            const unsigned char high = valid == 1 ? upper : 0xBF;
            if (next < low || next > high) {
                break;
            }
            ++valid;
        }
        if (valid < length) {
            out.push_back(0xFFFD);
            pos += valid;
            continue;
        }
        std::size_t check = pos;
        out.push_back(*fo::decode_utf8(bytes, check));
        pos += length;
    }
    return out;
}

std::string reference_excerpt(std::string_view bytes) {
    const std::u32string decoded = reference_decode(bytes);
    std::u32string text;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const char32_t c = decoded[i];
        if (c == U'\r') {
            text.push_back(U'\n');
            if (i + 1 < decoded.size() && decoded[i + 1] == U'\n') {
                ++i;
            }
        } else if (c == U'\t') {
            text.append(U"    ");
        } else {
            text.push_back(c);
        }
    }
    const auto trim_end = [](std::u32string& s) {
        while (!s.empty() && fo::is_space(s.back())) {
            s.pop_back();
        }
    };
    std::size_t begin = 0;
    while (begin < text.size() && fo::is_space(text[begin])) {
        ++begin;
    }
    text.erase(0, begin);
    trim_end(text);
    bool cut = false;
    if (text.size() > LIMIT) {
        text.resize(LIMIT);
        trim_end(text);
        cut = true;
    }
    std::string out;
    for (const char32_t c : text) {
        fo::append_utf8(out, c);
    }
    if (cut) {
        out += "\n\n...";
    }
    return out.empty() ? "Document is empty" : out;
}

std::string excerpt_in_pieces(std::string_view bytes, std::size_t piece) {
    fo::DocumentExcerpt excerpt;
    for (std::size_t pos = 0; pos < bytes.size() && !excerpt.decided(); pos += piece) {
        excerpt.feed(bytes.substr(pos, piece));
    }
    return excerpt.finish();
}

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(DocumentExcerpt, Table) {
    const std::string full = repeat("a", LIMIT);
    const Case cases[] = {
        {"exactly the limit, then white space", "\n\n  " + full + " \t\r\n  ", full},
        {"exactly the limit", full, full},
        {"one more", full + "b", full + "\n\n..."},
        {"one more after white space", full + " \n b", full + "\n\n..."},
        {"white space at the cut is trimmed", repeat("a", LIMIT - 2) + "  b",
         repeat("a", LIMIT - 2) + "\n\n..."},
        {"a tab counts four", repeat("a", LIMIT - 4) + "\tb", repeat("a", LIMIT - 4) + "\n\n..."},
        {"a tab inside", "x\ty", "x    y"},
        {"only white space", " \t\r\n\xe3\x80\x80\xc2\xa0\f\v", "Document is empty"},
        {"empty", "", "Document is empty"},
        {"line ends", "a\r\nb\rc\n\rd\r", "a\nb\nc\n\nd"},
        {"leading empty lines", "\r\n\r\n\ntext", "text"},
        {"markup stays", "{\\rtf1 <b>x</b>}", "{\\rtf1 <b>x</b>}"},
        // Maximal subparts, as Unicode recommends: one replacement per broken sequence.
        {"truncated sequence", "a\xe2\x82z", "a\xef\xbf\xbdz"},
        {"stray continuation bytes", "\x80\xbf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"overlong", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", repeat("\xef\xbf\xbd", 4)},
        {"latin-1 text", "caf\xe9 au lait", "caf\xef\xbf\xbd au lait"},
        {"truncated at the end", "end\xf0\x9f\x93", "end\xef\xbf\xbd"},
        {"valid text", "\xe2\x82\xac \xf0\x9f\x93\xb7", "\xe2\x82\xac \xf0\x9f\x93\xb7"},
        {"a byte-order mark is a character", "\xef\xbb\xbfhi", "\xef\xbb\xbfhi"},
        {"a replacement counts one", repeat("\xff", LIMIT) + " x",
         repeat("\xef\xbf\xbd", LIMIT) + "\n\n..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reference_excerpt(c.input), c.expected);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
            EXPECT_EQ(excerpt_in_pieces(c.input, piece), c.expected) << "pieces of " << piece;
        }
    }
}

// Random documents around the limit, fed in random pieces, against the whole-text steps.
TEST(DocumentExcerpt, EqualsTheWholeTextSteps) {
    const std::vector<std::string> alphabet = {"a",
                                               "Z",
                                               " ",
                                               "  ",
                                               "\t",
                                               "\r",
                                               "\n",
                                               "\r\n",
                                               "\xc3\xa9",
                                               "\xe3\x80\x80",
                                               "\xf0\x9f\x93\xb7",
                                               "\xff",
                                               "\xe2\x82",
                                               "\xed\xa0",
                                               "\xf0\x9f",
                                               "\xc2\xa0",
                                               "\x1f"};
    std::mt19937 random(20240601);
    for (int round = 0; round < 400; ++round) {
        std::string input;
        const std::size_t pieces = LIMIT - 40 + random() % 80;
        // Runs of white space at both ends make the trims and the cut meet.
        input += repeat(" ", random() % 5);
        for (std::size_t i = 0; i < pieces; ++i) {
            input += alphabet[random() % alphabet.size()];
        }
        input += repeat(random() % 2 ? " " : "\t", random() % 2000);
        if (random() % 3 == 0) {
            input += "z";
        }
        const std::string expected = reference_excerpt(input);
        EXPECT_EQ(excerpt_in_pieces(input, 1 + random() % 7000), expected) << "round " << round;
    }
}

TEST(DocumentExcerpt, DecidesAsSoonAsTextFollowsTheLimit) {
    fo::DocumentExcerpt excerpt;
    EXPECT_FALSE(excerpt.feed(repeat("a", LIMIT)));
    EXPECT_FALSE(excerpt.feed(repeat(" \n", 5000))); // white space alone settles nothing
    EXPECT_TRUE(excerpt.feed("b"));
    EXPECT_TRUE(excerpt.decided());
    EXPECT_EQ(excerpt.finish(), repeat("a", LIMIT) + "\n\n...");
}

TEST(DocumentPreviewText, Files) {
    test_support::TempDir dir;
    test_support::write_file(dir / "notes.txt", "\r\n\tHello\r\nworld\t\r\n");
    EXPECT_EQ(fo::document_preview_text(dir / "notes.txt"), "Hello\nworld");
    test_support::write_file(dir / "blank.txt", " \n\n ");
    EXPECT_EQ(fo::document_preview_text(dir / "blank.txt"), "Document is empty");
    EXPECT_EQ(fo::document_preview_text(dir / "missing.txt"), "Document preview unavailable");
    std::filesystem::create_directory(dir / "folder.txt");
    EXPECT_EQ(fo::document_preview_text(dir / "folder.txt"), "Document preview unavailable");

    // A large sparse file: text, then zero bytes (not white space) far past the limit.
    const auto large = dir / "large.log";
    test_support::write_file(large, "start\n");
    std::filesystem::resize_file(large, std::uintmax_t{1} << 30);
    EXPECT_EQ(fo::document_preview_text(large),
              "start\n" + std::string(LIMIT - 6, '\0') + "\n\n...");
}

} // namespace
