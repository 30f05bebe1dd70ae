// Applying one half-move in Standard Algebraic Notation (or in long
// algebraic or coordinate form) to the game state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "chess/game_state.h"
#include "pgn/san.h"

namespace kelvast {

// A half-move as it was played, resolved against the board.
struct PlayedMove {
    enum class Type { Move, CastleKingside, CastleQueenside, Null };
    Type type = Type::Move;
    PieceKind kind = Pawn;  // the kind that moved (King for castling)
    Square from;            // for castling, the king's squares; off the board for a null move
    Square to;
    bool capture = false;  // a piece was taken (also en passant)
    std::optional<PieceKind> promotion;
};

struct MoveResult {
    enum class Status {
        Applied,   // the move was made; reading goes on
        GameOver,  // a result token, or a move with the mate mark (made)
        Illegal,   // nothing was changed; `reason` says why
    };
    Status status = Status::Applied;
    std::string reason;
    // Set when more than one piece could make the move: the square of the one
    // that moved (the first in the search order).
    std::optional<Square> ambiguousFrom;
    // Set for an applied move (also one that mates).
    std::optional<PlayedMove> played;
    // How an applied move was written and, unless that was plain SAN without
    // an en passant mark, the move in SAN ("e4" for e2-e4).
    SanMove::Notation notation = SanMove::Notation::San;
    bool enPassantMark = false;
    std::string readAs = {};
};

// Applies `token` for `side`, with the ply counter already advanced for it.
// An illegal or unreadable move changes nothing. A move that names its source
// square moves the piece there; a king's move of two files along its rank, or
// onto its own rook, is castling on that side. A null move is a pass: nothing
// moves.
MoveResult applyMove(GameState& game, std::string_view token, Side side);

}  // namespace kelvast
