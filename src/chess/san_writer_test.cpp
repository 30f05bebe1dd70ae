/*
 * Checks the notation written for single moves against boards given as text. Most cases run from a
 * table: a placement string becomes a Position, a short move string becomes a PlayedMove with its
 * capture and promotion filled in from that board, and the result is compared with the expected
 * text. The last test takes its move from a real replay instead, where the position must be copied
 * before the move is played.
 */
#include "chess/san_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "replay_test_util.h"

namespace kelvast {
namespace {

// A position from the placement field of a FEN ("4k3/8/.../4K3", rank 8 first).
Position placed(std::string_view placement) {
    // Digits in the placement only skip files and clear nothing, so the board has to start out
    // empty.
    const GameState empty;
    Position p(empty);
    int file = 0, rank = kRanks - 1;
    for (char c : placement) {
        if (c == '/') {
            file = 0, --rank;
        } else if (c >= '1' && c <= '8') {
            file += c - '0';
        } else {
            const Side side = c >= 'a' ? Black : White;
            const std::string_view letters = "pnbrqk";
            // Setting bit 0x20 lowers the letter, and its index is added to Pawn. This needs the
            // kinds to be numbered in a row in the order of the letters: 'N' becomes 'n', index 1,
            // the kind after Pawn.
            const auto kind = static_cast<PieceKind>(Pawn + letters.find(static_cast<char>(c | 0x20)));
            p.put({file++, rank}, kind, side);
        }
    }
    return p;
}

Square square(std::string_view name) { return {name[0] - 'a', name[1] - '1'}; }

// The move as applyMove reports it, from "e7f8n" (source, destination and a
// promotion letter), or "O-O e1g1" and "O-O-O e8c8" with the king's squares.
PlayedMove played(const Position& p, std::string_view move) {
    PlayedMove m;
    if (move.starts_with("O-O")) {
        // The longer spelling has to be tested here, since "O-O-O" also starts with "O-O".
        m.type = move.starts_with("O-O-O") ? PlayedMove::Type::CastleQueenside : PlayedMove::Type::CastleKingside;
        move.remove_prefix(move.find(' ') + 1);
    }
    m.from = square(move.substr(0, 2));
    m.to = square(move.substr(2, 2));
    m.kind = p.kindAt(m.from);
    // Castling returns before the capture test, which would misread it: in "O-O g1g1" the
    // destination holds the king itself and would count as a capture.
    if (m.type != PlayedMove::Type::Move) return m;
    // A pawn that changes file takes, on its destination or en passant.
    m.capture = !p.empty(m.to) || (m.kind == Pawn && m.from.file != m.to.file);
    if (move.size() > 4) m.promotion = static_cast<PieceKind>(Pawn + std::string_view("pnbrq").find(move[4]));
    return m;
}

// No row names the side to move, because writeSan takes it from the piece on the source square. In
// the pinned knight's row, the bishop on b4 looks through c3 to the king on e1, so only the knight
// on g1 can go to e2 and no file letter is written.
TEST(WriteSan, WritesWhatThePositionSays) {
    const struct {
        const char* what;
        const char* placement;
        const char* move;
        const char* san;
    } cases[] = {
        {"the file tells two knights apart", "4k3/8/8/8/8/2N5/8/4K1N1", "g1e2", "Nge2"},
        {"the rank tells two knights on one file apart", "4k3/8/8/1N6/8/8/8/1N2K3", "b5c3", "N5c3"},
        {"neither alone tells three queens apart", "4k3/8/8/8/8/Q7/8/Q1Q1K3", "a1b2", "Qa1b2"},
        {"a rival whose way is blocked does not count", "4k3/8/8/8/R7/P7/8/R3K3", "a1a2", "Ra2"},
        {"a pinned knight does not count", "4k3/8/8/8/1b6/2N5/8/4K1N1", "g1e2", "Ne2"},
        {"a capture", "4k3/8/8/3p4/8/2N5/8/4K3", "c3d5", "Nxd5"},
        {"a pawn's capture names its file", "4k3/8/8/3p4/4P3/8/8/4K3", "e4d5", "exd5"},
        {"en passant is a capture", "4k3/8/8/3pP3/8/8/8/4K3", "e5d6", "exd6"},
        {"a promotion that gives check", "k7/4P3/8/8/8/8/8/4K3", "e7e8q", "e8=Q+"},
        {"a capture, an underpromotion and check", "5r2/4P3/6k1/8/8/8/8/4K3", "e7f8n", "exf8=N+"},
        {"mate on the back rank", "6k1/5ppp/8/8/8/8/8/R3K3", "a1a8", "Ra8#"},
        {"a check that can be blocked is no mate", "6k1/5ppp/8/8/8/8/3r4/R3K3", "a1a8", "Ra8+"},
        {"taking the checking pawn en passant is no mate", "k7/6p1/7p/5P2/7K/r7/4b3/8", "g7g5", "g5+"},
        {"without it that check mates", "k7/6p1/7p/8/7K/r7/4b3/8", "g7g5", "g5#"},
        {"stalemate is not mate", "7k/5K2/8/6Q1/8/8/8/8", "g5g6", "Qg6"},
        {"castling that gives check", "5k2/8/8/8/8/8/8/4K2R", "O-O e1g1", "O-O+"},
        {"castling on the queen's side", "4k3/8/8/8/8/8/8/R3K3", "O-O-O e1c1", "O-O-O"},
        {"a king that stays where it castles, rook checking", "5k2/8/8/8/8/8/8/6KR", "O-O g1g1", "O-O+"},
        {"black castles with check", "r3k3/8/8/8/8/8/5PPP/R2K4", "O-O-O e8c8", "O-O-O+"},
    };
    for (const auto& c : cases) {
        const Position before = placed(c.placement);
        EXPECT_EQ(writeSan(before, played(before, c.move)), c.san) << c.what << ": " << c.placement << " " << c.move;
    }
}

TEST(WriteSan, ANullMoveIsTwoDashes) {
    PlayedMove pass;
    // The squares stay unset, as writeSan returns for a null move before it reads them.
    pass.type = PlayedMove::Type::Null;
    EXPECT_EQ(writeSan(placed("4k3/8/8/8/8/8/8/4K3"), pass), "--");
}

// The move the file spells loosely or in full is written as chess writes it.
TEST(WriteSan, FollowsTheBoardNotTheToken) {
    replay_test::Replay replay("1. e4 e5 2. Nc3 Nc6");
    // Copied before the move is played, since writeSan needs the knight still on g1. The knight on
    // c3 reaches e2 as well, hence the file letter.
    const Position before(replay.game);
    const MoveResult r = replay.play("Ng1e2");
    ASSERT_TRUE(r.played) << r.reason;
    EXPECT_EQ(writeSan(before, *r.played), "Nge2");
}

}  // namespace
}  // namespace kelvast
