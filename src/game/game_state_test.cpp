/*
 * Checks the starting position through its text dump, two cell lookups and the consistency check.
 */
#include "game/game_state.h"

#include <gtest/gtest.h>

namespace kelvast {
namespace {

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
    // Addresses are compared: e1 must hold the king's history head itself, not an equal entry.
    EXPECT_EQ(game.cell({4, 0}), &game.head(kKingSlot, White));
    EXPECT_EQ(game.cell({3, 7}), &game.head(3, Black));
    EXPECT_TRUE(game.consistent());
}
}  // namespace
}  // namespace kelvast
