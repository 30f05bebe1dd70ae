#include "chess/start_position.h"

#include <gtest/gtest.h>

#include <string>

#include "chess/fen.h"

namespace kelvast {
namespace {

// The square of each slot of one side, QR … KRP, "-" for an absent piece.
std::string slotSquares(const std::array<std::optional<Square>, kPieces>& squares, Side side) {
    std::string text;
    for (int slot = 0; slot < kSlots; ++slot) {
        const std::optional<Square> s = squares[pieceIndex(slot, side)];
        text += (slot ? " " : "") + (s ? squareName(*s) : "-");
    }
    return text;
}

TEST(SlotRule, NamesEveryPieceOfTheStart) {
    const struct {
        const char* fen;
        const char* white;  // squares of QR QN QB Q K KB KN KR QRP … KRP
        const char* black;
    } cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "a1 b1 c1 d1 e1 f1 g1 h1 a2 b2 c2 d2 e2 f2 g2 h2",
         "a8 b8 c8 d8 e8 f8 g8 h8 a7 b7 c7 d7 e7 f7 g7 h7"},
        // Chess960: the rook on the lower file is QR; the knight on g1 is KN.
        {"bbrqkrnn/pppppppp/8/8/8/8/PPPPPPPP/BBRQKRNN w KQkq - 0 1", "c1 h1 a1 d1 e1 b1 g1 f1 a2 b2 c2 d2 e2 f2 g2 h2",
         "c8 h8 a8 d8 e8 b8 g8 f8 a7 b7 c7 d7 e7 f7 g7 h7"},
        // An endgame: the slots no piece takes are absent.
        {"8/8/8/4k3/8/8/3QK3/8 w - - 0 1", "- - - d2 e2 - - - - - - - - - - -", "- - - - e5 - - - - - - - - - - -"},
        // The bishop's square colour outweighs a nearer slot.
        {"4k3/8/8/8/8/8/1BB5/4K3 w - - 0 1", "- - b2 - e1 c2 - - - - - - - - - -", "- - - - e8 - - - - - - - - - - -"},
        // Of two pieces as near to one slot, the one on the lower file takes
        // it; the other goes to the nearest free pawn slot.
        {"7k/8/8/8/8/8/3Q4/2Q1K3 w - - 0 1", "- - - c1 e1 - - - - - - d2 - - - -", "- - - - h8 - - - - - - - - - - -"},
        // A second queen takes the free pawn slot; with none free, the
        // nearest free slot of any kind.
        {"Q3k3/8/8/8/8/8/PPPPPPP1/3QK3 w - - 0 1", "- - - d1 e1 - - - a2 b2 c2 d2 e2 f2 g2 a8",
         "- - - - e8 - - - - - - - - - - -"},
        {"4k3/8/8/8/8/8/PPPPPPPP/Q2QK3 w - - 0 1", "a1 - - d1 e1 - - - a2 b2 c2 d2 e2 f2 g2 h2",
         "- - - - e8 - - - - - - - - - - -"},
        // Doubled pawns: the second takes the nearest free pawn slot, the
        // lower one of two as near.
        {"4k3/8/8/8/2P5/2P5/8/4K3 w - - 0 1", "- - - - e1 - - - - c4 c3 - - - - -", "- - - - e8 - - - - - - - - - - -"},
        // Black's pieces by the same rule.
        {"2r1kr2/1p6/8/8/8/8/8/4K3 b - - 0 1", "- - - - e1 - - - - - - - - - - -",
         "c8 - - - e8 - - f8 - b7 - - - - - -"},
    };
    for (const auto& c : cases) {
        const FenReading r = readFen(c.fen);
        ASSERT_TRUE(r.position) << c.fen << ": " << r.error;
        const auto squares = assignSlots(*r.position);
        EXPECT_EQ(slotSquares(squares, White), c.white) << c.fen;
        EXPECT_EQ(slotSquares(squares, Black), c.black) << c.fen;
    }
}

// A set-up fills the game state: the pieces on their squares under their
// slots' names, the absent ones on no cell, and the start's move number,
// side, castling rights and en passant square.
TEST(SlotRule, SetUpFillsTheGameState) {
    const FenReading r = readFen("r3k3/8/8/3pP3/8/8/8/4K2R w Kq d6 0 31");
    ASSERT_TRUE(r.position) << r.error;
    GameState game;
    game.setupInitialPosition();
    EXPECT_EQ(game.setUp(*r.position), 0);
    EXPECT_EQ(game.dump(),
              "r...k...\n"
              "........\n"
              "........\n"
              "...pP...\n"
              "........\n"
              "........\n"
              "........\n"
              "....K..R\n");
    EXPECT_TRUE(game.consistent());
    EXPECT_EQ(game.cell({7, 0}), &game.head(kKingRookSlot, White));
    EXPECT_EQ(game.cell({4, 4}), &game.head(12, White));
    EXPECT_EQ(game.cell({3, 4}), &game.head(11, Black));
    EXPECT_EQ(game.head(kQueenRookSlot, White).kind(), Captured);
    EXPECT_EQ(game.head(kQueenRookSlot, White).square(), (Square{0, 0}));
    EXPECT_EQ(game.head(3, Black).kind(), Captured);
    EXPECT_EQ(game.head(3, Black).square(), (Square{3, 7}));
    EXPECT_EQ(game.firstMoveNumber(), 31);
    EXPECT_EQ(game.firstSide(), White);
    EXPECT_EQ(game.castlingRook(White, Kingside), 7);
    EXPECT_EQ(game.castlingRook(White, Queenside), -1);
    EXPECT_EQ(game.castlingRook(Black, Queenside), 0);
    EXPECT_EQ(game.enPassant(), (Square{3, 5}));
}

}  // namespace
}  // namespace kelvast
