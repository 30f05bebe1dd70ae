#include "output/spline_writer.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <utility>

#include "output/declarations.h"

namespace kelvast {

const char* slotName(int slot) {
    static constexpr const char* kSlotNames[kSlots] = {"QR",  "QN",  "QB",  "Q",  "K",  "KB",  "KN",  "KR",
                                                       "QRP", "QNP", "QBP", "QP", "KP", "KBP", "KNP", "KRP"};
    return kSlotNames[slot];
}

namespace {

// Appends "\n\tT, <x, y, z>," for the time of `tenths` tenths of a ply, as
// "%0.1f, <%i, %i, %i>," prints it: a time is a whole ply or 0.2 from one,
// which prints exactly. Formatted by hand, as a game's file holds thousands
// of points and printf's conversion of doubles dominated writing them.
void appendPoint(std::string& text, long long tenths, int x, int y, int z) {
    char point[96];
    char* to = point;
    *to++ = '\n';
    *to++ = '\t';
    if (tenths < 0) {
        *to++ = '-';
        tenths = -tenths;
    }
    to = std::to_chars(to, point + sizeof point, tenths / 10).ptr;
    *to++ = '.';
    *to++ = static_cast<char>('0' + tenths % 10);
    for (const auto& [separator, value] : {std::pair{std::string_view(", <"), x}, std::pair{std::string_view(", "), y},
                                           std::pair{std::string_view(", "), z}}) {
        to = std::copy(separator.begin(), separator.end(), to);
        to = std::to_chars(to, point + sizeof point, value).ptr;
    }
    *to++ = '>';
    *to++ = ',';
    text.append(point, to);
}

// A piece holds still between its moves; it reaches each square 0.2 ply
// before the ply of the move and is still there 0.2 ply after it. A taken
// piece rises to height 8 above the square where it was taken; a piece absent
// from the start holds still at height 8 above its slot's home square. The
// declaration is made in `text` and written at once.
bool writePiece(std::FILE* out, const HistoryEntry& head, int slot, const char* prefix, std::string& text) {
    text.assign("\n#declare ").append(prefix).append(slotName(slot)).append("_").append(sideName(head.side()));
    text.append("=spline {\n\tlinear_spline");
    long long t = 0;
    const HistoryEntry* previous = nullptr;
    for (const HistoryEntry* e = &head; e; e = e->next()) {
        const auto m = static_cast<long long>(e->stamp());
        // Hold points at whole plies on the square the piece stood on before e.
        for (; t < m; ++t) appendPoint(text, t * 10, previous->file(), 0, previous->rank());
        const bool taken = e->kind() == Captured;
        const bool absent = taken && e == &head;  // no piece in this slot at all: held at height 8
        appendPoint(text, m * 10 - 2, e->file(), taken ? 8 : 0, e->rank());
        if (!taken || absent) appendPoint(text, m * 10 + 2, e->file(), absent ? 8 : 0, e->rank());
        previous = e;
        ++t;
    }
    text.append("\n}");
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

}  // namespace

int writeSplines(const GameState& game, std::FILE* out, const GameRecord* record, const char* prefix) {
    bool ok = true;
    std::string text;
    for (Side side : {White, Black})
        for (int slot = 0; slot < kSlots; ++slot) ok &= writePiece(out, game.head(slot, side), slot, prefix, text);
    if (record) ok &= writeDeclarations(out, game, *record, prefix);
    return ok ? 0 : -3;
}

}  // namespace kelvast
