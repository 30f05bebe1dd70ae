// A copy of the board as (kind, side) pairs, on which moves can be tried
// without touching the game state, and the directions pieces move in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "chess/game_state.h"
#include "chess/piece_search.h"

namespace kelvast {

// Direction k (0-7) of all eight, counter-clockwise from east.
Direction anyDirection(int k);
// Direction k (0-3) of the diagonals, from north-east.
Direction diagonal(int k);
// Direction k (0-3) of the orthogonals, from east.
Direction orthogonal(int k);

constexpr Square step(Square s, Direction d, int n = 1) { return {s.file + n * d.dx, s.rank + n * d.dy}; }

class Position {
public:
    explicit Position(const GameState& game);

    void make(const BoardMove& m);
    // King and rook leave their squares together, so that they may swap.
    void castle(Square king, Square kingTo, Square rook, Square rookTo);
    void put(Square s, PieceKind kind, Side side) { at(s) = {kind, side}; }
    void clear(Square s) { at(s) = {}; }

    bool holds(Square s, PieceKind kind, Side side) const {
        return s.onBoard() && at(s).kind == kind && at(s).side == side;
    }
    bool empty(Square s) const { return at(s).kind == 0; }
    // The kind on `s` (0 when empty) and its side.
    PieceKind kindAt(Square s) const { return static_cast<PieceKind>(at(s).kind); }
    Side sideAt(Square s) const { return at(s).side; }

    std::optional<Square> kingOf(Side side) const;
    // Whether a piece of `by` attacks `s`.
    bool attacked(Square s, Side by) const;
    // Whether `side`'s king stands unattacked once `m` is made.
    bool kingSafeAfter(Side side, const BoardMove& m) const;

private:
    struct Cell {
        std::uint8_t kind = 0;
        Side side = White;
    };

    Cell& at(Square s) { return cells_[s.file][s.rank]; }
    const Cell& at(Square s) const { return cells_[s.file][s.rank]; }

    // Whether the first piece from `s` along `d` is a `slider` or a queen of `by`.
    bool rayHits(Square s, Direction d, PieceKind slider, Side by) const;

    std::array<std::array<Cell, kRanks>, kFiles> cells_{};
};

}  // namespace kelvast
