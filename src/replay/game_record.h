// What a scene's captions and highlights need beyond the splines: the tags of
// the game, each applied half-move as chess writes it, and the comments and
// move marks of the main line.
#pragma once

#include <string>
#include <vector>

#include "chess/game_state.h"
#include "pgn/comment_commands.h"
#include "scan/game_locator.h"

namespace kelvast {

struct RecordedPly {
    std::string san;  // as the position writes it ("Nbd2", "exd6", "O-O+", "--")
    Square from;      // the mover's squares (the king's for castling)
    Square to;
    bool null = false;  // a pass: no piece moved
};

// What the annotator wrote after a ply of the main line.
struct PlyNotes {
    CommentReading comments;  // its comments, read together
    int glyph = 0;            // its move mark: $1 to $6 (!, ?, !!, ??, !?, ?!), 0 for none
};

struct GameRecord {
    std::vector<Tag> tags;           // in file order
    std::vector<RecordedPly> plies;  // index p - 1 holds ply p
    // Index p holds what follows ply p (0: what comes before the first
    // move); a ply past its end has none.
    std::vector<PlyNotes> notes;
};

}  // namespace kelvast
