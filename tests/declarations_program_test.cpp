// The declarations of -e through the real program, and as POV-Ray reads them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "program_runner.h"

namespace kelvast {
namespace {

using testing::readFile;
using testing::runProgram;
using testing::TempDir;
using testing::writeFile;

// A game with tags in UTF-8, Latin-1 and Windows-1252, quotes and a backslash,
// and moves with captures, a promotion and a mate the file does not mark.
const std::string kGame = readFile(KELVAST_TEST_DATA "/declarations_game.pgn");

// What follows the 32 splines.
std::string declarations(const std::string& include) {
    const std::size_t start = include.find("\nglobal_settings");
    return start == std::string::npos ? "" : include.substr(start);
}

TEST(Declarations, FollowTheSplines) {
    TempDir dir;
    writeFile(dir / "game.pgn", kGame);
    ASSERT_EQ(runProgram({"game.pgn", "-e"}, dir.path()).exitCode, 0);
    const std::string include = readFile(dir / "game.pgn.inc");
    EXPECT_EQ(declarations(include), readFile(KELVAST_TEST_DATA "/declarations_game.inc"));

    ASSERT_EQ(runProgram({"game.pgn", "plain.inc"}, dir.path()).exitCode, 0);
    EXPECT_EQ(readFile(dir / "plain.inc") + declarations(include), include);
}

TEST(Declarations, WithNoMoveTheArraysHoldOnlyTheUnusedElement) {
    TempDir dir;
    writeFile(dir / "game.pgn", kGame);
    ASSERT_EQ(runProgram({"game.pgn", "-e", "-m0"}, dir.path()).exitCode, 0);
    const std::string d = declarations(readFile(dir / "game.pgn.inc"));
    EXPECT_NE(d.find("\n#declare S_Plies=0;\n"), std::string::npos) << d;
    EXPECT_NE(d.find("\n#declare S_Moves=array[1] {\n\t\"\"\n}\n"), std::string::npos) << d;
    EXPECT_NE(d.find("\n#declare S_To=array[1] {\n\t<0, 0, 0>\n}\n"), std::string::npos) << d;
    EXPECT_NE(d.find("\n#declare S_KP_White_Promoted=0;\n#declare S_KP_White_PromotedTo=\"\";"), std::string::npos)
        << d;
}

// A scene that takes the file as its include header, as the scene kit does,
// counts characters as UTF-8 and sees the last move's text and squares.
TEST(Declarations, PovRayReadsThemAsUtf8) {
    if (std::system("command -v povray >/dev/null 2>&1") != 0) GTEST_SKIP() << "POV-Ray is not installed";
    TempDir dir;
    writeFile(dir / "game.pgn", kGame);
    ASSERT_EQ(runProgram({"game.pgn", "-e"}, dir.path()).exitCode, 0);
    writeFile(dir / "facts.pov",
              "#version 3.7;\n"
              "global_settings { assumed_gamma 1 }\n"
              "#fopen Facts \"facts.txt\" write\n"
              "#write (Facts, strlen(S_White), \" \", strlen(S_Black), \" \", strlen(S_Event), \" \",\n"
              "        strlen(S_Site), \" \", S_Moves[S_Plies], \" \", vstr(3, S_To[S_Plies], \",\", 0, 0), \" \",\n"
              "        S_KP_White_PromotedTo, \" \", S_KP_White_Promoted, \"\\n\")\n"
              "#fclose Facts\n"
              "sphere { 0, 1 pigment { rgb 1 } }\n");
    const std::string povray = "cd '" + dir.path().string() +
                               "' && povray +HIgame.pgn.inc +Ifacts.pov +MV3.7 +W8 +H8 -D -F -V >povray.log 2>&1";
    ASSERT_EQ(std::system(povray.c_str()), 0) << readFile(dir / "povray.log");
    // "Müller, Jörg", "O’Brien", "Club "Open" \ 2026", "Zürich".
    EXPECT_EQ(readFile(dir / "facts.txt"), "12 7 18 6 Qh5# 7,0,4 Queen 9\n");
    // The only warning is POV-Ray 3.7's notice that splines are experimental.
    const std::string log = readFile(dir / "povray.log");
    std::size_t warnings = 0;
    for (std::size_t at = log.find("Parse Warning"); at != std::string::npos; at = log.find("Parse Warning", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << log;
    EXPECT_NE(log.find("Parse Warning: This rendering uses the following experimental feature(s):\n spline"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace kelvast
