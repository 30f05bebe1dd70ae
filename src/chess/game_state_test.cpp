/*
 * Tests the game state on its own by calling its mutators directly, with no parsing of moves and
 * no legality checks in between. Where a test moves pieces it first advances the ply counter
 * itself, because the expected stamps come from that counter.
 */
#include "chess/game_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace kelvast {
namespace {

// The entries of one piece's history as "e2@0", with "x" for a capture.
std::vector<std::string> history(const GameState& game, int slot, Side side) {
    std::vector<std::string> out;
    // Follows the chain from the initial entry to the tail, so the strings come out oldest first.
    for (const HistoryEntry* e = &game.head(slot, side); e; e = e->next()) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%s%s@%u", e->kind() == Captured ? "x" : "", squareName(e->square()).c_str(),
                      e->stamp());
        out.emplace_back(entry);
    }
    return out;
}

TEST(GameState, InitialPosition) {
    GameState game;
    EXPECT_EQ(game.setupInitialPosition(), 0);
    EXPECT_EQ(game.dump(),
              "rnbqkbnr\n"
              "pppppppp\n"
              "........\n"
              "........\n"
              "........\n"
              "........\n"
              "PPPPPPPP\n"
              "RNBQKBNR\n");
    EXPECT_EQ(game.cell({4, 0}), &game.head(kKingSlot, White));
    EXPECT_EQ(game.cell({3, 7}), &game.head(3, Black));
    for (int slot = 0; slot < kSlots; ++slot) {
        EXPECT_EQ(game.head(slot, Black).side(), Black);
        EXPECT_EQ(game.head(slot, White).stamp(), 0u);
        EXPECT_EQ(game.head(slot, White).next(), nullptr);
    }
    EXPECT_TRUE(game.consistent());
}

TEST(GameState, PawnMovedTwiceThenTaken) {
    GameState game;
    game.setupInitialPosition();
    game.nextPly();
    game.movePiece(game.cell({4, 1}), {4, 3});  // e4
    game.nextPly();
    game.movePiece(game.cell({3, 6}), {3, 4});  // ...d5
    game.nextPly();
    game.movePiece(game.cell({4, 3}), {4, 4});  // e5
    game.nextPly();
    game.movePiece(game.cell({5, 6}), {5, 4});  // ...f5
    game.nextPly();
    game.capturePiece({5, 4});  // exf6 would take on f5; here a plain capture on f5
    // The capture has emptied f5 by now; in the other order it would have hit the white pawn that
    // had just arrived.
    game.movePiece(game.cell({4, 4}), {5, 4});
    // Slot 12 is 8 + 4, the pawn of file e. Black moves on plies 2 and 4, so this pawn's stamps
    // are 1, 3 and 5.
    EXPECT_EQ(history(game, 12, White), (std::vector<std::string>{"e2@0", "e4@1", "e5@3", "f5@5"}));
    EXPECT_EQ(history(game, 13, Black), (std::vector<std::string>{"f7@0", "f5@4", "xf5@5"}));
    EXPECT_EQ(game.cell({5, 4}), game.head(12, White).next()->next()->next());
    EXPECT_EQ(game.cell({4, 4}), nullptr);
    EXPECT_TRUE(game.consistent());
}

TEST(GameState, StampsHoldTheFullPly) {
    GameState game;
    game.setupInitialPosition();
    // 300 does not fit in eight bits: a stamp cut to a byte would read 44.
    for (int i = 0; i < 300; ++i) game.nextPly();
    const HistoryEntry* moved = game.movePiece(game.cell({6, 0}), {5, 2});
    EXPECT_EQ(moved->stamp(), 300u);
    EXPECT_EQ(moved->kind(), Knight);
}

TEST(GameState, PromotionChangesTheKindOfTheLastEntry) {
    GameState game;
    game.setupInitialPosition();
    game.nextPly();
    HistoryEntry* moved = game.movePiece(game.cell({0, 1}), {0, 7});
    game.setKind(moved, Queen);
    // setKind touches just the entry it is given, so the head still records the pawn that started
    // on a2.
    EXPECT_EQ(game.head(8, White).kind(), Pawn);
    EXPECT_EQ(game.cell({0, 7})->kind(), Queen);
    EXPECT_EQ(history(game, 8, White).size(), 2u);
}

}  // namespace
}  // namespace kelvast
