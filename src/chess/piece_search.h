// Finding the piece that makes a move: the squares from which a piece of a
// given kind reaches a destination, tried in a fixed order of directions, and
// whether the side's king is safe once a move is made.
#pragma once

#include <optional>

#include "chess/game_state.h"

namespace kelvast {

struct Direction {
    int dx = 0;
    int dy = 0;
    constexpr bool operator==(const Direction&) const = default;
};

// The quarter and eighth turns from which all directions are derived.
constexpr double kQuarterTurn = 1.5707963268;
constexpr double kEighthTurn = 0.785398163398;

// (sign of cos theta, sign of sin theta), where a value below 1e-10 in size
// has sign 0.
Direction directionOf(double theta);

// A move as it changes the board: the piece on `from` goes to `to`; a piece
// on `taken` (the destination, or the pawn passed by an en passant capture)
// leaves the board.
struct BoardMove {
    Square from;
    Square to;
    std::optional<Square> taken;
};

// Whether `side`'s king stands unattacked once `move` is made.
bool kingSafeAfter(const GameState& game, Side side, const BoardMove& move);
// Whether `square` is attacked by a piece of `by` on the current board.
bool attacked(const GameState& game, Square square, Side by);
// Whether `side`'s king is attacked on the current board.
bool inCheck(const GameState& game, Side side);
// Where `side`'s king, castling from `king` to `kingTo` while its rook goes
// from `rook` to `rookTo`, would stand attacked: on its own square, on a
// square it passes, or on `kingTo` once both have moved. None when it is safe.
std::optional<Square> castlingCheck(const GameState& game, Side side, Square king, Square kingTo, Square rook,
                                    Square rookTo);

struct SourceSearch {
    std::optional<Square> source;  // the first match in the search order
    int matches = 0;               // how many squares matched in all
};

// The square of the knight, bishop, rook, queen or king of `side` that can
// move to `to` by its own movement, stands on `fromFile` and `fromRank` where
// they are given (0-7; negative when not), and leaves its king safe. Knights
// try (dx, 2dy) then (2dx, dy) for the diagonal directions; sliders search
// rays outward from the destination (bishops diagonally, rooks orthogonally,
// queens in all eight directions) and stop at the first piece; the king tries
// its eight neighbours.
SourceSearch findSource(const GameState& game, PieceKind kind, Side side, Square to, int fromFile, int fromRank);

}  // namespace kelvast
