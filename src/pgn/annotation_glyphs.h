// Annotation tokens and the Unicode characters that PGN from the web and from
// word processors writes in place of ASCII.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvast {

struct Annotation {
    int nag = 0;           // the numeric annotation glyph it stands for ($16 for ±)
    bool classic = false;  // one of the ASCII forms (!, ?!, +/-, ...), read without a word
};

// The annotation that a token stands for, such as "!?", "+/-", "±", "⩲" or
// "□"; nothing for any other token. Dashes must already be ASCII (see below).
std::optional<Annotation> annotationOf(std::string_view token);

// `token` with the Unicode dashes U+2010 to U+2015 and the minus sign U+2212
// read as '-', and '½' as "1/2"; nothing when it holds none of them.
std::optional<std::string> asciiNotation(std::string_view token);

}  // namespace kelvast
