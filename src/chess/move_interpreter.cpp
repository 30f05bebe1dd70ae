#include "chess/move_interpreter.h"

#include <algorithm>
#include <utility>

#include "chess/piece_search.h"
#include "chess/san_writer.h"
#include "pgn/san.h"

namespace kelvast {

namespace {

using Status = MoveResult::Status;

MoveResult illegal(std::string reason) { return {Status::Illegal, std::move(reason), std::nullopt, std::nullopt}; }

// "white knight", "black pawn".
std::string pieceName(Side side, PieceKind kind) {
    return std::string(side == White ? "white " : "black ") + kindName(kind);
}

// Castling, one rule for every start: O-O puts the king on g1 (g8) and the
// castling rook on f1 (f8), O-O-O the king on c1 (c8) and the rook on d1
// (d8). The side needs the castling right; every square between the king
// and its destination and between the rook and its destination must be
// empty but for these two; the king may not castle out of, through or into
// check. From the standard initial position this is ordinary castling.
MoveResult castle(GameState& game, Side side, bool kingside) {
    const CastlingSide wing = kingside ? Kingside : Queenside;
    const int rank = firstRank(side);
    const std::string theKing = side == White ? "the white king" : "the black king";
    const std::string how = kingside ? "kingside" : "queenside";
    const int rookFile = game.castlingRook(side, wing);
    if (rookFile < 0) return illegal(theKing + " has no right to castle " + how);
    const Square king = game.kingSquare(side);
    const Square rook{rookFile, rank};
    const Square kingTo{kingside ? 6 : 2, rank};
    const Square rookTo{kingside ? 5 : 3, rank};
    for (auto [from, to] : {std::pair{king, kingTo}, std::pair{rook, rookTo}}) {
        for (int f = std::min(from.file, to.file); f <= std::max(from.file, to.file); ++f) {
            const Square s{f, rank};
            const HistoryEntry* e = game.cell(s);
            if (e && s != king && s != rook)
                return illegal("the " + pieceName(e->side(), e->kind()) + " on " + squareName(s) +
                               " stands in the way of castling " + how);
        }
    }
    if (const std::optional<Square> check = castlingCheck(game, side, king, kingTo, rook, rookTo))
        return illegal(theKing + " would castle " +
                       (*check == king ? "out of check" : "through or into check on " + squareName(*check)));
    game.castle(king, kingTo, rook, rookTo);
    PlayedMove played;
    played.type = kingside ? PlayedMove::Type::CastleKingside : PlayedMove::Type::CastleQueenside;
    played.kind = King;
    played.from = king;
    played.to = kingTo;
    return {Status::Applied, {}, std::nullopt, played};
}

struct PawnMove {
    std::optional<Square> from;
    std::optional<Square> taken;
    std::string reason;  // why no pawn can make the move
};

PawnMove findPawnMove(const GameState& game, const SanMove& m, Side side) {
    const int dir = direction(side);
    const Square to = m.to;
    const std::string pawn = pieceName(side, Pawn);
    const auto ownPawn = [&](Square s) {
        return s.onBoard() && game.cell(s) && game.cell(s)->kind() == Pawn && game.cell(s)->side() == side;
    };
    PawnMove result;
    // A pawn takes exactly when the move names another file.
    if (m.fromFile >= 0 && m.fromFile != to.file) {
        if (m.fromFile != to.file - 1 && m.fromFile != to.file + 1) {
            result.reason = "a pawn cannot take from the " + std::string(1, static_cast<char>('a' + m.fromFile)) +
                            "-file on " + squareName(to);
            return result;
        }
        const Square from{m.fromFile, to.rank - dir};
        const HistoryEntry* victim = game.cell(to);
        const Square passed{to.file, to.rank - dir};
        if (victim && victim->side() != side)
            result.taken = to;
        else if (!victim && game.enPassant() == to)
            result.taken = passed;
        else {
            result.reason = "there is nothing for a " + pawn + " to take on " + squareName(to);
            return result;
        }
        if (ownPawn(from))
            result.from = from;
        else
            result.reason = "no " + pawn + " can take on " + squareName(to);
    } else if (m.capture) {
        result.reason = "a pawn capture must name the pawn's file";
        return result;
    } else if (game.cell(to)) {
        result.reason = "a " + pawn + " cannot advance onto the occupied square " + squareName(to);
        return result;
    } else {
        const Square one{to.file, to.rank - dir};
        const Square two{to.file, to.rank - 2 * dir};
        const int startRank = side == White ? 1 : 6;
        if (ownPawn(one))
            result.from = one;
        else if (one.onBoard() && !game.cell(one) && two.rank == startRank && ownPawn(two))
            result.from = two;
        else
            result.reason = "no " + pawn + " can advance to " + squareName(to);
    }
    if (result.from && m.fromRank >= 0 && result.from->rank != m.fromRank) {
        result.from.reset();
        result.reason = "no " + pawn + " on rank " + std::to_string(m.fromRank + 1) + " can move to " + squareName(to);
    }
    return result;
}

// A move that names its source square (long algebraic or coordinate form):
// takes the kind from the piece there, checks a piece letter against it, and
// turns a king's move of two files along its rank, or onto its own rook (as
// Chess960 castling is written), into castling on that side.
std::optional<MoveResult> resolveNamedSource(const GameState& game, SanMove& m, Side side) {
    const Square from{m.fromFile, m.fromRank};
    const HistoryEntry* piece = game.cell(from);
    if (!piece || piece->side() != side)
        return illegal(std::string("there is no ") + (side == White ? "white" : "black") + " piece on " +
                       squareName(from));
    if (!m.kindFromSource && piece->kind() != m.kind)
        return illegal("the piece on " + squareName(from) + " is a " + pieceName(side, piece->kind()) + ", not a " +
                       kindName(m.kind));
    m.kind = piece->kind();
    if (m.kind == King && m.to.rank == from.rank && !m.capture && !m.promotion) {
        const HistoryEntry* target = game.cell(m.to);
        const bool ontoOwnRook = target && target->side() == side && target->kind() == Rook;
        if (m.to.file - from.file == 2 || from.file - m.to.file == 2 || ontoOwnRook)
            m.type = m.to.file > from.file ? SanMove::Type::CastleKingside : SanMove::Type::CastleQueenside;
    }
    return std::nullopt;
}

// The result of an applied move; the SAN is written only for a move that was
// not written in plain SAN.
MoveResult applied(const GameState& before, const SanMove& m, const PlayedMove& played,
                   std::optional<Square> ambiguousFrom = std::nullopt) {
    MoveResult r{m.mates ? Status::GameOver : Status::Applied, {}, ambiguousFrom, played};
    r.notation = m.notation;
    r.enPassantMark = m.enPassantMark;
    if (m.notation != SanMove::Notation::San || m.enPassantMark)
        r.readAs = writeSan(Position(before), played, /*checkMarks=*/false);
    return r;
}

}  // namespace

MoveResult applyMove(GameState& game, std::string_view token, Side side) {
    const std::optional<SanMove> parsed = parseSan(token);
    if (!parsed) return illegal("not a move in algebraic notation");
    SanMove m = *parsed;
    if (m.type == SanMove::Type::Move && m.notation != SanMove::Notation::San)
        if (auto failed = resolveNamedSource(game, m, side)) return *failed;

    switch (m.type) {
        case SanMove::Type::GameEnd: return {Status::GameOver, {}, std::nullopt, std::nullopt};
        case SanMove::Type::Null: {
            // A pass would let the other side take the king.
            if (inCheck(game, side))
                return illegal("the " + pieceName(side, King) + " is in check, so " + sideName(side) + " cannot pass");
            PlayedMove played;
            played.type = PlayedMove::Type::Null;
            played.from = played.to = {-1, -1};
            return applied(game, m, played);
        }
        case SanMove::Type::CastleKingside:
        case SanMove::Type::CastleQueenside: {
            const MoveResult r = castle(game, side, m.type == SanMove::Type::CastleKingside);
            if (r.status == Status::Illegal) return r;
            return applied(game, m, *r.played);
        }
        case SanMove::Type::Move: break;
    }

    const HistoryEntry* target = game.cell(m.to);
    if (target && target->side() == side)
        return illegal(squareName(m.to) + " is held by a " + pieceName(side, target->kind()));

    const int lastRank = side == White ? 7 : 0;
    Square from;
    std::optional<Square> taken;
    std::optional<Square> ambiguousFrom;
    if (m.kind == Pawn) {
        if (m.to.rank == lastRank && !m.promotion)
            return illegal("a " + pieceName(side, Pawn) + " reaching " + squareName(m.to) + " must name its promotion");
        if (m.to.rank != lastRank && m.promotion)
            return illegal("a " + pieceName(side, Pawn) + " promotes only on the last rank");
        const PawnMove pawn = findPawnMove(game, m, side);
        if (!pawn.from) return illegal(pawn.reason);
        if (!kingSafeAfter(game, side, {*pawn.from, m.to, pawn.taken}))
            return illegal("the " + pieceName(side, Pawn) + " on " + squareName(*pawn.from) +
                           " cannot move without leaving its king in check");
        from = *pawn.from;
        taken = pawn.taken;
    } else {
        if (m.promotion) return illegal("only a pawn can promote");
        const SourceSearch found = findSource(game, m.kind, side, m.to, m.fromFile, m.fromRank);
        if (!found.source) {
            if (m.notation != SanMove::Notation::San)
                return illegal("the " + pieceName(side, m.kind) + " on " + squareName({m.fromFile, m.fromRank}) +
                               " cannot move to " + squareName(m.to));
            return illegal("no " + pieceName(side, m.kind) + " can reach " + squareName(m.to));
        }
        from = *found.source;
        if (target) taken = m.to;
        if (found.matches > 1) ambiguousFrom = from;
    }

    const PlayedMove played{PlayedMove::Type::Move, m.kind, from, m.to, taken.has_value(), m.promotion};
    MoveResult result = applied(game, m, played, ambiguousFrom);
    if (taken) game.capturePiece(*taken);
    HistoryEntry* moved = game.movePiece(game.cell(from), m.to);
    if (m.promotion) game.setKind(moved, *m.promotion);
    return result;
}

}  // namespace kelvast
