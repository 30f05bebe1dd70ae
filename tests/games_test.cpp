// Many games in one run (--games), through the real program: every file it
// writes is the file -g writes for that game, failures stay with their game,
// and the summary and exit code say what happened. The fixture holds real
// games with comments, variations, clock comments, a set-up position and
// Latin letters in names; game 4 has a move that cannot be played, game 5
// ends without a result where game 6 begins, game 6 is a variant and game 8
// is cut off by the end of the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "program_runner.h"

namespace kelvast {
namespace {

using testing::exists;
using testing::readFile;
using testing::RunLimits;
using testing::runProgram;
using testing::TempDir;
using testing::writeFile;

const std::string kGames = readFile(KELVAST_TEST_DATA "/games_batch.pgn");
constexpr int kGamesInFile = 8;
// What `kelvast games.pgn one.inc -gN FLAGS` writes, or "" when it fails.
std::string singleGame(const TempDir& dir, int game, const std::vector<std::string>& flags) {
    std::vector<std::string> args = {"games.pgn", "one.inc", "-g" + std::to_string(game)};
    args.insert(args.end(), flags.begin(), flags.end());
    std::filesystem::remove(dir / "one.inc");
    return runProgram(args, dir.path()).exitCode == 0 ? readFile(dir / "one.inc") : "";
}

// The last line the program printed.
std::string lastLine(const std::string& output) { return output.substr(output.rfind('\n') + 1); }

TEST(Games, EveryFileIsTheFileOfTheSingleGame) {
    struct Case {
        std::vector<std::string> flags;
        std::string pattern;  // "" for the default names
        std::string (*name)(int game);
        int exitCode;
        std::string summary;
    };
    const Case cases[] = {
        {{"-e", "-m30"},
         "out/g{n:3}.inc",
         [](int g) { return "out/g" + std::string(g < 10 ? "00" : "0") + std::to_string(g) + ".inc"; },
         1,
         "5 games written, 3 failed: #4, #6, #8"},
        {{},
         "",
         [](int g) { return "games.pgn." + std::to_string(g) + ".inc"; },
         1,
         "5 games written, 3 failed: #4, #6, #8"},
        // Seven half-moves: game 4 stops before its bad move, game 8 before its end.
        {{"-e", "-m7", "-j2"}, "{n}", [](int g) { return std::to_string(g); }, 1, "7 games written, 1 failed: #6"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "games.pgn", kGames);
        std::filesystem::create_directory(dir / "out");
        std::vector<std::string> args = {"games.pgn", "--games=1-3,4-12"};
        if (!c.pattern.empty()) args.push_back("--output=" + c.pattern);
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const auto run = runProgram(args, dir.path());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;  // the first failed game's
        EXPECT_EQ(lastLine(run.output), c.summary) << run.output;
        EXPECT_NE(run.output.find("\nGames #9-#12 do not exist in this file; it holds 8\n"), std::string::npos)
            << run.output;
        for (int g = 1; g <= 12; ++g) {
            const std::string path = dir / c.name(g);
            const std::string single = g > kGamesInFile ? "" : singleGame(dir, g, c.flags);
            if (single.empty())
                EXPECT_FALSE(exists(path)) << path;
            else
                EXPECT_EQ(readFile(path), single) << path;
        }
    }
}

TEST(Games, MessagesComeInGameOrderWithTheirNumbers) {
    TempDir dir;
    writeFile(dir / "games.pgn", kGames);
    const auto run = runProgram({"games.pgn", "--games=all", "-o", "{n}.inc"}, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output,
              "\nConverting games.pgn to {n}.inc, games all, through move 999.0"
              "\nMove 6. Bxh7+ cannot be played: no white bishop can reach h7 (game #4)"
              "\nGame #5 has no result; it ends where the next game begins"
              "\nGame #6 is a variant game (Atomic), which is not supported"
              "\nGame #8: Unexpected end-of-file found"
              "\n5 games written, 3 failed: #4, #6, #8");
}

TEST(Games, AFailedGameLeavesItsOldFileAsItWas) {
    TempDir dir;
    writeFile(dir / "games.pgn", kGames);
    writeFile(dir / "4.inc", "#declare Old=4;\n");
    writeFile(dir / "3.inc", "#declare Old=3;\n");
    ASSERT_EQ(runProgram({"games.pgn", "--games=3-4", "-o", "{n}.inc"}, dir.path()).exitCode, 1);
    EXPECT_EQ(readFile(dir / "4.inc"), "#declare Old=4;\n");
    EXPECT_EQ(readFile(dir / "3.inc"), singleGame(dir, 3, {}));
    // Nothing else is left behind: no temporary file.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"3.inc", "4.inc", "games.pgn", "one.inc"}));
}

// A file that kelvast did not write is replaced only with --force; without
// it, its game fails, named in its message, and the others are written.
TEST(Games, AFileKelvastDidNotWriteIsKeptUnlessForced) {
    TempDir dir;
    writeFile(dir / "games.pgn", kGames);
    writeFile(dir / "2.inc", "[Event \"mine\"]\n");
    const auto kept = runProgram({"games.pgn", "--games=1-3", "-o", "{n}.inc"}, dir.path());
    EXPECT_EQ(kept.exitCode, 253);
    EXPECT_NE(kept.output.find("\nGame #2: Output file 2.inc exists and is not an include file kelvast wrote; "
                               "nothing was written (use --force to replace it)\n"),
              std::string::npos)
        << kept.output;
    EXPECT_EQ(lastLine(kept.output), "2 games written, 1 failed: #2");
    EXPECT_EQ(readFile(dir / "2.inc"), "[Event \"mine\"]\n");
    EXPECT_EQ(readFile(dir / "3.inc"), singleGame(dir, 3, {}));
    EXPECT_EQ(runProgram({"games.pgn", "--games=1-3", "--force", "-o", "{n}.inc"}, dir.path()).exitCode, 0);
    EXPECT_EQ(readFile(dir / "2.inc"), singleGame(dir, 2, {}));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"1.inc", "2.inc", "3.inc", "games.pgn", "one.inc"}));
}

TEST(Games, ExitCodesAndSummaries) {
    struct Case {
        std::string list;
        int exitCode;
        std::string ending;  // of the output
    };
    const Case cases[] = {
        {"1-3", 0, "\n3 games written"},
        {"7", 0, "\n1 game written"},
        {"2,20", 0, "\nGame #20 does not exist in this file; it holds 8\n1 game written"},
        {"8", 2, "\nGame #8: Unexpected end-of-file found\n0 games written, 1 failed: #8"},
        {"8,6", 1, "\n0 games written, 2 failed: #6, #8"},
        {"9-", 3, "\nGames #9 and after do not exist in this file; it holds 8\n0 games written"},
        {"100-200,300", 3, "\nGames #100-#200, #300 do not exist in this file; it holds 8\n0 games written"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "games.pgn", kGames);
        const auto run = runProgram({"games.pgn", "--games=" + c.list, "-o{n}.inc"}, dir.path());
        EXPECT_EQ(run.exitCode, c.exitCode) << c.list << run.output;
        EXPECT_TRUE(run.output.ends_with(c.ending)) << c.list << run.output;
    }
}

TEST(Games, RefusedArgumentsWriteNothing) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string output;
    };
    const Case cases[] = {
        {{"--games=all", "-o", "out.inc"}, 17, "\nInvalid output pattern out.inc: it holds no {n} for the game number"},
        {{"--games=all", "--output=-"},
         17,
         "\nStandard output cannot take the files of --games; give an output pattern with {n}"},
        {{"--games=1,x"}, 17, "\nInvalid game list 1,x: x is not a game number or range"},
        {{"--games=0-3"}, 18, "\nInvalid game list 0-3: games are counted from 1"},
        {{"--games=all", "--prefix=g2_"},
         17,
         "\nInvalid prefix g2_: it must hold an upper-case letter, so that no name is a POV-Ray keyword"},
        {{"--prefix=2G"}, 17, "\nInvalid prefix 2G: it must begin with a letter"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "games.pgn", kGames);
        std::vector<std::string> args = {"games.pgn"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = runProgram(args, dir.path());
        EXPECT_EQ(run.exitCode, c.exitCode) << c.output;
        // With "-" as the output, messages go to standard error.
        EXPECT_EQ(run.output + run.errors, c.output);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"games.pgn"});
    }
}

// The identifiers a file declares.
std::vector<std::string> declaredNames(const std::string& include) {
    std::vector<std::string> names;
    const std::string declare = "#declare ";
    for (std::size_t at = include.find(declare); at != std::string::npos; at = include.find(declare, at + 1)) {
        const std::size_t begin = at + declare.size();
        names.push_back(include.substr(begin, include.find('=', begin) - begin));
    }
    return names;
}

// `include` with each declared name's prefix `from` replaced by `to`.
std::string withPrefix(std::string include, const std::string& from, const std::string& to) {
    const std::string declare = "#declare " + from;
    for (std::size_t at = include.find(declare); at != std::string::npos; at = include.find(declare, at + 1))
        include.replace(at + 9, from.size(), to);
    return include;
}

TEST(Games, ThePrefixBeginsEveryDeclaredName) {
    TempDir dir;
    writeFile(dir / "games.pgn", kGames);
    ASSERT_EQ(runProgram({"games.pgn", "--games=1-3", "-e", "--prefix=G2_", "-o", "{n}.inc"}, dir.path()).exitCode, 0);
    for (int g = 1; g <= 3; ++g) {
        const std::string prefixed = readFile(dir / (std::to_string(g) + ".inc"));
        const std::string plain = singleGame(dir, g, {"-e"});
        const std::vector<std::string> names = declaredNames(prefixed);
        const std::vector<std::string> plainNames = declaredNames(plain);
        // 32 splines, 3 numbers, 3 arrays, 7 tags, two for each of 16 pawns,
        // and the annotations.
        ASSERT_GT(names.size(), 77u);
        ASSERT_EQ(names.size(), plainNames.size());
        for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], "G2_" + plainNames[i].substr(2));
        EXPECT_EQ(prefixed.find("S_"), std::string::npos);
        // Nothing else changes.
        EXPECT_EQ(withPrefix(prefixed, "G2_", "S_"), plain);
    }
    // A single conversion takes it too.
    ASSERT_EQ(runProgram({"games.pgn", "one.inc", "-g2", "--prefix=Mine"}, dir.path()).exitCode, 0);
    const std::string single = readFile(dir / "one.inc");
    EXPECT_EQ(withPrefix(single, "Mine", "S_"), singleGame(dir, 2, {}));
}

TEST(Games, StandardInputAndCompressedInputAreStreamed) {
    if (std::system("command -v gzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "gzip is not installed";
    TempDir dir;
    writeFile(dir / "games.pgn", kGames);
    ASSERT_EQ(std::system(("gzip -c '" + (dir / "games.pgn") + "' > '" + (dir / "games.pgn.gz") + "'").c_str()), 0);
    std::filesystem::create_directory(dir / "plain");
    std::filesystem::create_directory(dir / "stdin");
    std::filesystem::create_directory(dir / "gz");
    ASSERT_EQ(runProgram({"games.pgn", "--games=1-3,5", "-e", "-o", "plain/{n}"}, dir.path()).exitCode, 0);
    ASSERT_EQ(runProgram({"-", "--games=1-3,5", "-e", "-o", "stdin/{n}"}, dir.path(),
                         RunLimits{.standardInput = dir / "games.pgn.gz"})
                  .exitCode,
              0);
    ASSERT_EQ(runProgram({"games.pgn.gz", "--games=1-3,5", "-e", "-o", "gz/{n}"}, dir.path()).exitCode, 0);
    for (const char* g : {"1", "2", "3", "5"}) {
        const std::string plain = readFile(dir / ("plain/" + std::string(g)));
        ASSERT_FALSE(plain.empty());
        EXPECT_EQ(readFile(dir / ("stdin/" + std::string(g))), plain);
        EXPECT_EQ(readFile(dir / ("gz/" + std::string(g))), plain);
    }
}

TEST(Games, AFileThatCannotBeWrittenFailsItsGame) {
    TempDir dir;
    writeFile(dir / "games.pgn", kGames);
    const auto run = runProgram({"games.pgn", "--games=1-2", "-o", "missing/{n}.inc"}, dir.path());
    EXPECT_EQ(run.exitCode, 253);
    EXPECT_NE(run.output.find("\nGame #1: Output file missing/1.inc could not be opened for write"), std::string::npos)
        << run.output;
    EXPECT_EQ(lastLine(run.output), "0 games written, 2 failed: #1, #2");
}

// Each game into a folder of its own: the run needs no more descriptors than
// into one folder, and leaves nothing but the games' files behind.
TEST(Games, AFolderForEachGameTakesNoDescriptorsOfItsOwn) {
    TempDir dir;
    writeFile(dir / "games.pgn", kGames);
    const std::string one = singleGame(dir, 1, {});
    std::string games;
    constexpr int kFolders = 100;
    for (int g = 1; g <= kFolders; ++g) {
        games += kGames.substr(0, kGames.find("[Event ", 1));
        std::filesystem::create_directory(dir / std::to_string(g));
    }
    writeFile(dir / "many.pgn", games);
    RunLimits limits;
    limits.openFiles = 32;
    const auto run = runProgram({"many.pgn", "--games=all", "-j2", "-o", "{n}/game.inc"}, dir.path(), limits);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(lastLine(run.output), "100 games written");
    for (int g = 1; g <= kFolders; ++g) {
        std::vector<std::string> entries;
        for (const auto& entry : std::filesystem::directory_iterator(dir / std::to_string(g)))
            entries.push_back(entry.path().filename());
        EXPECT_EQ(entries, std::vector<std::string>{"game.inc"}) << "folder " << g;
    }
    EXPECT_EQ(readFile(dir / "100/game.inc"), one);
}

// Two games converted with their own prefixes share one scene: POV-Ray reads
// both files, and each name holds its own game.
TEST(Games, TwoPrefixedFilesShareAScene) {
    if (std::system("command -v povray >/dev/null 2>&1") != 0) GTEST_SKIP() << "POV-Ray is not installed";
    TempDir dir;
    writeFile(dir / "games.pgn", kGames);
    ASSERT_EQ(runProgram({"games.pgn", "a.inc", "-g1", "-e", "--prefix=A_"}, dir.path()).exitCode, 0);
    ASSERT_EQ(runProgram({"games.pgn", "b.inc", "-g7", "-e", "--prefix=B_"}, dir.path()).exitCode, 0);
    writeFile(
        dir / "facts.pov",
        "#version 3.7;\n"
        "global_settings { assumed_gamma 1 }\n"
        "#include \"a.inc\"\n"
        "#include \"b.inc\"\n"
        "#fopen Facts \"facts.txt\" write\n"
        "#write (Facts, A_Plies, \" \", B_Plies, \" \", A_Moves[A_Plies], \" \", B_Moves[B_Plies], \" \",\n"
        "        vstr(3, A_Q_White(A_Plies), \",\", 0, 0), \" \", vstr(3, B_Q_Black(B_Plies), \",\", 0, 0), \"\\n\")\n"
        "#fclose Facts\n"
        "sphere { 0, 1 pigment { rgb 1 } }\n");
    const std::string povray =
        "cd '" + dir.path().string() + "' && povray +Ifacts.pov +W8 +H8 -D -F -V >povray.log 2>&1";
    ASSERT_EQ(std::system(povray.c_str()), 0) << readFile(dir / "povray.log");
    // Morphy's queen ends on b8, taken (at height 8); Kasparov's on h4.
    EXPECT_EQ(readFile(dir / "facts.txt"), "33 4 Rd8# Qh4# 1,8,7 7,0,3\n");
}

}  // namespace
}  // namespace kelvast
