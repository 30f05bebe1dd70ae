// Writing a played half-move in Standard Algebraic Notation as chess writes
// it, computed from the position rather than copied from the file.
#pragma once

#include <string>

#include "chess/move_interpreter.h"
#include "chess/position.h"

namespace kelvast {

// The SAN of `move`, made in `before`: the piece letter, the least of the
// source square that tells it from the other pieces of its kind that can
// legally make the move (file, else rank, else both), "x" for a capture (en
// passant too), the destination, "=Q" for a promotion, then "+" for check or
// "#" for mate; "O-O" and "O-O-O" for castling, "--" for a null move.
// Without `checkMarks` the "+" and "#" are left out, and castling and null
// moves are written without a look at the board.
std::string writeSan(const Position& before, const PlayedMove& move, bool checkMarks = true);

}  // namespace kelvast
