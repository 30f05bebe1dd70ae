/*
 * Works out which piece can reach a square and whether a king stands attacked, by querying a
 * GameState and a Position built from it. findSource walks outward from the destination and offers
 * candidate squares to a Matches, which filters them and tests each survivor with kingSafeAfter.
 * The order of the offers decides which source is reported.
 */
#include "chess/piece_search.h"

#include <cmath>

#include "chess/position.h"

namespace kelvast {

namespace {

int signOf(double v) {
    // The rounded turn constants leave tiny residues, about -5e-12 for cos(kQuarterTurn), which
    // must count as zero. This also keeps 0/0 out of the division below.
    if (std::fabs(v) < 1e-10) return 0;
    return static_cast<int>(v / std::fabs(v));
}

// Collects the matching squares in the order they are offered.
class Matches {
public:
    Matches(const GameState& game, PieceKind kind, Side side, Square to, int fromFile, int fromRank)
        : game_(game), kind_(kind), side_(side), to_(to), fromFile_(fromFile), fromRank_(fromRank) {}

    void offer(Square from) {
        if (!from.onBoard()) return;
        const HistoryEntry* e = game_.cell(from);
        if (!e || e->kind() != kind_ || e->side() != side_) return;
        if (fromFile_ >= 0 && from.file != fromFile_) return;
        if (fromRank_ >= 0 && from.rank != fromRank_) return;
        std::optional<Square> taken;
        if (game_.cell(to_)) taken = to_;
        // Tested last, since it builds a Position for each candidate that passes the cheaper
        // filters.
        if (!kingSafeAfter(game_, side_, {from, to_, taken})) return;
        if (!result_.source) result_.source = from;
        ++result_.matches;
    }

    // Offers the first piece along the ray from the destination.
    void offerRay(Direction d) {
        for (Square c = step(to_, d); c.onBoard(); c = step(c, d)) {
            // The first occupied square ends the ray even if offer rejects it, so a blocker hides
            // everything behind it.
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
    return Position(game).kingSafeAfter(side, move);
}

bool attacked(const GameState& game, Square square, Side by) { return Position(game).attacked(square, by); }

bool inCheck(const GameState& game, Side side) {
    const Position p(game);
    const std::optional<Square> king = p.kingOf(side);
    // With no king found, the side counts as not in check.
    return king && p.attacked(*king, opponent(side));
}

std::optional<Square> castlingCheck(const GameState& game, Side side, Square king, Square kingTo, Square rook,
                                    Square rookTo) {
    Position p(game);
    const Side by = opponent(side);
    if (p.attacked(king, by)) return king;
    const int step = kingTo.file > king.file ? 1 : -1;
    // Stays on the king's rank, so kingTo must share it. Without the king != kingTo test, a king
    // already on its target would step away and never meet kingTo.
    for (Square s{king.file + step, king.rank}; king != kingTo && s != kingTo; s.file += step)
        if (p.attacked(s, by)) return s;
    // The rook's move can open or close lines to kingTo, so that square is tested only after
    // castling. For e1 to g1 the order is e1, f1, castle, g1.
    p.castle(king, kingTo, rook, rookTo);
    if (p.attacked(kingTo, by)) return kingTo;
    return std::nullopt;
}

SourceSearch findSource(const GameState& game, PieceKind kind, Side side, Square to, int fromFile, int fromRank) {
    Matches m(game, kind, side, to, fromFile, fromRank);
    switch (kind) {
        case Knight:
            for (int k = 0; k < 4; ++k) {
                const Direction d = diagonal(k);
                // For d2 and direction (1,1) this offers e4, then f3.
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
        // Other kinds offer nothing, giving no source and zero matches.
        default: break;
    }
    return m.result();
}

}  // namespace kelvast
