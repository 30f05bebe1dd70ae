/*
 * Answers which piece can reach a square and whether a king is attacked, by walking outward from
 * the square in question. Direction steps come from angles through directionOf(). The attack and
 * safety checks copy the game's board into a Position and try moves there, so the GameState is
 * never changed. findSource() offers candidate squares to Matches, which filters them and runs
 * kingSafeAfter() on each one left, so one search may copy the board several times.
 */
#include "pgn/piece_search.h"

#include <cmath>

namespace kelvast {

namespace {

// The cosine of a quarter turn comes out near 6e-17 and not 0. Without the tolerance the division
// would make that 1 and turn a straight direction into a diagonal.
int signOf(double v) {
    if (std::fabs(v) < 1e-10) return 0;
    return static_cast<int>(v / std::fabs(v));
}

// Direction k (0-7) of all eight, counter-clockwise from east.
Direction anyDirection(int k) { return directionOf(k * kEighthTurn); }
// Direction k (0-3) of the diagonals, from north-east.
Direction diagonal(int k) { return directionOf(k * kQuarterTurn + kEighthTurn); }
// Direction k (0-3) of the orthogonals, from east.
Direction orthogonal(int k) { return directionOf(k * kQuarterTurn); }

Square step(Square s, Direction d, int n = 1) { return {s.file + n * d.dx, s.rank + n * d.dy}; }

// A copy of the board as (kind, side) pairs, on which a move can be tried.
class Position {
public:
    explicit Position(const GameState& game) {
        for (int f = 0; f < kFiles; ++f)
            for (int r = 0; r < kRanks; ++r)
                if (const HistoryEntry* e = game.cell({f, r})) cells_[f][r] = {e->kind(), e->side()};
    }

    void make(const BoardMove& m) {
        // The taken square is emptied first: in a plain capture it equals `to`, and clearing it
        // later would erase the piece that has just arrived. For en passant it is another square.
        if (m.taken) at(*m.taken) = {};
        at(m.to) = at(m.from);
        at(m.from) = {};
    }

    // King and rook leave their squares together, so that they may swap.
    void castle(Square king, Square kingTo, Square rook, Square rookTo) {
        const Cell k = at(king);
        const Cell r = at(rook);
        at(king) = {};
        at(rook) = {};
        at(kingTo) = k;
        at(rookTo) = r;
    }

    // Tests the board edge before reading the cell, so attacked() may probe squares outside;
    // empty() needs a square on the board.
    bool holds(Square s, PieceKind kind, Side side) const {
        return s.onBoard() && at(s).kind == kind && at(s).side == side;
    }
    bool empty(Square s) const { return at(s).kind == 0; }

    std::optional<Square> kingOf(Side side) const {
        for (int f = 0; f < kFiles; ++f)
            for (int r = 0; r < kRanks; ++r)
                if (holds({f, r}, King, side)) return Square{f, r};
        return std::nullopt;
    }

    // Whether a piece of `by` attacks `s`.
    bool attacked(Square s, Side by) const {
        for (int k = 0; k < 4; ++k) {
            // From (1,1) the two probes are (1,2) and (2,1); the four diagonals give all eight
            // knight jumps.
            const Direction d = diagonal(k);
            if (holds({s.file + d.dx, s.rank + 2 * d.dy}, Knight, by) ||
                holds({s.file + 2 * d.dx, s.rank + d.dy}, Knight, by))
                return true;
        }
        for (int k = 0; k < 8; ++k)
            if (holds(step(s, anyDirection(k)), King, by)) return true;
        // Looks from the target back to the pawn: where direction(by) is +1, a pawn attacking rank
        // 3 stands on rank 2 of an adjacent file.
        const int behind = -direction(by);
        if (holds({s.file - 1, s.rank + behind}, Pawn, by) || holds({s.file + 1, s.rank + behind}, Pawn, by))
            return true;
        for (int k = 0; k < 4; ++k) {
            if (rayHits(s, diagonal(k), Bishop, by) || rayHits(s, orthogonal(k), Rook, by)) return true;
        }
        return false;
    }

private:
    struct Cell {
        std::uint8_t kind = 0;
        Side side = White;
    };

    Cell& at(Square s) { return cells_[s.file][s.rank]; }
    const Cell& at(Square s) const { return cells_[s.file][s.rank]; }

    // Whether the first piece from `s` along `d` is a `slider` or a queen of `by`.
    bool rayHits(Square s, Direction d, PieceKind slider, Side by) const {
        for (Square c = step(s, d); c.onBoard(); c = step(c, d)) {
            if (empty(c)) continue;
            // The nearest piece decides, whatever it is, because it blocks those beyond it. Queens
            // are counted here, so attacked() has no separate test for them.
            return holds(c, slider, by) || holds(c, Queen, by);
        }
        return false;
    }

    std::array<std::array<Cell, kRanks>, kFiles> cells_{};
};

// Collects the matching squares in the order they are offered.
class Matches {
public:
    Matches(const GameState& game, PieceKind kind, Side side, Square to, int fromFile, int fromRank)
        : game_(game), kind_(kind), side_(side), to_(to), fromFile_(fromFile), fromRank_(fromRank) {}

    void offer(Square from) {
        if (!from.onBoard()) return;
        const HistoryEntry* e = game_.cell(from);
        if (!e || e->kind() != kind_ || e->side() != side_) return;
        // A negative file or rank places no restriction on the source.
        if (fromFile_ >= 0 && from.file != fromFile_) return;
        if (fromRank_ >= 0 && from.rank != fromRank_) return;
        std::optional<Square> taken;
        if (game_.cell(to_)) taken = to_;
        // A pinned piece is not a match, so it neither becomes the source nor makes the move look
        // ambiguous.
        if (!kingSafeAfter(game_, side_, {from, to_, taken})) return;
        if (!result_.source) result_.source = from;
        ++result_.matches;
    }

    // Offers the first piece along the ray from the destination.
    void offerRay(Direction d) {
        for (Square c = step(to_, d); c.onBoard(); c = step(c, d)) {
            if (!game_.cell(c)) continue;
            offer(c);
            return;
        }
    }

    SourceSearch result() const { return result_; }

private:
    const GameState& game_;
    PieceKind kind_;
    Side side_;
    Square to_;
    int fromFile_;
    int fromRank_;
    SourceSearch result_;
};

}  // namespace

Direction directionOf(double theta) { return {signOf(std::cos(theta)), signOf(std::sin(theta))}; }

bool kingSafeAfter(const GameState& game, Side side, const BoardMove& move) {
    Position p(game);
    p.make(move);
    const std::optional<Square> king = p.kingOf(side);
    // A board without that king counts as safe here, and as not in check in inCheck().
    return !king || !p.attacked(*king, opponent(side));
}

bool attacked(const GameState& game, Square square, Side by) { return Position(game).attacked(square, by); }

bool inCheck(const GameState& game, Side side) {
    const Position p(game);
    const std::optional<Square> king = p.kingOf(side);
    return king && p.attacked(*king, opponent(side));
}

std::optional<Square> castlingCheck(const GameState& game, Side side, Square king, Square kingTo, Square rook,
                                    Square rookTo) {
    Position p(game);
    const Side by = opponent(side);
    if (p.attacked(king, by)) return king;
    const int step = kingTo.file > king.file ? 1 : -1;
    // Covers the squares strictly between, with the king still at home: e1 to g1 tests f1. If king
    // and kingTo are the same, s would never meet kingTo, hence the first condition.
    for (Square s{king.file + step, king.rank}; king != kingTo && s != kingTo; s.file += step)
        if (p.attacked(s, by)) return s;
    p.castle(king, kingTo, rook, rookTo);
    // The destination is tested after both pieces have moved, since the rook's departure may open
    // a line to it.
    if (p.attacked(kingTo, by)) return kingTo;
    return std::nullopt;
}

SourceSearch findSource(const GameState& game, PieceKind kind, Side side, Square to, int fromFile, int fromRank) {
    Matches m(game, kind, side, to, fromFile, fromRank);
    switch (kind) {
        case Knight:
            for (int k = 0; k < 4; ++k) {
                const Direction d = diagonal(k);
                m.offer({to.file + d.dx, to.rank + 2 * d.dy});
                m.offer({to.file + 2 * d.dx, to.rank + d.dy});
            }
            break;
        case Bishop:
            for (int k = 0; k < 4; ++k) m.offerRay(diagonal(k));
            break;
        case Rook:
            for (int k = 0; k < 4; ++k) m.offerRay(orthogonal(k));
            break;
        case Queen:
            for (int k = 0; k < 8; ++k) m.offerRay(anyDirection(k));
            break;
        case King:
            for (int k = 0; k < 8; ++k) m.offer(step(to, anyDirection(k)));
            break;
        // Pawns offer nothing here, so the result comes back as it was constructed.
        default:
            break;
    }
    return m.result();
}

}  // namespace kelvast
