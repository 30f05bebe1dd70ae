#include "output/declarations.h"

#include <cstdint>
#include <optional>

#include "output/annotation_declarations.h"
#include "output/spline_writer.h"

namespace kelvast {

namespace {

// The longest string POV-Ray 3.7 reads, in bytes after its escapes.
constexpr std::size_t kMaxStringBytes = 255;

// Windows-1252's characters for 0x80-0x9f, which Latin-1 leaves to control
// codes; 0 where Windows-1252 has none either.
constexpr char32_t kWindows1252[32] = {0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
                                       0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017d, 0,
                                       0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
                                       0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178};

// The code point of the UTF-8 sequence at the start of `text` and its length,
// or nothing when it is not a valid sequence (overlong forms and surrogates
// included).
std::optional<std::pair<char32_t, std::size_t>> decodeUtf8(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return std::pair<char32_t, std::size_t>{lead, 1};
    std::size_t length;
    char32_t c;
    char32_t least;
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
        c = (c << 6) | (byte(i) & 0x3f);
    }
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

bool writeString(std::FILE* out, const char* name, std::string_view value) {
    return std::fprintf(out, "\n#declare %s=%s;", name, povString(value).c_str()) >= 0;
}

// <prefix><name>: an array with one element per ply and an unused element 0.
template <typename Element>
bool writeArray(std::FILE* out, const std::string& name, long long plies, const char* unused, Element element) {
    bool ok = std::fprintf(out, "\n#declare %s=array[%lli] {\n\t%s", name.c_str(), plies + 1, unused) >= 0;
    for (long long p = 1; p <= plies; ++p) ok &= std::fprintf(out, ",\n\t%s", element(p).c_str()) >= 0;
    return ok && std::fputs("\n}", out) >= 0;
}

std::string vector(Square s) { return "<" + std::to_string(s.file) + ", 0, " + std::to_string(s.rank) + ">"; }

// The ply and kind of a pawn's promotion: its first entry of another kind.
const HistoryEntry* promotionOf(const HistoryEntry& head) {
    for (const HistoryEntry* e = &head; e; e = e->next())
        if (e->kind() != Pawn && e->kind() != Captured) return e;
    return nullptr;
}

}  // namespace

std::string povString(std::string_view text) {
    const bool utf8 = validUtf8(text);
    std::string out = "\"";
    std::size_t bytes = 0;  // as POV-Ray counts them, after its escapes
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = static_cast<unsigned char>(text[i]);
        if (utf8) {
            const auto decoded = decodeUtf8(text.substr(i));
            c = decoded->first;
            i += decoded->second;
        } else {
            if (c >= 0x80 && c < 0xa0) c = kWindows1252[c - 0x80];
            ++i;
        }
        if (c == '\t') c = ' ';
        if (c < 0x20 || (c >= 0x7f && c < 0xa0)) continue;
        std::string encoded;
        appendUtf8(encoded, c);
        if (bytes + encoded.size() > kMaxStringBytes) break;
        bytes += encoded.size();
        if (c == '"' || c == '\\') out += '\\';
        out += encoded;
    }
    return out + "\"";
}

bool writeDeclarations(std::FILE* out, const GameState& game, const GameRecord& record, const char* prefix) {
    static constexpr const char* kKindNames[] = {"", "", "Knight", "Bishop", "Rook", "Queen", "King", ""};
    const long long plies = game.ply();
    const auto ply = [&](long long p) -> const RecordedPly* {
        return static_cast<std::size_t>(p) <= record.plies.size() ? &record.plies[p - 1] : nullptr;
    };
    // A pass, and a ply the record lacks, are off the board.
    const auto square = [&](long long p, Square RecordedPly::*which) {
        const RecordedPly* r = ply(p);
        return vector(r && !r->null ? r->*which : Square{-1, -1});
    };
    bool ok = std::fputs("\nglobal_settings { charset utf8 }", out) >= 0;
    ok &= std::fprintf(out, "\n#declare %sPlies=%lli;", prefix, plies) >= 0;
    ok &= std::fprintf(out, "\n#declare %sFirstMove=%i;", prefix, game.firstMoveNumber()) >= 0;
    ok &= std::fprintf(out, "\n#declare %sFirstSide=%i;", prefix, static_cast<int>(game.firstSide())) >= 0;
    ok &= writeArray(out, prefix + std::string("Moves"), plies, "\"\"",
                     [&](long long p) { return povString(ply(p) ? ply(p)->san : ""); });
    ok &= writeArray(out, prefix + std::string("From"), plies, "<0, 0, 0>",
                     [&](long long p) { return square(p, &RecordedPly::from); });
    ok &= writeArray(out, prefix + std::string("To"), plies, "<0, 0, 0>",
                     [&](long long p) { return square(p, &RecordedPly::to); });
    for (const char* tag : {"White", "Black", "Event", "Site", "Date", "Round", "Result"}) {
        const std::string* value = findTag(record.tags, tag);
        ok &= writeString(out, (prefix + std::string(tag)).c_str(), value ? *value : "");
    }
    for (Side side : {White, Black}) {
        for (int slot = 8; slot < kSlots; ++slot) {
            const HistoryEntry* promoted = promotionOf(game.head(slot, side));
            const std::string name = prefix + std::string(slotName(slot)) + "_" + sideName(side) + "_Promoted";
            ok &= std::fprintf(out, "\n#declare %s=%u;", name.c_str(), promoted ? promoted->stamp() : 0) >= 0;
            ok &= writeString(out, (name + "To").c_str(), promoted ? kKindNames[promoted->kind()] : "");
        }
    }
    return ok && writeAnnotationDeclarations(out, plies, record, prefix);
}

}  // namespace kelvast
