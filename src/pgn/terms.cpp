/*
 * Spells piece kinds and squares as text.
 */
#include "pgn/terms.h"

namespace kelvast {

const char* kindName(PieceKind k) {
    // Indexed by PieceKind, which starts at 1; slot 0 is filler.
    static constexpr const char* kNames[] = {"", "pawn", "knight", "bishop", "rook", "queen", "king", "captured piece"};
    return kNames[k];
}

// File 4, rank 3 gives "e4".
std::string squareName(Square s) { return {static_cast<char>('a' + s.file), static_cast<char>('1' + s.rank)}; }

}  // namespace kelvast
