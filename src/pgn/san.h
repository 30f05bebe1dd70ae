// Standard Algebraic Notation: one half-move token read into a plain value,
// without looking at the board.
#pragma once

#include <optional>
#include <string_view>

#include "game/game_state.h"

namespace kelvast {

struct SanMove {
    enum class Type { Move, CastleKingside, CastleQueenside, GameEnd };
    Type type = Type::Move;
    PieceKind kind = Pawn;
    int fromFile = -1;  // 0-7 when the token names the source file
    int fromRank = -1;  // 0-7 when the token names the source rank
    bool capture = false;
    Square to;
    std::optional<PieceKind> promotion;
    bool mates = false;  // a '#' among the trailing marks
};

// Whether a token is a game termination marker: "1-0", "0-1", "1/2-1/2",
// "1/2" (older files' draw) or "*".
bool isResult(std::string_view token);

// Reads a token of the form [KQRBN][a-h][1-8][x]<square>[[=]QRBN][+#!?...],
// castling (O-O, O-O-O, also with 'o' or the digit 0) or a result. Returns
// nothing when the token is none of these.
std::optional<SanMove> parseSan(std::string_view token);

}  // namespace kelvast
