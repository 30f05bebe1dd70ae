// A position a game starts from, and the slot rule that names its pieces.
#pragma once

#include <array>
#include <optional>

#include "chess/game_state.h"

namespace kelvast {

struct Piece {
    PieceKind kind = Pawn;
    Side side = White;
};

struct StartPosition {
    // Cells [file][rank]; empty where no piece stands.
    std::array<std::array<std::optional<Piece>, kRanks>, kFiles> board{};
    Side toMove = White;
    CastlingRooks castling{{{-1, -1}, {-1, -1}}};
    // The square a pawn of the side not to move has just passed over; only
    // set where such a pawn stands beyond it.
    std::optional<Square> enPassant;
    int moveNumber = 1;  // of the first half-move
};

// The standard initial position, White to move, with all four castling rights.
StartPosition standardStart();

// The square each of the 32 pieces (indexed by pieceIndex) starts on, or
// none for a slot that no piece takes. For each side: the king takes K; then
// queens, rooks, bishops, knights and pawns in turn take the slots of their
// own kind greedily, the pair (piece, free slot) with the smallest distance
// first. The distance is |file difference| + |rank difference| between the
// piece and the slot's home square, plus 16 for a bishop on a square of the
// other colour than a bishop slot's home. Ties go to the piece on the lower
// file, then to the piece nearer its own first rank, then to the lower slot.
// Pieces left over (queens, rooks, bishops, knights, by lower file, then
// nearer their first rank) each take the nearest free pawn slot, or when
// none is free the nearest free slot of any kind (plain distance, ties to the
// lower slot). The standard initial position gives every piece its own slot.
std::array<std::optional<Square>, kPieces> assignSlots(const StartPosition& start);

}  // namespace kelvast
