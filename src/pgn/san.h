// Standard Algebraic Notation: one half-move token read into a plain value,
// without looking at the board. Long algebraic and coordinate moves, which
// name both squares, and null moves are read here too.
#pragma once

#include <optional>
#include <string_view>

#include "pgn/terms.h"

namespace kelvast {

struct SanMove {
    enum class Type { Move, CastleKingside, CastleQueenside, Null, GameEnd };
    // How a move names its squares: SAN (Nf3, exd5), long algebraic form
    // (Ng1-f3, e4xd5, e7-e8=Q) or coordinate form (g1f3, e7e8q).
    enum class Notation { San, LongAlgebraic, Coordinate };
    Type type = Type::Move;
    Notation notation = Notation::San;
    PieceKind kind = Pawn;
    // Long algebraic or coordinate form without a piece letter: the piece on
    // the source square moves, whatever its kind.
    bool kindFromSource = false;
    int fromFile = -1;  // 0-7 when the token names the source file
    int fromRank = -1;  // 0-7 when the token names the source rank
    bool capture = false;
    Square to;
    std::optional<PieceKind> promotion;
    bool mates = false;          // a '#' among the trailing marks
    bool enPassantMark = false;  // "e.p." or "ep" glued to a pawn capture, as in exd6e.p.
};

// Whether a token is a game termination marker: "1-0", "0-1", "1/2-1/2",
// "1/2" (older files' draw) or "*".
bool isResult(std::string_view token);

// Whether a token is a null move (a pass): "--", "Z0" or "0000".
bool isNullMove(std::string_view token);

// Whether a token is an en passant mark standing on its own: "e.p." or "ep".
bool isEnPassantMark(std::string_view token);

// Reads a token of the form [KQRBN][a-h][1-8][x]<square>[[=]QRBN][+#!?...],
// castling (O-O, O-O-O, also with 'o' or the digit 0), a long algebraic move
// ([KQRBN]<square>-<square>, <square>x<square>, promotion with or without
// '='), a coordinate move (<square><square>[qrbn], any case), a null move or a
// result. Returns nothing when the token is none of these.
std::optional<SanMove> parseSan(std::string_view token);

// The SAN letter of a piece kind ('N' for a knight); 0 for a pawn.
char sanLetter(PieceKind kind);

}  // namespace kelvast
