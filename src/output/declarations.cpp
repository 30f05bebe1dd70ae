/*
 * Writes a game as POV-Ray source: its settings and numbers, its moves and squares by ply, its
 * tags and the promotions, then the annotations. Free text such as moves and tags passes through
 * povString, which makes it a valid literal of limited length. Write results are gathered in one
 * flag, and the annotations are left out once it is false.
 */
#include "output/declarations.h"

#include <cstdint>

#include "input/utf8_text.h"
#include "output/annotation_declarations.h"
#include "output/spline_writer.h"

namespace kelvast {

namespace {

// The longest string POV-Ray 3.7 reads, in bytes after its escapes.
constexpr std::size_t kMaxStringBytes = 255;

bool writeString(std::FILE* out, const char* name, std::string_view value) {
    return std::fprintf(out, "\n#declare %s=%s;", name, povString(value).c_str()) >= 0;
}

// <prefix><name>: an array with one element per ply and an unused element 0.
template <typename Element>
bool writeArray(std::FILE* out, const std::string& name, long long plies, const char* unused, Element element) {
    // The unused element comes first and each later one brings its own comma, so a game of 0 plies
    // still gives an array of one element, and one of 2 plies gives array[3].
    bool ok = std::fprintf(out, "\n#declare %s=array[%lli] {\n\t%s", name.c_str(), plies + 1, unused) >= 0;
    for (long long p = 1; p <= plies; ++p) ok &= std::fprintf(out, ",\n\t%s", element(p).c_str()) >= 0;
    return ok && std::fputs("\n}", out) >= 0;
}

std::string vector(Square s) { return "<" + std::to_string(s.file) + ", 0, " + std::to_string(s.rank) + ">"; }

// The ply and kind of a pawn's promotion: its first entry of another kind.
const HistoryEntry* promotionOf(const HistoryEntry& head) {
    // A pawn that was captured without promoting has no entry of another kind and gives null.
    for (const HistoryEntry* e = &head; e; e = e->next())
        if (e->kind() != Pawn && e->kind() != Captured) return e;
    return nullptr;
}

}  // namespace

std::string povString(std::string_view text) {
    const std::string clean = cleanTagText(text, Controls::Drop);
    std::string out = "\"";
    std::size_t bytes = 0;  // as POV-Ray counts them, after its escapes
    for (std::size_t i = 0; i < clean.size();) {
        // The result is used without a test, which relies on cleanTagText having returned valid
        // UTF-8.
        const std::size_t length = decodeUtf8(std::string_view(clean).substr(i))->second;
        // The limit is tested for a whole character, so the cut never splits one: after 254 bytes,
        // a character of two bytes is left out and the string ends there.
        if (bytes + length > kMaxStringBytes) break;
        bytes += length;
        // One byte is enough to look at, as no byte of a longer UTF-8 sequence equals a quote or
        // backslash. The added backslash is not counted in bytes.
        if (clean[i] == '"' || clean[i] == '\\') out += '\\';
        out.append(clean, i, length);
        i += length;
    }
    return out + "\"";
}

bool writeDeclarations(std::FILE* out, const GameState& game, const GameRecord& record, const char* prefix) {
    // Indexed by the number of the kind, so the order must match that of the kinds.
    static constexpr const char* kKindNames[] = {"", "", "Knight", "Bishop", "Rook", "Queen", "King", ""};
    const long long plies = game.ply();
    const auto ply = [&](long long p) -> const RecordedPly* {
        // Plies count from 1 and the record from 0, so ply 3 is plies[2].
        return static_cast<std::size_t>(p) <= record.plies.size() ? &record.plies[p - 1] : nullptr;
    };
    // A pass, and a ply the record lacks, are off the board.
    const auto square = [&](long long p, Square RecordedPly::*which) {
        const RecordedPly* r = ply(p);
        return vector(r && !r->null ? r->*which : Square{-1, -1});
    };
    // povString gives UTF-8, so this goes ahead of the first string.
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
        // A missing tag is still declared, as an empty string, so a scene can use the name for any
        // game.
        ok &= writeString(out, (prefix + std::string(tag)).c_str(), value ? *value : "");
    }
    for (Side side : {White, Black}) {
        // promotionOf would return the very first entry of a slot that starts as another kind, so
        // slots below 8 are not asked.
        for (int slot = 8; slot < kSlots; ++slot) {
            const HistoryEntry* promoted = promotionOf(game.head(slot, side));
            const std::string name = prefix + std::string(slotName(slot)) + "_" + sideName(side) + "_Promoted";
            // A promotion to a queen stamped 12 gives 12 here and "Queen" below; without one they
            // are 0 and an empty string.
            ok &= std::fprintf(out, "\n#declare %s=%u;", name.c_str(), promoted ? promoted->stamp() : 0) >= 0;
            ok &= writeString(out, (name + "To").c_str(), promoted ? kKindNames[promoted->kind()] : "");
        }
    }
    return ok && writeAnnotationDeclarations(out, plies, record, prefix);
}

}  // namespace kelvast
