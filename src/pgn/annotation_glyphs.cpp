#include "pgn/annotation_glyphs.h"

namespace kelvast {

namespace {

struct Glyph {
    std::string_view text;
    int nag;
};

// The ASCII annotations of PGN export.
constexpr Glyph kClassic[] = {
    {"!", 1},    {"?", 2},    {"!!", 3},   {"??", 4},   {"!?", 5},  {"?!", 6},  {"=", 10},
    {"+/=", 14}, {"=/+", 15}, {"+/-", 16}, {"-/+", 17}, {"+-", 18}, {"-+", 19},
};

// The symbols that chess databases, servers and books print for NAGs.
constexpr Glyph kSymbols[] = {
    {"\u25A1", 7},         // □ only move
    {"\u221E", 13},        // ∞ unclear
    {"\u2A72", 14},        // ⩲ White is slightly better
    {"\u2A71", 15},        // ⩱ Black is slightly better
    {"\u00B1", 16},        // ± White is better
    {"\u2213", 17},        // ∓ Black is better
    {"\u2A00", 22},        // ⨀ zugzwang
    {"\u27F3", 32},        // ⟳ development advantage
    {"\u2191\u2191", 32},  // ↑↑
    {"\u2191", 36},        // ↑ initiative
    {"\u2192", 40},        // → attack
    {"=\u221E", 44},       // =∞ compensation
    {"=/\u221E", 44},      // =/∞
    {"\u21C6", 132},       // ⇆ counterplay
    {"\u2A01", 138},       // ⨁ time trouble
    {"\u2295", 138},       // ⊕
    {"\u2206", 140},       // ∆ with the idea
    {"\u25B3", 140},       // △
    {"\u2313", 142},       // ⌓ better is
    {"N", 146},            // novelty
    {"\u25CB", 238},       // ○ space advantage
    {"\u21D4", 239},       // ⇔ file
    {"\u21D7", 240},       // ⇗ diagonal
    {"\u229E", 241},       // ⊞ centre
    {"\u27EB", 242},       // ⟫ king's side
    {"\u27EA", 243},       // ⟪ queen's side
    {"\u2715", 244},       // ✕ weak point
    {"\u22A5", 245},       // ⊥ ending
};

}  // namespace

std::optional<Annotation> annotationOf(std::string_view token) {
    for (const Glyph& g : kClassic)
        if (token == g.text) return Annotation{g.nag, true};
    for (const Glyph& g : kSymbols)
        if (token == g.text) return Annotation{g.nag, false};
    return std::nullopt;
}

std::optional<std::string> asciiNotation(std::string_view token) {
    if (token.find_first_of("\xC2\xE2") == std::string_view::npos) return std::nullopt;
    std::string out;
    bool changed = false;
    for (std::size_t i = 0; i < token.size(); ++i) {
        const std::string_view rest = token.substr(i);
        if (rest.starts_with("\u00BD")) {  // ½
            out += "1/2";
            i += 1;
            changed = true;
        } else if (rest.size() >= 3 && rest.starts_with("\xE2\x80") &&
                   static_cast<unsigned char>(rest[2]) - 0x90u <= 0x05u) {
            out += '-';  // U+2010 to U+2015: hyphens and dashes
            i += 2;
            changed = true;
        } else if (rest.starts_with("\u2212")) {  // minus sign
            out += '-';
            i += 2;
            changed = true;
        } else {
            out += token[i];
        }
    }
    if (!changed) return std::nullopt;
    return out;
}

}  // namespace kelvast
