#include "output/spline_writer.h"

#include "output/declarations.h"

namespace kelvast {

const char* slotName(int slot) {
    static constexpr const char* kSlotNames[kSlots] = {"QR",  "QN",  "QB",  "Q",  "K",  "KB",  "KN",  "KR",
                                                       "QRP", "QNP", "QBP", "QP", "KP", "KBP", "KNP", "KRP"};
    return kSlotNames[slot];
}

namespace {

// A piece holds still between its moves; it reaches each square 0.2 ply
// before the ply of the move and is still there 0.2 ply after it. A taken
// piece rises to height 8 above the square where it was taken; a piece absent
// from the start holds still at height 8 above its slot's home square.
bool writePiece(std::FILE* out, const HistoryEntry& head, int slot) {
    bool ok =
        std::fprintf(out, "\n#declare S_%s_%s=spline {\n\tlinear_spline", slotName(slot), sideName(head.side())) >= 0;
    unsigned long long t = 0;
    const HistoryEntry* previous = nullptr;
    for (const HistoryEntry* e = &head; e; e = e->next()) {
        const unsigned long long m = e->stamp();
        // Hold points at whole plies on the square the piece stood on before e.
        for (; t < m; ++t)
            ok &= std::fprintf(out, "\n\t%0.1f, <%i, 0, %i>,", static_cast<double>(t), previous->file(),
                               previous->rank()) >= 0;
        const bool taken = e->kind() == Captured;
        const bool absent = taken && e == &head;  // no piece in this slot at all: held at height 8
        ok &= std::fprintf(out, "\n\t%0.1f, <%i, %i, %i>,", static_cast<double>(m) - 0.2, e->file(), taken ? 8 : 0,
                           e->rank()) >= 0;
        if (!taken || absent)
            ok &= std::fprintf(out, "\n\t%0.1f, <%i, %i, %i>,", static_cast<double>(m) + 0.2, e->file(), absent ? 8 : 0,
                               e->rank()) >= 0;
        previous = e;
        ++t;
    }
    return ok && std::fputs("\n}", out) >= 0;
}

}  // namespace

int writeSplines(const GameState& game, std::FILE* out, const GameRecord* record) {
    bool ok = true;
    for (Side side : {White, Black})
        for (int slot = 0; slot < kSlots; ++slot) ok &= writePiece(out, game.head(slot, side), slot);
    if (record) ok &= writeDeclarations(out, game, *record);
    return ok ? 0 : -3;
}

}  // namespace kelvast
