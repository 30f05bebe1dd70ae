// kelvast --list through the real program: the exact standard output for small
// PGN files, the numbers it gives matching what -g converts, its errors, and a
// reader that closes the pipe early.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "program_runner.h"
#include "scan/chunk_reader.h"

namespace kelvast {
namespace {

using testing::readFile;
using testing::runProgram;
using testing::TempDir;
using testing::writeFile;

const std::string kHeader = "Game\tWhite\tBlack\tResult\tDate\tEvent\tRound\tPlies\tStart\n";

struct ListCase {
    const char* name;
    std::string pgn;
    std::string rows;  // the list after its header line
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class List : public ::testing::TestWithParam<ListCase> {};

TEST_P(List, PrintsOneLinePerGame) {
    const ListCase& c = GetParam();
    TempDir dir;
    writeFile(dir / "games.pgn", c.pgn);
    for (const char* threads : {"-j1", "-j3"}) {
        const auto run = runProgram({"--list", "games.pgn", threads}, dir.path());
        EXPECT_EQ(run.exitCode, 0) << threads;
        EXPECT_EQ(run.output, kHeader + c.rows) << threads;
        EXPECT_EQ(run.errors, "") << threads;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"games.pgn"});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, List,
    ::testing::ValuesIn(std::vector<ListCase>{
        {"AllFields",
         "[Event \"Hastings\"]\n[Site \"x\"]\n[Date \"1895.08.05\"]\n[Round \"1\"]\n[White \"Pillsbury\"]\n"
         "[Black \"Tarrasch\"]\n[Result \"1-0\"]\n\n1. d4 d5 2. c4 e6 1-0\n",
         "1\tPillsbury\tTarrasch\t1-0\t1895.08.05\tHastings\t1\t4\t\n"},
        {"MissingTagsAndNoTags", "1. e4 e5 *\n\n[White \"A\"]\n\n1. d4 *\n",
         "1\t\t\t\t\t\t\t2\t\n2\tA\t\t\t\t\t\t1\t\n"},
        {"EscapesAndControlCharacters",
         "[White \"Nimzo\\\"witsch\\\\\"]\n[Black \"a\tb\x01" "c\"]\n[Event \"\xC3\xA9t\xC3\xA9\"]\n\n*\n",
         "1\tNimzo\"witsch\\\ta b c\t\t\t\xC3\xA9t\xC3\xA9\t\t0\t\n"},
        {"LastOfARepeatedTag", "[White \"A\"]\n[White \"B\"]\n\n*\n", "1\tB\t\t\t\t\t\t0\t\n"},
        {"PliesCountMainLineMovesOnly",
         "1. e4 {1. d4 d5} e5 (1... c5 2. Nf3 (2. c3)) 2. Nf3 $1 Nc6 !? 3. O-O 0-0 4. -- ; Nf6\n"
         "% Bb5\nKh1 1-0\n",
         "1\t\t\t\t\t\t\t8\t\n"},
        {"Start",
         "[FEN \"8/8/8/8/8/8/8/K1k5 w - - 0 1\"]\n[Variant \"Chess960\"]\n\n*\n"
         "[Variant \"Chess960\"]\n\n*\n[Variant \"From Position\"]\n\n*\n[Variant \"Atomic\"]\n\n*\n"
         "[Variant \"Standard\"]\n\n*\n",
         "1\t\t\t\t\t\t\t0\tFEN\n2\t\t\t\t\t\t\t0\tChess960\n3\t\t\t\t\t\t\t0\t\n"
         "4\t\t\t\t\t\t\t0\tAtomic\n5\t\t\t\t\t\t\t0\t\n"},
        {"TagLinesInACommentStartNoGame",
         "[White \"A\"]\n\n1. e4 {\n[White \"B\"]\n  [White \"C\"]\n} e5 *\n\n[White \"D\"]\n\n1. d4 *\n",
         "1\tA\t\t\t\t\t\t2\t\n2\tD\t\t\t\t\t\t1\t\n"},
        {"TagsAndMovesOnOneLine", "[White \"A\"] [Black \"B\"] 1. e4 e5 *\n[White \"C\"]\n1. d4 *\n",
         "1\tA\tB\t\t\t\t\t2\t\n2\tC\t\t\t\t\t\t1\t\n"},
        {"IndentedTagLines", "  [White \"A\"]\n\t[Black \"B\"]\n\n1. e4 e5\n [White \"C\"]\n\n1. d4 *\n",
         "1\tA\tB\t\t\t\t\t2\t\n2\tC\t\t\t\t\t\t1\t\n"},
        {"JoinedFilesWithByteOrderMarks",
         "\xEF\xBB\xBF[White \"A\"]\n\n1. e4 *\n\n\xEF\xBB\xBF[White \"B\"]\n\n1. d4 *\n\xEF\xBB[White \"C\"]\n",
         "1\tA\t\t\t\t\t\t1\t\n2\tB\t\t\t\t\t\t1\t\n"},
        {"LastLineStartsAGameWithoutLineFeed", "1. e4 *\n[White \"A\"]", "1\t\t\t\t\t\t\t1\t\n"},
        {"LastLineWithoutLineFeedHoldsTagsAndMoves", "1. e4 *\n[White \"A\"] 1. d4 d5 *",
         "1\t\t\t\t\t\t\t1\t\n2\tA\t\t\t\t\t\t2\t\n"},
        {"Empty", "", ""},
        {"OnlyEmptyLines", "\n \t\r\n\n", ""},
        {"OnlyTags", "[White \"A\"]\n", "1\tA\t\t\t\t\t\t0\t\n"},
    }),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });
// clang-format on

// Expects the list of `pgn` to be `rows` after its header line, on one thread
// and on three.
void expectListedOnOneAndThreeThreads(const std::string& pgn, const std::string& rows) {
    TempDir dir;
    writeFile(dir / "games.pgn", pgn);
    for (const char* threads : {"-j1", "-j3"}) {
        const auto run = runProgram({"--list", "games.pgn", threads}, dir.path());
        EXPECT_EQ(run.exitCode, 0) << threads;
        EXPECT_EQ(run.output, kHeader + rows) << threads;
    }
}

// Escapes, control characters and bytes beyond ASCII at every place of values
// of many lengths, which the list reads eight bytes at a time.
TEST(List, EscapesAndControlCharactersAnywhereInAValue) {
    const struct {
        const char* written;
        const char* listed;
    } forms[] = {{"", ""},
                 {"\\\"", "\""},
                 {"\\\\", "\\"},
                 {"\x01", " "},
                 {"\x7f", " "},
                 {"\x1f", " "},
                 {"\xc2\x85", " "},  // C1 controls in UTF-8
                 {"\xc2\x9b", " "},
                 {"\xc3\xa9", "\xc3\xa9"},  // UTF-8 kept
                 {"\xe9", "\xc3\xa9"},      // Latin-1 converted
                 {"\x80", "\xe2\x82\xac"},  // 0x80-0x9f as Windows-1252
                 {"\xff", "\xc3\xbf"},
                 {"\x9d", " "}};  // unassigned in Windows-1252
    std::string pgn;
    std::string rows;
    int game = 0;
    for (std::size_t length = 0; length <= 17; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (const auto& form : forms) {
                const std::string before(at, 'a');
                const std::string after(length - at, 'b');
                pgn += "[White \"" + before + form.written + after + "\"]\n\n*\n";
                rows += std::to_string(++game) + "\t" + before + form.listed + after + "\t\t\t\t\t\t0\t\n";
            }
        }
    }
    expectListedOnOneAndThreeThreads(pgn, rows);
}

// A name from a Latin-1 file is found by a UTF-8 grep, as -e writes it.
TEST(List, ValuesAreUtf8AsTheDeclarationsWriteThem) {
    TempDir dir;
    writeFile(dir / "games.pgn",
              "[White \"R\xe9ti, Richard\"]\n[Black \"\x93"
              "Ed\x94 \x1b[31m\"]\n\n1. e4 *\n");
    const auto list = runProgram({"--list", "games.pgn"}, dir.path());
    EXPECT_EQ(list.output, kHeader +
                               "1\tR\xc3\xa9ti, Richard\t\xe2\x80\x9c"
                               "Ed\xe2\x80\x9d  [31m\t\t\t\t\t1\t\n");
    ASSERT_EQ(runProgram({"games.pgn", "out.inc", "-e"}, dir.path()).exitCode, 0);
    const std::string declared = readFile(dir / "out.inc");
    EXPECT_NE(declared.find("\n#declare S_White=\"R\xc3\xa9ti, Richard\";"), std::string::npos);
    EXPECT_NE(declared.find("\n#declare S_Black=\"\xe2\x80\x9c"
                            "Ed\xe2\x80\x9d [31m\";"),
              std::string::npos);
}

// Tag lines of every length up to past the widths the list reads lines in,
// ended by line feeds and by carriage returns, behind unlisted names of many
// lengths, with a ']' inside a value.
TEST(List, TagLinesOfEveryLength) {
    std::string pgn;
    std::string rows;
    int game = 0;
    for (const std::string end : {"\n", "\r\n"}) {
        for (std::size_t length = 0; length <= 70; ++length) {
            std::string value(length, 'v');
            if (length > 2) value[length / 2] = ']';
            const std::string name(length / 2 + 1, 'N');
            const std::string round = value.substr(0, length / 3);
            pgn += "[" + name + " \"" + value + "\"]" + end + "[Event \"" + value + "\"]" + end + "[Round \"" + round +
                   "\"]" + end + end + "*" + end + end;
            rows += std::to_string(++game) + "\t\t\t\t\t" + value + "\t" + round + "\t0\t\n";
        }
    }
    expectListedOnOneAndThreeThreads(pgn, rows);
}

// A tag line longer than the 4096 bytes read of it keeps the first 255
// bytes of the value it cuts, between characters, also where it crosses
// the chunks the threads read; a shorter value keeps all of it.
TEST(List, ALongTagLineKeepsTheStartOfItsValue) {
    std::string pgn;
    std::string rows;
    for (int game = 1; game <= 80; ++game) {
        std::string value(game % 3, 'x');
        for (int i = 0; i < 200; ++i) value += "\xc3\xa9";
        value += std::string(4000 + game, 'e');
        pgn += "[Round \"" + std::to_string(game) + "\"] [Event \"" + value + "\"]\n\n*\n\n";
        const std::size_t kept = game % 3 == 1 ? 255 : 254;  // not half of an "\xc3\xa9"
        rows += std::to_string(game) + "\t\t\t\t\t" + value.substr(0, kept) + "\t" + std::to_string(game) + "\t0\t\n";
    }
    expectListedOnOneAndThreeThreads(pgn, rows);
}

// The number in the list is the number -g converts.
TEST(ListNumbers, AreTheGameNumbers) {
    TempDir dir;
    writeFile(dir / "games.pgn",
              "[Event \"a\"]\n\n1. e4 {\n[Event \"hidden\"]\n} e5 *\n\n[Event \"b\"] 1. d4 *\n"
              "  [Event \"c\"]\n\n1. c4 e5 2. Nc3 *\n");
    const auto list = runProgram({"--list", "games.pgn"}, dir.path());
    ASSERT_EQ(list.exitCode, 0);
    EXPECT_EQ(list.output, kHeader + "1\t\t\t\t\ta\t\t2\t\n2\t\t\t\t\tb\t\t1\t\n3\t\t\t\t\tc\t\t3\t\n");
    for (const char* g : {"-g1", "-g2", "-g3"}) {
        const auto run = runProgram({"games.pgn", g, "-e"}, dir.path());
        EXPECT_EQ(run.exitCode, 0) << g << run.output;
        const std::string plies = g[2] == '1' ? "2" : g[2] == '2' ? "1" : "3";
        EXPECT_NE(readFile(dir / "games.pgn.inc").find("#declare S_Plies=" + plies + ";"), std::string::npos) << g;
    }
}

// Over a file of many 128 KiB chunks, a game located on several threads and
// then read from its movetext on converts as the one-thread scan converts it,
// and the list numbers it so.
TEST(ListNumbers, ConversionsOnThreadsEqualTheOneThreadScan) {
    std::string pgn;
    constexpr int kGames = 4000;
    for (int g = 1; g <= kGames; ++g) {
        pgn += "[Event \"E" + std::to_string(g) + "\"]\n[Round \"" + std::to_string(g) + "\"]\n\n";
        // Comments that cross chunk boundaries, and games of different lengths.
        pgn += g % 7 ? "1. e4 { [%clk 0:03:00] } e5 2. Nf3 Nc6 " : "1. d4 {\n[Event \"not a game\"]\n} d5 ";
        if (g % 3 == 0) pgn += "3. c4 Nf6 ";
        pgn += "*\n\n";
    }
    TempDir dir;
    writeFile(dir / "games.pgn", pgn);
    const auto list = runProgram({"--list", "games.pgn", "-j4"}, dir.path());
    ASSERT_EQ(list.exitCode, 0);
    EXPECT_EQ(std::count(list.output.begin(), list.output.end(), '\n'), kGames + 1);
    for (int g : {1, 777, 2001, 3999, 4000}) {
        const std::string number = "-g" + std::to_string(g);
        const auto one = runProgram({"games.pgn", "one.inc", number, "-e", "-j1"}, dir.path());
        const auto four = runProgram({"games.pgn", "four.inc", number, "-e", "-j4"}, dir.path());
        EXPECT_EQ(one.exitCode, 0) << number;
        EXPECT_EQ(four.exitCode, 0) << number;
        EXPECT_EQ(readFile(dir / "four.inc"), readFile(dir / "one.inc")) << number;
        EXPECT_NE(readFile(dir / "four.inc").find("#declare S_Round=\"" + std::to_string(g) + "\";"), std::string::npos)
            << number;
    }
    EXPECT_EQ(runProgram({"games.pgn", "none.inc", "-g4001", "-j4"}, dir.path()).exitCode, 3);
}

// The list shows the tags a conversion keeps: a game's first 256 tag pairs,
// the last of a name counting.
TEST(ListNumbers, ShowsTheTagsAConversionKeeps) {
    std::string pgn = "[White \"first\"]\n[Black \"kept\"]\n";
    for (int i = 0; i < 300; ++i) pgn += "[Note" + std::to_string(i) + " \"x\"]\n";
    pgn += "[White \"too late\"]\n\n1. e4 *\n";
    TempDir dir;
    writeFile(dir / "games.pgn", pgn);
    const auto list = runProgram({"--list", "games.pgn"}, dir.path());
    EXPECT_EQ(list.output, kHeader + "1\tfirst\tkept\t\t\t\t\t1\t\n");
    const auto run = runProgram({"games.pgn", "-e"}, dir.path());
    EXPECT_NE(readFile(dir / "games.pgn.inc").find("#declare S_White=\"first\";"), std::string::npos) << run.output;
}

TEST(ListErrors, GoToStandardError) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string errors;
    } cases[] = {
        {{"--list", "missing.pgn"},
         254,
         "\nInput file missing.pgn could not be opened for read: No such file or directory"},
        {{"--list", "."}, 254, "\nInput file . could not be opened for read: Is a directory"},
        {{"--list", "games.pgn", "-j0"},
         19,
         "\nInvalid thread count 0: -j takes a whole number of threads, 1 or more (at most " +
             std::to_string(kMaxThreads) + " are used)"},
        {{"--list", "games.pgn", "extra"}, 17, "\nInvalid flag extra\nAborting..."},
    };
    TempDir dir;
    writeFile(dir / "games.pgn", "1. e4 *\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto run = runProgram(c.args, dir.path());
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, c.errors);
    }
    const auto usage = runProgram({"--list"}, dir.path());
    EXPECT_EQ(usage.exitCode, 16);
}

// A reader that stops early (| head) ends the list quietly with exit code 0.
TEST(ListPipe, ClosedEarlyEndsQuietly) {
    TempDir dir;
    std::string pgn;
    for (int i = 0; i < 20000; ++i) pgn += "[Event \"game " + std::to_string(i) + "\"]\n\n1. e4 e5 *\n\n";
    writeFile(dir / "games.pgn", pgn);
    writeFile(dir / "head.sh",
              "'" KELVAST_BINARY "' --list games.pgn 2>errors.txt | head -n 2\necho \"exit ${PIPESTATUS[0]}\"\n");
    FILE* shell = ::popen(("cd '" + dir.path().string() + "' && bash head.sh").c_str(), "r");
    ASSERT_NE(shell, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, shell)) output += buffer;
    ASSERT_EQ(::pclose(shell), 0);
    EXPECT_EQ(output, kHeader + "1\t\t\t\t\tgame 0\t\t2\t\nexit 0\n");
    EXPECT_EQ(readFile(dir / "errors.txt"), "");
}

}  // namespace
}  // namespace kelvast
