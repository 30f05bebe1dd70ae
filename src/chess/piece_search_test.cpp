#include "chess/piece_search.h"

#include <gtest/gtest.h>

#include "replay_test_util.h"

namespace kelvast {
namespace {

using replay_test::Replay;

std::string text(Direction d) { return "(" + std::to_string(d.dx) + "," + std::to_string(d.dy) + ")"; }

// The directions of `count` angles first + k * step, k = 0, 1, ...
std::string directions(double first, double step, int count) {
    std::string result;
    for (int k = 0; k < count; ++k) result += text(directionOf(first + k * step));
    return result;
}

TEST(DirectionOf, DerivesTheThreeSetsInSearchOrder) {
    EXPECT_EQ(directions(0, kEighthTurn, 8), "(1,0)(1,1)(0,1)(-1,1)(-1,0)(-1,-1)(0,-1)(1,-1)");
    EXPECT_EQ(directions(kEighthTurn, kQuarterTurn, 4), "(1,1)(-1,1)(-1,-1)(1,-1)");
    EXPECT_EQ(directions(0, kQuarterTurn, 4), "(1,0)(0,1)(-1,0)(0,-1)");
}

TEST(DirectionOf, ValuesBelowTheThresholdHaveNoSign) {
    EXPECT_EQ(text(directionOf(1e-11)), "(1,0)");
    EXPECT_EQ(text(directionOf(1e-9)), "(1,1)");
    EXPECT_EQ(text(directionOf(-1e-9)), "(1,-1)");
}

std::optional<Square> at(const char* name) {
    if (!*name) return std::nullopt;
    return Square{name[0] - 'a', name[1] - '1'};
}

std::string found(const SourceSearch& s) { return s.source ? squareName(*s.source) : "none"; }

struct SearchCase {
    const char* setup;
    PieceKind kind;
    Side side;
    const char* to;
    int fromFile;
    int fromRank;
    const char* source;  // "none" when no piece can make the move
    int matches;
};

TEST(FindSource, FirstPieceInSearchOrderThatCanMakeTheMove) {
    constexpr int a = 0, b = 1, f = 5, g = 6, any = -1;
    // Rooks on a1 and h1 with the first rank empty between them.
    const char* openFirstRank = "1. Nc3 a6 2. Nf3 a5 3. d4 h6 4. Bf4 h5 5. Qd3 b6 6. Kd2 g6 7. e3 c6 8. Be2 f6";
    // Rooks on a1 and c3, both reaching a3.
    const char* rooksA1C3 = "1. a4 e5 2. h4 d5 3. Rh3 Nc6 4. Rc3 Nf6";
    // Knights on b1 and f3, both reaching d2.
    const char* knightsB1F3 = "1. Nf3 e5 2. d3 d5";
    // Knights on e4 and f3 reach d2 from the same direction, (dx, 2dy) first.
    const char* knightsE4F3 = "1. Nc3 a6 2. Ne4 a5 3. Nf3 h6 4. d3 h5";
    // A second white queen on e8; it and the one on d1 reach e2, north before south-west.
    const char* twoQueens = "1. e4 d5 2. exd5 Kd7 3. d6 Ke6 4. dxe7 Nf6 5. e8=Q+ Kf5";
    // The knight on c3 is pinned to its king by the bishop on b4.
    const char* pinnedKnight = "1. e3 e5 2. d4 Bb4+ 3. Nc3 Nf6";
    // clang-format off
    const SearchCase cases[] = {
        {"", Knight, White, "f3", any, any, "g1", 1},
        {"", Knight, White, "c3", any, any, "b1", 1},
        {"", Knight, White, "c3", g, any, "none", 0},  // the file filters the candidate's own square
        {"", Knight, Black, "f6", any, any, "g8", 1},
        {"", Queen, White, "d3", any, any, "none", 0},  // the d2 pawn blocks the ray
        {"", Bishop, White, "b5", any, any, "none", 0},
        {"", Rook, White, "a3", any, any, "none", 0},
        {"1. d4 e5", Queen, White, "d3", any, any, "d1", 1},
        {"1. e4 e5", Queen, White, "h5", any, any, "d1", 1},
        {"1. e4 e5", Queen, White, "f3", any, any, "d1", 1},
        {"1. e4 e5", Bishop, White, "b5", any, any, "f1", 1},
        {"1. e4 e5", King, White, "e2", any, any, "e1", 1},
        {"1. e4 e5", Knight, White, "e2", any, any, "g1", 1},
        {"1. e4 e5", Queen, Black, "g5", any, any, "d8", 1},
        {knightsB1F3, Knight, White, "d2", any, any, "f3", 2},
        {knightsB1F3, Knight, White, "d2", b, any, "b1", 1},
        {knightsB1F3, Knight, White, "d2", any, 0, "b1", 1},
        {knightsB1F3, Knight, White, "d2", f, 2, "f3", 1},
        {knightsB1F3, Knight, White, "d2", a, any, "none", 0},
        {knightsE4F3, Knight, White, "d2", any, any, "e4", 2},
        {twoQueens, Queen, White, "e2", any, any, "e8", 2},
        {twoQueens, Queen, White, "e2", any, 0, "d1", 1},
        {openFirstRank, Rook, White, "f1", any, any, "h1", 2},  // east is searched before west
        {openFirstRank, Rook, White, "f1", a, any, "a1", 1},
        {openFirstRank, Rook, White, "e1", any, any, "h1", 2},
        {rooksA1C3, Rook, White, "a3", any, any, "c3", 2},
        {rooksA1C3, Rook, White, "a3", any, 0, "a1", 1},
        {rooksA1C3, Rook, White, "a3", any, 2, "c3", 1},
        {rooksA1C3, Rook, White, "a3", a, any, "a1", 1},
        {pinnedKnight, Knight, White, "e2", any, any, "g1", 1},  // not the pinned knight on c3
        {pinnedKnight, Knight, White, "d5", any, any, "none", 0},
        {"1. e4 d5 2. Ke2 d4", King, White, "e3", any, any, "none", 0},  // the d4 pawn guards e3
        {"1. e4 d5 2. Ke2 d4", King, White, "d3", any, any, "e2", 1},
        {"1. e4 d5 2. Ke2 d4", King, White, "e1", any, any, "e2", 1},
    };
    // clang-format on
    for (const SearchCase& c : cases) {
        const Replay replay(c.setup);
        const SourceSearch s = findSource(replay.game, c.kind, c.side, *at(c.to), c.fromFile, c.fromRank);
        EXPECT_EQ(found(s), c.source) << c.setup << ": " << kindName(c.kind) << " to " << c.to;
        EXPECT_EQ(s.matches, c.matches) << c.setup << ": " << kindName(c.kind) << " to " << c.to;
    }
}

struct SafetyCase {
    const char* setup;
    Side side;
    const char* from;
    const char* to;
    const char* taken;  // "" when nothing is taken
    bool safe;
};

TEST(KingSafeAfter, TheMoveIsMadeBeforeTheKingIsLookedAt) {
    const char* pinnedKnight = "1. e3 e5 2. d4 Bb4+ 3. Nc3 Nf6";
    const char* check = "1. e3 e5 2. d4 Bb4+";
    const char* pinnedPawn = "1. e4 e5 2. Qh5";
    // The pawn just come to d5 checks the king on e4; exd6 takes it en passant.
    const char* enPassantCheck = "1. e4 a6 2. e5 a5 3. Ke2 h6 4. Ke3 h5 5. Ke4 d5+";
    // clang-format off
    const SafetyCase cases[] = {
        {"", White, "g1", "f3", "", true},
        {pinnedKnight, White, "c3", "d5", "", false},
        {pinnedKnight, White, "g1", "e2", "", true},
        {check, White, "a2", "a3", "", false},
        {check, White, "c2", "c3", "", true},
        {check, White, "e1", "e2", "", true},
        {check, White, "e1", "d2", "", false},
        {pinnedPawn, Black, "f7", "f6", "", false},
        {pinnedPawn, Black, "g7", "g6", "", true},
        {enPassantCheck, White, "e5", "d6", "d5", true},
        {enPassantCheck, White, "e5", "d6", "", false},
        {enPassantCheck, White, "e4", "d4", "", true},
        {enPassantCheck, White, "e4", "f5", "", false},
    };
    // clang-format on
    for (const SafetyCase& c : cases) {
        const Replay replay(c.setup);
        EXPECT_EQ(kingSafeAfter(replay.game, c.side, {*at(c.from), *at(c.to), at(c.taken)}), c.safe)
            << c.setup << ": " << c.from << "-" << c.to;
    }
}

struct AttackCase {
    const char* setup;
    const char* square;
    Side by;
    bool attacked;
};

TEST(Attacked, EveryKindAttacksAsItMoves) {
    const char* queenOut = "1. e4 e5 2. Qh5";
    // clang-format off
    const AttackCase cases[] = {
        {"", "f3", White, true},   // knight and pawns
        {"", "d3", White, true},   // pawns c2 and e2
        {"", "d4", White, false},  // beyond the pawns' reach
        {"", "e2", White, true},   // king, queen, bishop, knight
        {"", "a3", White, true},   // pawn b2
        {"", "e6", Black, true},   // pawns d7 and f7
        {"", "e5", Black, false},
        {"", "e3", Black, false},  // pawns take forward only
        {queenOut, "f7", White, true},   // the queen along the diagonal
        {queenOut, "e8", White, false},  // shielded by f7
        {queenOut, "h7", White, true},   // the queen up the h-file
        {queenOut, "e5", White, true},   // the queen along the rank
        {queenOut, "b5", White, true},   // the bishop on f1
        {queenOut, "a5", White, false},
        {queenOut, "a3", Black, true},   // the bishop on f8
        {queenOut, "h4", Black, true},   // the queen on d8
    };
    // clang-format on
    for (const AttackCase& c : cases) {
        const Replay replay(c.setup);
        EXPECT_EQ(attacked(replay.game, *at(c.square), c.by), c.attacked)
            << c.setup << ": " << c.square << " by " << sideName(c.by);
    }
}

}  // namespace
}  // namespace kelvast
