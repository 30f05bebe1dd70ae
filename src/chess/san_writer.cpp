#include "chess/san_writer.h"

#include <cstdlib>
#include <vector>

#include "pgn/san.h"

namespace kelvast {

namespace {

// Calls `visit(to)` for each square the knight, bishop, rook, queen or king on
// `from` reaches by its movement: empty squares and the first piece in its way.
template <typename Visit>
void forEachReach(const Position& p, Square from, Visit visit) {
    const auto ray = [&](Direction d) {
        for (Square s = step(from, d); s.onBoard(); s = step(s, d)) {
            visit(s);
            if (!p.empty(s)) return;
        }
    };
    const auto hop = [&](Square s) {
        if (s.onBoard()) visit(s);
    };
    switch (p.kindAt(from)) {
        case Knight:
            for (int k = 0; k < 4; ++k) {
                const Direction d = diagonal(k);
                hop({from.file + d.dx, from.rank + 2 * d.dy});
                hop({from.file + 2 * d.dx, from.rank + d.dy});
            }
            break;
        case Bishop:
            for (int k = 0; k < 4; ++k) ray(diagonal(k));
            break;
        case Rook:
            for (int k = 0; k < 4; ++k) ray(orthogonal(k));
            break;
        case Queen:
            for (int k = 0; k < 8; ++k) ray(anyDirection(k));
            break;
        case King:
            for (int k = 0; k < 8; ++k) hop(step(from, anyDirection(k)));
            break;
        default: break;
    }
}

// Whether `side` has a move that leaves its king safe. Castling is left out:
// this is asked only of a side in check, which may not castle. `passed` is the
// square a pawn just skipped with a double step, where it can be taken en
// passant.
bool hasLegalMove(const Position& p, Side side, std::optional<Square> passed) {
    bool found = false;
    const auto tryMove = [&](Square from, Square to, std::optional<Square> taken) {
        if (!found && p.kingSafeAfter(side, {from, to, taken})) found = true;
    };
    for (int f = 0; f < kFiles && !found; ++f) {
        for (int r = 0; r < kRanks && !found; ++r) {
            const Square from{f, r};
            if (p.empty(from) || p.sideAt(from) != side) continue;
            if (p.kindAt(from) != Pawn) {
                forEachReach(p, from, [&](Square to) {
                    if (p.empty(to))
                        tryMove(from, to, std::nullopt);
                    else if (p.sideAt(to) != side)
                        tryMove(from, to, to);
                });
                continue;
            }
            const int dir = direction(side);
            const Square one{f, r + dir};
            const Square two{f, r + 2 * dir};
            if (one.onBoard() && p.empty(one)) {
                tryMove(from, one, std::nullopt);
                if (r == (side == White ? 1 : 6) && p.empty(two)) tryMove(from, two, std::nullopt);
            }
            for (int df : {-1, 1}) {
                const Square to{f + df, r + dir};
                if (!to.onBoard()) continue;
                if (!p.empty(to) && p.sideAt(to) != side)
                    tryMove(from, to, to);
                else if (passed && to == *passed)
                    tryMove(from, to, Square{to.file, r});
            }
        }
    }
    return found;
}

// The part of the source square that tells the piece on `from` apart from the
// other pieces of its kind and side that can legally move to `to`.
std::string disambiguation(const Position& p, Square from, Square to) {
    const PieceKind kind = p.kindAt(from);
    const Side side = p.sideAt(from);
    const std::optional<Square> taken = p.empty(to) ? std::nullopt : std::optional<Square>(to);
    bool rivals = false, sameFile = false, sameRank = false;
    for (int f = 0; f < kFiles; ++f) {
        for (int r = 0; r < kRanks; ++r) {
            const Square other{f, r};
            if (other == from || !p.holds(other, kind, side)) continue;
            bool reaches = false;
            forEachReach(p, other, [&](Square s) { reaches = reaches || s == to; });
            if (!reaches || !p.kingSafeAfter(side, {other, to, taken})) continue;
            rivals = true;
            sameFile = sameFile || f == from.file;
            sameRank = sameRank || r == from.rank;
        }
    }
    const std::string square = squareName(from);
    if (!rivals) return "";
    if (!sameFile) return square.substr(0, 1);
    if (!sameRank) return square.substr(1, 1);
    return square;
}

// Castling as it changes the board: the king goes to `move.to` and its rook,
// the nearest one on the castling side, to the square the king passed over.
void castle(Position& p, const PlayedMove& move, Side side) {
    const bool kingside = move.type == PlayedMove::Type::CastleKingside;
    const int toward = kingside ? 1 : -1;
    p.clear(move.from);
    for (Square s = {move.from.file + toward, move.from.rank}; s.onBoard(); s.file += toward) {
        if (p.holds(s, Rook, side)) {
            p.clear(s);
            p.put({kingside ? 5 : 3, s.rank}, Rook, side);
            break;
        }
    }
    p.put(move.to, King, side);
}

}  // namespace

std::string writeSan(const Position& before, const PlayedMove& move, bool checkMarks) {
    if (move.type == PlayedMove::Type::Null) return "--";
    if (!checkMarks && move.type != PlayedMove::Type::Move)
        return move.type == PlayedMove::Type::CastleKingside ? "O-O" : "O-O-O";
    const Side side = before.sideAt(move.from);
    Position after = before;
    std::string san;
    std::optional<Square> passed;
    if (move.type != PlayedMove::Type::Move) {
        san = move.type == PlayedMove::Type::CastleKingside ? "O-O" : "O-O-O";
        castle(after, move, side);
    } else {
        const PieceKind kind = before.kindAt(move.from);
        std::optional<Square> taken;
        if (move.capture) taken = before.empty(move.to) ? Square{move.to.file, move.from.rank} : move.to;
        if (kind == Pawn) {
            if (move.capture) san = squareName(move.from).substr(0, 1);
            if (std::abs(move.to.rank - move.from.rank) == 2)
                passed = Square{move.from.file, (move.from.rank + move.to.rank) / 2};
        } else {
            san = sanLetter(kind) + disambiguation(before, move.from, move.to);
        }
        if (move.capture) san += 'x';
        san += squareName(move.to);
        after.make({move.from, move.to, taken});
        if (move.promotion) {
            san += '=';
            san += sanLetter(*move.promotion);
            after.put(move.to, *move.promotion, side);
        }
    }
    if (!checkMarks) return san;
    const Side them = opponent(side);
    const std::optional<Square> king = after.kingOf(them);
    if (king && after.attacked(*king, side)) san += hasLegalMove(after, them, passed) ? '+' : '#';
    return san;
}

}  // namespace kelvast
