// Reading a position written in Forsyth-Edwards Notation, as the FEN tag of a
// game from a set-up position gives it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chess/start_position.h"

namespace kelvast {

struct FenReading {
    std::optional<StartPosition> position;  // none when the FEN is refused
    std::string error;                      // why it is refused ("White has two kings")
    std::vector<std::string> warnings;      // castling rights that were dropped
};

// Reads "placement side castling en-passant [halfmove-clock [fullmove-number]]"
// (fields apart by white space; missing counters read as 0 and 1, and a
// fullmove number of 0 as 1). Castling rights are KQkq (the outermost rook on
// that side of the king), or file letters naming the rook (AHah, also an inner
// rook); a right whose king is not on its first rank or whose rook is not
// there is dropped with a warning. An en passant square is kept only where a
// two-square advance of the side not to move can have made it. Refused: a
// field that cannot be read, a side without exactly one king or with more
// than 16 pieces or 8 pawns, a pawn on the first or last rank. (Whether the
// side not to move is in check is left to the caller, which knows attacks.)
FenReading readFen(std::string_view text);

}  // namespace kelvast
