/*
 * Compares the splines with exact expected text, since times, hold points and line feeds all
 * matter to what the writer produces. Small games are set up with play(), written to memory by
 * written() and cut down to one piece with declaration(); the starting position and a full
 * replayed game are compared whole with stored files. One more test adds a record and checks what
 * follows the splines.
 */
#include "output/spline_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "chess/move_interpreter.h"
#include "replay_test_util.h"

namespace kelvast {
namespace {

std::string written(const GameState& game, const GameRecord* record = nullptr) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    EXPECT_EQ(writeSplines(game, out, record), 0);
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

// The declaration of one piece, from its "#declare" line to its closing brace.
std::string declaration(const std::string& file, const std::string& name) {
    // The "=" keeps the name exact, so S_QNP_White does not match S_QNP_White_Promoted. Points
    // begin with a line feed and a tab, so the first line feed followed by a brace closes the
    // spline; the 2 takes in both characters.
    const std::size_t start = file.find("\n#declare " + name + "=");
    if (start == std::string::npos) return "";
    return file.substr(start, file.find("\n}", start) + 2 - start);
}

// Binary mode keeps line ends as stored. A file that cannot be opened reads as empty, which makes
// the comparison fail.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The ply advances first so that the capture and the move are both stamped with it, and the
// capture comes before the square is taken over. No rule of chess is checked, so tests may make
// impossible moves.
void play(GameState& game, Square from, Square to) {
    game.nextPly();
    if (game.cell(to)) game.capturePiece(to);
    game.movePiece(game.cell(from), to);
}

TEST(SplineWriter, InitialPositionMatchesTheHandWrittenFile) {
    GameState game;
    game.setupInitialPosition();
    EXPECT_EQ(written(game), readFile(KELVAST_TEST_DATA "/initial_position.inc"));
}

TEST(SplineWriter, WorkedExample) {
    GameState game;
    game.setupInitialPosition();
    play(game, {4, 1}, {4, 3});  // 1. e4
    play(game, {4, 6}, {4, 4});  // 1... e5
    play(game, {6, 0}, {5, 2});  // 2. Nf3
    const std::string file = written(game);
    EXPECT_EQ(declaration(file, "S_KP_White"),
              "\n#declare S_KP_White=spline {\n\tlinear_spline"
              "\n\t-0.2, <4, 0, 1>,\n\t0.2, <4, 0, 1>,\n\t0.8, <4, 0, 3>,\n\t1.2, <4, 0, 3>,\n}");
    // The move is at ply 2, so the pawn needs a hold point at 1.0; without it the linear spline
    // would slide it slowly from 0.2 to 1.8. White's pawn above moves at ply 1 and needs none.
    EXPECT_EQ(declaration(file, "S_KP_Black"),
              "\n#declare S_KP_Black=spline {\n\tlinear_spline"
              "\n\t-0.2, <4, 0, 6>,\n\t0.2, <4, 0, 6>,\n\t1.0, <4, 0, 6>,\n\t1.8, <4, 0, 4>,\n\t2.2, <4, 0, 4>,\n}");
    EXPECT_EQ(declaration(file, "S_KN_White"),
              "\n#declare S_KN_White=spline {\n\tlinear_spline"
              "\n\t-0.2, <6, 0, 0>,\n\t0.2, <6, 0, 0>,\n\t1.0, <6, 0, 0>,\n\t2.0, <6, 0, 0>,"
              "\n\t2.8, <5, 0, 2>,\n\t3.2, <5, 0, 2>,\n}");
    // A piece that never moves gets no hold points, however long the game.
    EXPECT_EQ(declaration(file, "S_QR_Black"),
              "\n#declare S_QR_Black=spline {\n\tlinear_spline\n\t-0.2, <0, 0, 7>,\n\t0.2, <0, 0, 7>,\n}");
    // Each declaration starts with a line feed instead of ending with one, so further declarations
    // can be appended directly.
    EXPECT_NE(file.back(), '\n');
}

TEST(SplineWriter, TakenPieceRisesAndStops) {
    GameState game;
    game.setupInitialPosition();
    play(game, {4, 1}, {4, 3});  // 1. e4
    play(game, {3, 6}, {3, 4});  // 1... d5
    play(game, {4, 3}, {3, 4});  // 2. exd5
    const std::string file = written(game);
    // Captured at ply 3, the pawn gets a single point at 2.8, at height 8 over d5, and no partner
    // at 3.2.
    EXPECT_EQ(declaration(file, "S_QP_Black"),
              "\n#declare S_QP_Black=spline {\n\tlinear_spline"
              "\n\t-0.2, <3, 0, 6>,\n\t0.2, <3, 0, 6>,\n\t1.0, <3, 0, 6>,\n\t1.8, <3, 0, 4>,\n\t2.2, <3, 0, 4>,"
              "\n\t2.8, <3, 8, 4>,\n}");
}

TEST(SplineWriter, StampsAbove255KeepRunningForward) {
    GameState game;
    game.setupInitialPosition();
    // A stamp cut to eight bits would turn 259 into 259 - 256 = 3 and end the hold points at 2.0
    // instead of 258.0.
    for (int i = 0; i < 259; ++i) game.nextPly();
    game.movePiece(game.cell({0, 1}), {0, 2});  // a3 at ply 259
    const std::string pawn = declaration(written(game), "S_QRP_White");
    EXPECT_NE(pawn.find("\n\t258.0, <0, 0, 1>,\n\t258.8, <0, 0, 2>,\n\t259.2, <0, 0, 2>,\n}"), std::string::npos)
        << pawn;
}

TEST(SplineWriter, WithARecordTheDeclarationsFollowTheSplines) {
    GameState game;
    game.setupInitialPosition();
    // The pawn jumps straight from b2 and takes the knight on b8; setKind then promotes it while
    // the game is still at ply 1.
    play(game, {1, 1}, {1, 7});  // a white pawn reaches b8 (ply 1)
    game.setKind(game.cell({1, 7}), Knight);
    play(game, {7, 6}, {7, 5});  // ply 2
    const std::string plain = written(game);
    const GameRecord record;
    const std::string extended = written(game, &record);
    // Fatal on mismatch, because the substr below would throw if the extended text were shorter
    // than the plain one.
    ASSERT_EQ(extended.substr(0, plain.size()), plain);
    const std::string rest = extended.substr(plain.size());
    // The record is empty, so the 2 plies come from the game itself.
    EXPECT_TRUE(rest.starts_with("\nglobal_settings { charset utf8 }\n#declare S_Plies=2;\n")) << rest;
    EXPECT_NE(rest.find("\n#declare S_QNP_White_Promoted=1;\n#declare S_QNP_White_PromotedTo=\"Knight\";"),
              std::string::npos);
    EXPECT_NE(rest.find("\n#declare S_QRP_White_Promoted=0;\n#declare S_QRP_White_PromotedTo=\"\";"),
              std::string::npos);
}

// Morphy against the Duke of Brunswick and Count Isouard, Paris 1858.
TEST(SplineWriter, ReplayedOperaGameGivesTheExpectedSplines) {
    const std::vector<std::string_view> moves = replay_test::halfMoves(
        "1. e4 e5 2. Nf3 d6 3. d4 Bg4 4. dxe5 Bxf3 5. Qxf3 dxe5 6. Bc4 Nf6 7. Qb3 Qe7 8. Nc3 c6 9. Bg5 b5 "
        "10. Nxb5 cxb5 11. Bxb5+ Nbd7 12. O-O-O Rd8 13. Rxd7 Rxd7 14. Rd1 Qe6 15. Bxd7+ Nxd7 16. Qb8+ Nxb8 17. Rd8#");
    GameState game;
    game.setupInitialPosition();
    Side side = White;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        // The ply must advance before the move is applied, as in play(), or its entries would
        // carry the previous ply's stamp.
        game.nextPly();
        const MoveResult result = applyMove(game, moves[i], side);
        const char* expected = i + 1 == moves.size() ? "GameOver" : "Applied";
        EXPECT_STREQ(replay_test::statusName(result.status), expected) << moves[i] << ": " << result.reason;
        side = opponent(side);
    }
    // Seventeen moves by White and sixteen by Black.
    EXPECT_EQ(game.ply(), 33);

    EXPECT_EQ(written(game), readFile(KELVAST_TEST_DATA "/replay_opera_game.inc"));
}

}  // namespace
}  // namespace kelvast
