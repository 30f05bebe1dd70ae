// The terms a game's text names: the sides, the kinds of piece and the
// squares. Notation is read into them, and the rules that play the moves are
// built on them.
#pragma once

#include <cstdint>
#include <string>

namespace kelvast {

constexpr int kFiles = 8;
constexpr int kRanks = 8;

enum Side : std::uint8_t { White = 0, Black = 1 };

constexpr Side opponent(Side s) { return s == White ? Black : White; }
// The sense in which a side's pawns advance in rank.
constexpr int direction(Side s) { return s == White ? 1 : -1; }
constexpr const char* sideName(Side s) { return s == White ? "White" : "Black"; }

enum PieceKind : std::uint8_t {
    Pawn = 1,
    Knight = 2,
    Bishop = 3,
    Rook = 4,
    Queen = 5,
    King = 6,
    Captured = 7,  // the piece has been taken; the entry marks where
};

// Lower-case English name of a kind, for messages ("knight").
const char* kindName(PieceKind k);

struct Square {
    int file = 0;  // 0-7 for a-h
    int rank = 0;  // 0-7 for 1-8, White's side first
    constexpr bool onBoard() const { return file >= 0 && file < kFiles && rank >= 0 && rank < kRanks; }
    constexpr bool operator==(const Square&) const = default;
};

// Algebraic name of a square on the board ("e4").
std::string squareName(Square s);

}  // namespace kelvast
