/*
 * Answers, on a light copy of the board, whether a square is attacked and whether a move leaves a
 * king safe. Attacks are found backwards: the search starts at the target square and looks outward
 * for a piece that could reach it. A trial move is made on a further copy, so the position asked
 * stays unchanged.
 */
#include "chess/position.h"

#include <array>

namespace kelvast {

namespace {

// The directions at angles first + k * step for k = 0 .. N-1, computed once:
// every move's search asks for them, and a sine and a cosine each time cost
// more than the search.
template <std::size_t N>
std::array<Direction, N> directionsAt(double first, double step) {
    std::array<Direction, N> directions{};
    for (std::size_t k = 0; k < N; ++k) directions[k] = directionOf(first + static_cast<double>(k) * step);
    return directions;
}

}  // namespace

Direction anyDirection(int k) {
    // Built on the first call and kept for later ones; k indexes the table unchecked, so it must
    // lie in 0-7.
    static const std::array<Direction, 8> directions = directionsAt<8>(0, kEighthTurn);
    return directions[static_cast<std::size_t>(k)];
}
Direction diagonal(int k) {
    static const std::array<Direction, 4> directions = directionsAt<4>(kEighthTurn, kQuarterTurn);
    return directions[static_cast<std::size_t>(k)];
}
Direction orthogonal(int k) {
    static const std::array<Direction, 4> directions = directionsAt<4>(0, kQuarterTurn);
    return directions[static_cast<std::size_t>(k)];
}

Position::Position(const GameState& game) {
    for (int f = 0; f < kFiles; ++f)
        for (int r = 0; r < kRanks; ++r)
            if (const HistoryEntry* e = game.cell({f, r})) cells_[f][r] = {e->kind(), e->side()};
}

void Position::make(const BoardMove& m) {
    // In an ordinary capture the taken square is also the destination, so clearing it after the
    // move would erase the piece that moved. En passant clears a different square.
    if (m.taken) at(*m.taken) = {};
    at(m.to) = at(m.from);
    at(m.from) = {};
}

void Position::castle(Square king, Square kingTo, Square rook, Square rookTo) {
    const Cell k = at(king);
    const Cell r = at(rook);
    at(king) = {};
    at(rook) = {};
    at(kingTo) = k;
    at(rookTo) = r;
}

std::optional<Square> Position::kingOf(Side side) const {
    for (int f = 0; f < kFiles; ++f)
        for (int r = 0; r < kRanks; ++r)
            if (holds({f, r}, King, side)) return Square{f, r};
    return std::nullopt;
}

bool Position::attacked(Square s, Side by) const {
    for (int k = 0; k < 4; ++k) {
        // Doubling one part of a diagonal gives a knight's jump: (1, 1) yields (1, 2) and (2, 1),
        // so four diagonals cover all eight jumps.
        const Direction d = diagonal(k);
        if (holds({s.file + d.dx, s.rank + 2 * d.dy}, Knight, by) ||
            holds({s.file + 2 * d.dx, s.rank + d.dy}, Knight, by))
            return true;
    }
    for (int k = 0; k < 8; ++k)
        if (holds(step(s, anyDirection(k)), King, by)) return true;
    // Pawns take forwards, so the attacker stands one rank back: a white pawn attacking e5 is on
    // d4 or f4.
    const int behind = -direction(by);
    if (holds({s.file - 1, s.rank + behind}, Pawn, by) || holds({s.file + 1, s.rank + behind}, Pawn, by)) return true;
    for (int k = 0; k < 4; ++k) {
        if (rayHits(s, diagonal(k), Bishop, by) || rayHits(s, orthogonal(k), Rook, by)) return true;
    }
    return false;
}

bool Position::kingSafeAfter(Side side, const BoardMove& m) const {
    Position p = *this;
    p.make(m);
    const std::optional<Square> king = p.kingOf(side);
    // A side with no king on the board counts as safe.
    return !king || !p.attacked(*king, opponent(side));
}

bool Position::rayHits(Square s, Direction d, PieceKind slider, Side by) const {
    for (Square c = step(s, d); c.onBoard(); c = step(c, d)) {
        if (empty(c)) continue;
        return holds(c, slider, by) || holds(c, Queen, by);
    }
    return false;
}

}  // namespace kelvast
