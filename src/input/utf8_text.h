// Text from the input as it may be shown: tag values and moves are bytes in
// whatever encoding the file was written in, and may hold control characters
// that a terminal would obey. These functions turn them into valid UTF-8
// without controls, for the include file, the list and the messages.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvast {

// The code point of the UTF-8 sequence at the start of `text` and its length,
// or nothing when it is not a valid sequence (overlong forms and surrogates
// included).
std::optional<std::pair<char32_t, std::size_t>> decodeUtf8(std::string_view text);

bool validUtf8(std::string_view text);

void appendUtf8(std::string& out, char32_t c);

// Whether `c` is a C0 or C1 control character or DEL.
constexpr bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

// What becomes of the control characters of a tag value.
enum class Controls {
    Drop,      // dropped (a tab becomes a space)
    AsSpaces,  // each becomes a space
};

// A tag value as UTF-8: text that is not valid UTF-8 is read as Latin-1 with
// 0x80-0x9f as Windows-1252 (its five unassigned bytes count as controls);
// C0 and C1 control characters and DEL are dropped or become spaces, a tab
// always becomes a space.
std::string cleanTagText(std::string_view text, Controls controls);

// Text from the input quoted in a message: valid UTF-8 stays, a C0 control or
// DEL is shown as \x00, a C1 control as \u009b and a byte that is not part of
// valid UTF-8 as \xff.
std::string escapedForMessage(std::string_view text);

// The encoding of text that begins with `head` when it is UTF-16 or UTF-32,
// which kelvast does not read: "UTF-16" or "UTF-32" by a byte-order mark, or
// by the zero bytes of ASCII characters in the first line; null otherwise.
const char* wideTextEncoding(const unsigned char* head, std::size_t size);

// How many bytes of the input wideTextEncoding() looks at.
constexpr std::size_t kWideTextHead = 512;

}  // namespace kelvast
