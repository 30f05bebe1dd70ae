/*
 * Decodes and encodes UTF-8 one code point at a time, and builds on that the cleaning of tag
 * values, the escaping of quoted input and a guess at UTF-16 or UTF-32. decodeUtf8() is the one
 * judge of validity: validUtf8() and the two text functions step through their input by the
 * lengths it returns. cleanTagText() picks one encoding for the whole value, while
 * escapedForMessage() decides anew at each position. The functions share no state beyond a
 * constant table.
 */
#include "input/utf8_text.h"

#include <algorithm>
#include <cstdio>

namespace kelvast {

namespace {

// Windows-1252's characters for 0x80-0x9f, which Latin-1 leaves to control
// codes; 0 where Windows-1252 has none either.
constexpr char32_t kWindows1252[32] = {0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
                                       0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017d, 0,
                                       0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
                                       0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178};

}  // namespace

// `text` must not be empty, since the lead byte is read before any length check; the loops below
// call it only while bytes remain.
std::optional<std::pair<char32_t, std::size_t>> decodeUtf8(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return std::pair<char32_t, std::size_t>{lead, 1};
    std::size_t length;
    char32_t c;
    char32_t least;
    // 0xc0 and 0xc1 could only begin overlong forms, and 0xf5 and above only values past 0x10ffff,
    // so they are refused here with stray continuation bytes.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, c = lead & 0x1f, least = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, c = lead & 0x0f, least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, c = lead & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: e2 82 ac gives 0x2, then 0x82, then 0x20ac.
        c = (c << 6) | (byte(i) & 0x3f);
    }
    // The lead byte alone cannot rule these out: e0 80 80 decodes to 0, below `least`, ed a0 80 to
    // the surrogate 0xd800, and f4 90 80 80 to 0x110000.
    if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return std::nullopt;
    return std::pair<char32_t, std::size_t>{c, length};
}

bool validUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = decodeUtf8(text.substr(i));
        if (!decoded) return false;
        i += decoded->second;
    }
    return true;
}

// `c` must be a valid code point, as it is not checked: a surrogate would be written as three
// bytes that decodeUtf8() rejects.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

std::string cleanTagText(std::string_view text, Controls controls) {
    // A single invalid byte makes the whole value be read byte by byte, so its valid sequences
    // come out as several characters too.
    const bool utf8 = validUtf8(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = static_cast<unsigned char>(text[i]);
        if (utf8) {
            const auto decoded = decodeUtf8(text.substr(i));
            c = decoded->first;
            i += decoded->second;
        } else {
            // An unassigned byte such as 0x81 becomes 0 here, which the control test below then
            // drops or turns into a space.
            if (c >= 0x80 && c < 0xa0) c = kWindows1252[c - 0x80];
            ++i;
        }
        // The tab is tested first because it is itself a control and would otherwise vanish under
        // Controls::Drop.
        if (c == '\t' || (isControl(c) && controls == Controls::AsSpaces))
            out += ' ';
        else if (!isControl(c))
            appendUtf8(out, c);
    }
    return out;
}

std::string escapedForMessage(std::string_view text) {
    std::string out;
    char escaped[8];
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = decodeUtf8(text.substr(i));
        if (!decoded) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += escaped;
            // Only one byte is skipped, so a valid character right after a broken sequence is
            // still kept.
            ++i;
            continue;
        }
        const auto [c, length] = *decoded;
        if (c < 0x80 && isControl(c)) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
            out += escaped;
        } else if (isControl(c)) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

const char* wideTextEncoding(const unsigned char* head, std::size_t size) {
    const auto starts = [&](const char* mark, std::size_t n) {
        return size >= n && std::string_view(reinterpret_cast<const char*>(head), n) == std::string_view(mark, n);
    };
    // UTF-32 goes first, because its little-endian mark begins with the UTF-16 one.
    if (starts("\xff\xfe\0\0", 4) || starts("\0\0\xfe\xff", 4)) return "UTF-32";
    if (starts("\xff\xfe", 2) || starts("\xfe\xff", 2)) return "UTF-16";
    // Without a mark: PGN text is mostly ASCII, whose characters are one byte
    // and three zero bytes in UTF-32 and one byte and a zero in UTF-16, the
    // zeros on the same side of each character. Text that is UTF-8 has no
    // zero bytes; binary data has them anywhere.
    size = std::min(size, kWideTextHead) / 4 * 4;
    // Zeros are counted by position within each group of four bytes; "1." in little-endian UTF-32
    // gives 0, 2, 2, 2.
    std::size_t zeros[4] = {};
    for (std::size_t i = 0; i < size; ++i) zeros[i % 4] += head[i] == 0;
    const std::size_t quads = size / 4;
    if (quads >= 2 && ((zeros[2] == quads && zeros[3] == quads) || (zeros[0] == quads && zeros[1] == quads)))
        return "UTF-32";
    const std::size_t pairs = size / 2;
    const std::size_t even = zeros[0] + zeros[2];
    const std::size_t odd = zeros[1] + zeros[3];
    // One side must have no zeros, but half the pairs may lack one on the other, which leaves room
    // for characters beyond Latin-1.
    if (pairs >= 2 && ((even == 0 && odd * 2 >= pairs) || (odd == 0 && even * 2 >= pairs))) return "UTF-16";
    return nullptr;
}

}  // namespace kelvast
