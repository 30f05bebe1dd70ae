/*
 * These table-driven tests pin down three functions by exact bytes: one makes clean UTF-8 of text
 * in an unstated encoding, one makes control and malformed bytes visible in messages, and one
 * tells UTF-16 and UTF-32 from other data. Each test walks its table with checks that do not stop
 * it, so a failing row does not hide those after it. Some literals are split before a letter such
 * as b, since a hex escape would take that letter as one more digit.
 */
#include "input/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvast {
namespace {

TEST(CleanTagText, GivesUtf8WithoutControls) {
    const struct {
        const char* what;
        std::string text;
        std::string dropped;   // Controls::Drop
        std::string asSpaces;  // Controls::AsSpaces
    } cases[] = {
        {"ASCII", "Anderssen, Adolf", "Anderssen, Adolf", "Anderssen, Adolf"},
        {"a tab is a space either way", "a\tb", "a b", "a b"},
        {"C0 controls and DEL",
         "a\x01\x1b[0m\x7f"
         "b",
         "a[0mb", "a  [0m b"},
        {"C1 controls in UTF-8",
         "a\xc2\x85\xc2\x9b"
         "b",
         "ab", "a  b"},
        {"UTF-8 kept", "M\xc3\xbcller \xe2\x80\x93", "M\xc3\xbcller \xe2\x80\x93", "M\xc3\xbcller \xe2\x80\x93"},
        {"Latin-1", "R\xe9ti", "R\xc3\xa9ti", "R\xc3\xa9ti"},
        {"Windows-1252", "\x93x\x94 \x80", "\xe2\x80\x9cx\xe2\x80\x9d \xe2\x82\xac",
         "\xe2\x80\x9cx\xe2\x80\x9d \xe2\x82\xac"},
        {"unassigned in Windows-1252",
         "a\x81\x9d"
         "b",
         "ab", "a  b"},
        {"a byte that is not UTF-8 makes it Latin-1", "\xc3\xa9\xff", "\xc3\x83\xc2\xa9\xc3\xbf",
         "\xc3\x83\xc2\xa9\xc3\xbf"},
    };
    // Each text goes through both modes, which differ in what a control leaves behind. AsSpaces
    // gives one space for a character, not for a byte: the four bytes C2 85 C2 9B are two controls
    // and leave two spaces.
    for (const auto& c : cases) {
        EXPECT_EQ(cleanTagText(c.text, Controls::Drop), c.dropped) << c.what;
        EXPECT_EQ(cleanTagText(c.text, Controls::AsSpaces), c.asSpaces) << c.what;
    }
}

TEST(EscapedForMessage, ShowsControlsAndInvalidBytesAsEscapes) {
    const struct {
        // A std::string can hold a zero byte, but only when the row gives the length, as a plain
        // literal would end there.
        std::string text;
        std::string shown;
    } cases[] = {
        {"Nf3", "Nf3"},
        {std::string("\0\x01\x1b\x7f", 4), "\\x00\\x01\\x1b\\x7f"},
        {"\xc2\x9b"
         "31m\xc2\x85",
         "\\u009b31m\\u0085"},
        {"\x9b\xff\xfe", "\\x9b\\xff\\xfe"},
        {"M\xc3\xbcller \xe2\x80\x93 \xf0\x9f\x98\x80", "M\xc3\xbcller \xe2\x80\x93 \xf0\x9f\x98\x80"},
        {"\xe2\x80", "\\xe2\\x80"},           // a sequence cut short
        {"\xc0\xaf", "\\xc0\\xaf"},           // an overlong form
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(escapedForMessage(c.text), c.shown) << c.shown;
}

// Pads each byte, not each character, with zeros: "[" at width 2 becomes 5B 00, or 00 5B when
// big-endian.
std::string wide(const std::string& text, int width, bool bigEndian) {
    std::string out;
    for (char c : text) {
        const std::string zeros(static_cast<std::size_t>(width - 1), '\0');
        out += bigEndian ? zeros + c : c + zeros;
    }
    return out;
}

TEST(WideTextEncoding, TellsUtf16AndUtf32FromPgnAndBinaryData) {
    const std::string pgn = "[Event \"x\"]\n[White \"R\xc3\xa9ti\"]\n\n1. e4 *\n";
    // The explicit length of 7 keeps the leading zero byte and all that follows it.
    std::string junk("\0\x01\x02\x7f\xff\xfe ", 7);
    // Unsigned arithmetic wraps, so the top byte of each product gives scattered but repeatable
    // data: 0 for i = 0, 9E for i = 1.
    for (unsigned i = 0; i < 600; ++i) junk += static_cast<char>((i * 2654435761u) >> 24);
    const struct {
        const char* what;
        std::string head;
        const char* encoding;
    } cases[] = {
        {"UTF-8", pgn, nullptr},
        {"UTF-8 with its mark", "\xef\xbb\xbf" + pgn, nullptr},
        {"empty", "", nullptr},
        {"binary data with zero bytes", junk, nullptr},
        {"UTF-16LE with its mark", "\xff\xfe" + wide(pgn, 2, false), "UTF-16"},
        {"UTF-16BE with its mark", "\xfe\xff" + wide(pgn, 2, true), "UTF-16"},
        {"UTF-16LE", wide(pgn, 2, false), "UTF-16"},
        {"UTF-16BE", wide(pgn, 2, true), "UTF-16"},
        {"UTF-16 of one character", wide("[", 2, false), nullptr},
        {"UTF-32LE with its mark", std::string("\xff\xfe\0\0", 4) + wide(pgn, 4, false), "UTF-32"},
        {"UTF-32BE with its mark", std::string("\0\0\xfe\xff", 4) + wide(pgn, 4, true), "UTF-32"},
        {"UTF-32LE", wide(pgn, 4, false), "UTF-32"},
        {"UTF-32BE", wide(pgn, 4, true), "UTF-32"},
    };
    for (const auto& c : cases) {
        const char* found = wideTextEncoding(reinterpret_cast<const unsigned char*>(c.head.data()), c.head.size());
        // Compares the characters rather than the pointers, and takes two null pointers as equal,
        // which the rows without a wide encoding need.
        EXPECT_STREQ(found, c.encoding) << c.what;
    }
}

}  // namespace
}  // namespace kelvast
