// What a scene's captions and highlights need beyond the splines: the tags of
// the game and each applied half-move as chess writes it.
#pragma once

#include <string>
#include <vector>

#include "chess/game_state.h"
#include "scan/game_locator.h"

namespace kelvast {

struct RecordedPly {
    std::string san;  // as the position writes it ("Nbd2", "exd6", "O-O+", "--")
    Square from;      // the mover's squares (the king's for castling)
    Square to;
    bool null = false;  // a pass: no piece moved
};

struct GameRecord {
    std::vector<Tag> tags;           // in file order
    std::vector<RecordedPly> plies;  // index p - 1 holds ply p
};

}  // namespace kelvast
