// Applying one half-move in Standard Algebraic Notation to the game state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "game/game_state.h"

namespace kelvast {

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
};

// Applies `token` for `side`, with the ply counter already advanced for it.
// An illegal or unreadable move changes nothing.
MoveResult applyMove(GameState& game, std::string_view token, Side side);

}  // namespace kelvast
