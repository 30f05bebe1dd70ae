// The game reader: finding game g in a PGN file and walking its movetext, as
// real files from databases and online servers write them. Small PGN texts go
// through the real program and are checked by exit code, the exact standard
// output and the file written; the locator and the reader are also driven
// directly over tiny read chunks, so that lines, tags and comments straddle
// every chunk and block boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "chess/game_state.h"
#include "input/input_buffer.h"
#include "output/spline_writer.h"
#include "program_runner.h"
#include "replay/game_reader.h"
#include "scan/game_locator.h"
#include "text_file.h"

namespace kelvast {
namespace {

using testing::readFile;
using testing::runProgram;
using testing::TempDir;
using testing::TextFile;
using testing::writeFile;

std::string dataFile(const std::string& name) { return readFile(std::string(KELVAST_TEST_DATA) + "/" + name); }

std::string banner(const std::string& game = "1", const std::string& through = "999.0",
                   const std::string& input = "game.pgn") {
    return "\nConverting " + input + " to " + input + ".inc, game #" + game + ", through move " + through;
}

// Expected spline files (tests/data), by the main line they hold.
constexpr const char* kInitial = "initial_position.inc";
constexpr const char* kE4E5 = "reader_e4_e5.inc";                  // 1. e4 e5
constexpr const char* kE4E5Nf3 = "reader_e4_e5_nf3.inc";           // 1. e4 e5 2. Nf3
constexpr const char* kE4E5Nf3Nc6 = "reader_e4_e5_nf3_nc6.inc";    // 1. e4 e5 2. Nf3 Nc6
constexpr const char* kQueensGambit = "reader_queens_gambit.inc";  // 1. d4 d5 2. c4 e6
constexpr const char* kFoolsMate = "reader_fools_mate.inc";        // 1. f3 e5 2. g4 Qh4#
constexpr const char* kNothing = nullptr;                          // a failure: no file is written

// Games from set-up positions; their expected files were computed by an
// independent replay.
const std::string kBlackFirst = "[Event \"Study\"]\n[SetUp \"1\"]\n[FEN \"4k3/8/8/8/8/8/4P3/4K3 b - - 0 23\"]\n\n";
constexpr const char* kBlackFirstGame = "setup_black_first.inc";         // 23... Kd7 24. e4 Ke6 25. Kd2
constexpr const char* kBlackFirstTwoPlies = "setup_black_first_m2.inc";  // 23... Kd7 24. e4
const std::string kEnPassant = "[FEN \"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 40\"]\n\n40. exd6 Kd7 *\n";
// Chess960: the white king on g1 castles without moving; on b1 it castles queenside.
const std::string kChess960 =
    "[Event \"A\"]\n[Variant \"Chess960\"]\n[SetUp \"1\"]\n"
    "[FEN \"rnbbqnkr/pppppppp/8/8/8/8/PPPPPPPP/RNBBQNKR w HAha - 0 1\"]\n\n1. Ne3 Ne6 2. O-O O-O 3. d4 d5 *\n\n"
    "[Event \"B\"]\n[Variant \"Fischerandom\"]\n[FEN \"rkbbqnnr/pppppppp/8/8/8/8/PPPPPPPP/RKBBQNNR w KQkq - 0 1\"]\n\n"
    "1. d4 d5 2. Bf4 Bf5 3. e3 e6 4. Be2 Be7 5. O-O-O O-O-O *\n";
// Two queens: the one on b1 is Q, the one on a1 takes the a-pawn's slot.
const std::string kTwoQueens = "[FEN \"4k3/8/8/8/8/8/8/QQ2K3 w - - 0 1\"]\n\n1. Qa8+ Kd7 *\n";

// Two games; the second (1. d4 d5 2. c4 e6) follows the first after a blank line.
const std::string kTwoGames = R"([Event "One"]
[White "A"]
[Black "B"]
[Result "1-0"]

1. e4 e5 2. Nf3 Nc6 1-0

[Event "Two"]
[Result "1-0"]

1. d4 d5 2. c4 e6 1-0
)";

const std::string kSecondGame = R"([Event "Two"]
[Result "1-0"]

1. d4 d5 2. c4 e6 1-0
)";

struct ReaderCase {
    const char* name;
    std::string pgn;
    std::vector<std::string> flags;
    int exitCode;
    std::string output;   // all of standard output
    const char* written;  // the expected game.pgn.inc in tests/data, or kNothing
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class Reader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, ExitsPrintsAndWrites) {
    const ReaderCase& c = GetParam();
    TempDir dir;
    writeFile(dir / "game.pgn", c.pgn);
    std::vector<std::string> args{"game.pgn"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const auto run = runProgram(args, dir.path());
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.output, c.output);
    if (c.written) {
        EXPECT_EQ(readFile(dir / "game.pgn.inc"), dataFile(c.written)) << "expected " << c.written;
    } else {
        // Nothing written and nothing left behind.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"game.pgn"});
    }
}

// One row a line or two, for reading the table.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Reader,
    ::testing::ValuesIn(std::vector<ReaderCase>{
        // The plain forms.
        {"TagsBlankLineMovetext", "[Event \"x\"]\n[Site \"y\"]\n\n1. e4 e5 2. Nf3 Nc6 1-0\n", {}, 0, banner(),
         kE4E5Nf3Nc6},
        {"ResultInBlacksPlace", "[Event \"x\"]\n\n1. e4 e5 2. Nf3 1-0\n", {}, 0, banner(), kE4E5Nf3},
        {"NoTags", "1. e4 e5 2. Nf3 Nc6 *\n", {}, 0, banner(), kE4E5Nf3Nc6},
        {"OtherResults", "1. e4 e5 0-1\n", {}, 0, banner(), kE4E5},
        {"DrawResult", "1. e4 e5 1/2-1/2\n", {}, 0, banner(), kE4E5},
        {"MateEndsTheGameWithoutAResult", "1. f3 e5 2. g4 Qh4#\n3. Zz9\n", {}, 0, banner(), kFoolsMate},
        {"MovesSplitAcrossLines", "1. e4 e5 2.\nNf3\n\nNc6\n1-0\n", {}, 0, banner(), kE4E5Nf3Nc6},
        {"LastLineWithoutLineFeed", "1. e4 e5 2. Nf3 Nc6 1-0", {}, 0, banner(), kE4E5Nf3Nc6},

        // Finding the game.
        {"SecondOfTwoGames", kTwoGames, {"-g2"}, 0, banner("2"), kQueensGambit},
        {"ThirdOfTwoGames", kTwoGames, {"-g3"}, 3, banner("3") + "\nGame #3 does not exist in this file, which holds 2 games", kNothing},
        {"EmptyFileGameOne", "", {}, 2, banner() + "\nUnexpected end-of-file found", kNothing},
        {"EmptyFileGameTwo", "", {"-g2"}, 3, banner("2") + "\nGame #2 does not exist in this file, which holds no games", kNothing},
        {"TagsThenEndOfInput", "[Event \"x\"]\n[Site \"y\"]\n\n\n", {}, 2, banner() + "\nUnexpected end-of-file found",
         kNothing},
        {"NextGameOnTheLastLineWithoutLineFeed", "[Event \"a\"]\n\n1. e4 e5 1-0\n\n[Event \"b\"]", {"-g2"}, 3,
         banner("2") + "\nGame #2 does not exist in this file, which holds 1 game", kNothing},
        {"NextGameTagsThenEndOfInput", "[Event \"a\"]\n\n1. e4 e5 1-0\n\n[Event \"b\"]\n", {"-g2"}, 2,
         banner("2") + "\nUnexpected end-of-file found", kNothing},

        // The end of the input inside the movetext: a message only where a
        // move number is expected.
        {"NoResultAtTheEnd", "1. e4 e5 2. Nf3 Nc6\n", {}, 2, banner() + "\nUnexpected end-of-file found", kNothing},
        // The end of the input is reported wherever it comes: also where a move is expected.
        {"LastLineEndsWithWhitesMove", "1. e4 e5 2. Nf3", {}, 2, banner() + "\nUnexpected end-of-file found", kNothing},
        {"LastLineEndsWithAMoveNumber", "1. e4 e5 2.\n", {}, 2, banner() + "\nUnexpected end-of-file found",
         kNothing},
        {"EndOfInputInsideAComment", "1. e4 e5 {never closed\n2. Nf3\n", {}, 2,
         banner() + "\nUnexpected end-of-file found", kNothing},

        // The move limit, tested after the position's own token was taken.
        {"LimitThreePlies", "1. e4 e5 2. Nf3 Nc6 1-0\n", {"-m3"}, 0, banner("1", "1.5"), kE4E5Nf3},
        {"LimitZero", "1. e4 e5 2. Nf3 Nc6 1-0\n", {"-m0"}, 0, banner("1", "0.0"), kInitial},
        {"LimitMetByTheLastMove", "1. e4 e5 2. Nf3", {"-m2"}, 0, banner("1", "1.0"), kE4E5},
        {"LimitNotMetBeforeTheEnd", "1. e4 e5 2.", {"-m2"}, 2, banner("1", "1.0") + "\nUnexpected end-of-file found",
         kNothing},
        {"LimitThenNoResult", "1. e4 e5\n", {"-m2"}, 2, banner("1", "1.0") + "\nUnexpected end-of-file found",
         kNothing},

        // Move numbers.
        {"WrongMoveNumber", "1. e4 e5 3. Nf3 Nc6 1-0\n", {}, 0, banner() + "\nMove 3 found, expecting 2", kE4E5Nf3Nc6},
        {"NumberBeforeBlacksMove", "1. e4 { [%clk 0:03:00] } 1... e5 { [%clk 0:03:00] } 2. Nf3 2... Nc6 1-0\n", {}, 0,
         banner(), kE4E5Nf3Nc6},
        {"WrongNumberBeforeBlacksMove", "1. e4 2... e5 2. Nf3 Nc6 1-0\n", {}, 0,
         banner() + "\nMove 2 found, expecting 1", kE4E5Nf3Nc6},
        {"MovesWithoutNumbers", "e4 e5 Nf3 Nc6 *\n", {}, 0, banner(), kE4E5Nf3Nc6},
        {"OneMoveWithoutItsNumber", "1. e4 e5 Nf3 2... Nc6 1-0\n", {}, 0, banner(), kE4E5Nf3Nc6},

        // Lines and white space.
        {"CarriageReturnLineFeed",
         "[Event \"x\"]\r\n[Site \"y\"]\r\n\r\n1. e4 {a comment\r\nover two lines} e5\r\n2. Nf3 Nc6 1-0\r\n", {}, 0,
         banner(), kE4E5Nf3Nc6},
        {"CarriageReturnLineFeedSecondGame",
         "[Event \"a\"]\r\n\r\n1. e4 e5 1-0\r\n\r\n[Event \"b\"]\r\n\r\n1. d4 d5 2. c4 e6 1-0\r\n", {"-g2"}, 0,
         banner("2"), kQueensGambit},
        {"ByteOrderMark", "\xEF\xBB\xBF[Event \"x\"]\n\n1. e4 e5 2. Nf3 Nc6 1-0\n", {}, 0, banner(), kE4E5Nf3Nc6},
        {"ByteOrderMarkWithoutTags", "\xEF\xBB\xBF" "1. e4 e5 2. Nf3 Nc6 1-0\n", {}, 0, banner(), kE4E5Nf3Nc6},
        {"TabsDelimitTokens", "[Event\t\"x\"]\n\n1.\te4\te5\t2.\tNf3\t\tNc6\t1-0\n", {}, 0, banner(), kE4E5Nf3Nc6},
        {"OtherWhiteSpaceDelimitsTokens", "1.\ve4\fe5 \t2. Nf3\t \tNc6 1-0\n", {}, 0, banner(), kE4E5Nf3Nc6},
        {"HeaderLinesOfWhiteSpaceEscapeAndComment",
         "[Event \"x\"]\n \t \n% an escape line\n; a comment line\n[Site \"y\"]\n   \n1. e4 e5 2. Nf3 Nc6 1-0\n", {}, 0,
         banner(), kE4E5Nf3Nc6},
        {"HeaderLinesOfWhiteSpaceEscapeAndCommentWhileSkipping",
         "[Event \"a\"]\n \t \n%{ an escape line\n; { a comment line\n[Site \"y\"]\n\n1. e4 e5 1-0\n\n" + kSecondGame,
         {"-g2"}, 0, banner("2"), kQueensGambit},

        // Comments, glyphs and variations are skipped.
        {"CommentInBlacksPlace", "1. e4 {best by test} e5 2. Nf3 {!} Nc6 1-0\n", {}, 0, banner(), kE4E5Nf3Nc6},
        {"CommentAcrossLines", "1. e4 {a comment that\ngoes on\n} e5 2. Nf3 Nc6 1-0\n", {}, 0, banner(), kE4E5Nf3Nc6},
        {"CommentEndsItsLine", "1. e4 e5 {comment}\n2. Nf3 Nc6 1-0\n", {}, 0, banner(), kE4E5Nf3Nc6},
        {"SeveralCommentsInARow", "{opening} 1. {a} {b} e4 {c}{d} e5 {e}\n{f} 2. Nf3 {g} {h} Nc6 {i}{j} 1-0\n", {}, 0,
         banner(), kE4E5Nf3Nc6},
        {"CommentInsideAToken", "1. e4{!} e5{?!}{x} 2.{y}Nf3{a}Nc6{b}1-0\n", {}, 0, banner(), kE4E5Nf3Nc6},
        {"RestOfLineComments", "1. e4 ; a comment with { and }\ne5 2. Nf3;{\nNc6 1-0\n", {}, 0, banner(), kE4E5Nf3Nc6},
        {"EscapeLines", "1. e4 e5\n% an escape line {\n2. Nf3 Nc6 1-0\n", {}, 0, banner(), kE4E5Nf3Nc6},
        {"NumericAnnotationGlyphs", "1. e4 $1 e5 $14 2. Nf3$2 $146 Nc6 $10 1-0\n", {}, 0, banner(), kE4E5Nf3Nc6},
        {"AnnotationTokens", "1. e4 ! ? e5 !! ?? +- -+ 2. !? Nf3 ?! +/- Nc6 -/+ +/= =/+ = 1-0\n", {}, 0, banner(),
         kE4E5Nf3Nc6},
        {"NestedVariationsWithComments",
         "1. e4 e5 (1... c5 2. Nf3 (2. c3 {a (comment) with parens} d5) d6 {)}) 2. Nf3 (2. f4 exf4 (2... d5)\n"
         "3. Nf3) Nc6 (2... Nf6 {see (3. Nxe5)}) 1-0\n",
         {}, 0, banner(), kE4E5Nf3Nc6},
        {"VariationRightAfterAMove", "1. e4 e5(1... c5)2. Nf3(2. Bc4)Nc6 1-0\n", {}, 0, banner(), kE4E5Nf3Nc6},
        {"HalfResult", "1. e4 e5 2. Nf3 Nc6 1/2\n", {}, 0, banner(), kE4E5Nf3Nc6},
        {"HalfResultInBlacksPlace", "1. e4 e5 2. Nf3 1/2\n", {}, 0, banner(), kE4E5Nf3},

        // Where a game without a result ends.
        {"NoResultBeforeTheNextGame", "[Event \"a\"]\n\n1. e4 e5\n\n" + kSecondGame, {}, 0,
         banner() + "\nGame #1 has no result; it ends where the next game begins", kE4E5},
        {"NoResultRightBeforeTheNextGame", "[Event \"a\"]\n\n1. e4 e5 2. Nf3\n" + kSecondGame, {}, 0,
         banner() + "\nGame #1 has no result; it ends where the next game begins", kE4E5Nf3},
        {"GameAfterAGameWithoutResult", "[Event \"a\"]\n\n1. e4 e5\n\n" + kSecondGame, {"-g2"}, 0, banner("2"),
         kQueensGambit},
        {"BracketLineInsideACommentOfTheGame", "1. e4 {\n[%clk 0:01:00]\n} e5 2. Nf3 Nc6 1-0\n", {}, 0, banner(),
         kE4E5Nf3Nc6},

        // Tag lines as people write them: indented, or with the moves on the same line.
        {"IndentedTagLines", " [Event \"x\"]\n\t[Site \"y\"]\n\n1. e4 e5 2. Nf3 Nc6 1-0\n", {}, 0, banner(), kE4E5Nf3Nc6},
        {"IndentedTagLineEndsTheGameBefore", "1. e4 e5\n  [Event \"b\"]\n\n1. d4 d5 2. c4 e6 1-0\n", {}, 0,
         banner() + "\nGame #1 has no result; it ends where the next game begins", kE4E5},
        {"GameAfterAnIndentedTagLine", "1. e4 e5\n  [Event \"b\"]\n\n1. d4 d5 2. c4 e6 1-0\n", {"-g2"}, 0, banner("2"),
         kQueensGambit},
        {"MovesAfterTheTagsOnOneLine", "[Event \"a\"] [Site \"b\"] 1. e4 e5 2. Nf3 Nc6 *\n[Event \"b\"]\n1. d4 *\n", {},
         0, banner(), kE4E5Nf3Nc6},
        {"GameAfterMovesOnATagLine", "[Event \"a\"] 1. e4 e5 *\n[Event \"b\"] 1. d4 d5 2. c4 e6 *\n", {"-g2"}, 0,
         banner("2"), kQueensGambit},
        {"CommentAfterTheTagsOnOneLine", "[Event \"a\"] ; a note\n[Site \"b\"]\n\n1. e4 e5 2. Nf3 Nc6 *\n", {}, 0,
         banner(), kE4E5Nf3Nc6},

        // Lines that start no game while an earlier one is skipped.
        {"BracketLinesInsideACommentWhileSkipping",
         "[Event \"a\"]\n\n1. e4 {first\n[%clk 0:03:00]\n[%eval 0.2]} e5 1-0\n\n" + kSecondGame, {"-g2"}, 0,
         banner("2"), kQueensGambit},
        {"BracketLinesInsideACommentAreNoGame",
         "[Event \"a\"]\n\n1. e4 {first\n[%clk 0:03:00]\n[%eval 0.2]} e5 1-0\n\n" + kSecondGame, {"-g3"}, 3,
         banner("3") + "\nGame #3 does not exist in this file, which holds 2 games", kNothing},
        {"BraceInACommentLineAfterTheResult", "[Event \"a\"]\n\n1. e4 e5 1-0\n; {\n\n" + kSecondGame, {"-g2"}, 0,
         banner("2"), kQueensGambit},
        {"BraceInARestOfLineComment", "[Event \"a\"]\n\n1. e4 ; {\ne5 1-0\n\n" + kSecondGame, {"-g2"}, 0, banner("2"),
         kQueensGambit},
        {"BraceInAnEscapeLine", "[Event \"a\"]\n\n1. e4 e5 1-0\n%{\n\n" + kSecondGame, {"-g2"}, 0, banner("2"),
         kQueensGambit},
        {"BraceInATagLine", "[Event \"a\"]\n[Annotator \"{\"]\n\n1. e4 e5 1-0\n\n" + kSecondGame, {"-g2"}, 0,
         banner("2"), kQueensGambit},

        // Set-up positions and variants.
        {"StandardStartAsFen",
         "[SetUp \"1\"]\n[FEN \"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\"]\n\n1. e4 e5 2. Nf3 Nc6 *\n", {},
         0, banner(), kE4E5Nf3Nc6},
        {"SetUpTagAlone", "[SetUp \"1\"]\n\n1. e4 e5 *\n", {}, 0, banner(), kE4E5},
        {"InvalidFen", "[Event \"x\"]\n[FEN \"4k3/8/8/8/8/8/8/2K1K3 w - - 0 1\"]\n\n1. Kd2 Kd7 *\n", {}, 1,
         banner() + "\nGame #1 has an invalid FEN: White has two kings", kNothing},
        {"FenOfTheSideNotToMoveInCheck", "[FEN \"4k3/8/8/8/8/8/4R3/4K3 w - - 0 1\"]\n\n1. Kd2 Kd7 *\n", {}, 1,
         banner() + "\nGame #1 has an invalid FEN: Black, who is not to move, is in check", kNothing},
        {"BlackMovesFirst", kBlackFirst + "23... Kd7 24. e4 Ke6 25. Kd2 *\n", {}, 0, banner(), kBlackFirstGame},
        {"BlackMovesFirstAfterOneDot", kBlackFirst + "23. Kd7 24. e4 Ke6 25. Kd2 *\n", {}, 0, banner(),
         kBlackFirstGame},
        {"BlackMovesFirstWithoutANumber", kBlackFirst + "Kd7 24. e4 Ke6 25. Kd2 *\n", {}, 0, banner(),
         kBlackFirstGame},
        {"MoveNumbersCountFromTheFen", kBlackFirst + "1... Kd7 24. e4 Ke6 26. Kd2 *\n", {}, 0,
         banner() + "\nMove 1 found, expecting 23\nMove 26 found, expecting 25", kBlackFirstGame},
        {"LimitCountsPliesFromTheFirst", kBlackFirst + "23... Kd7 24. e4 Ke6 25. Kd2 *\n", {"-m2"}, 0,
         banner("1", "1.0"), kBlackFirstTwoPlies},
        {"MoveAfterBlackMovedFirstCannotBePlayed", kBlackFirst + "23... Kd7 24. e5 *\n", {}, 1,
         banner() + "\nMove 24. e5 cannot be played: no white pawn can advance to e5 (game #1, line 5)", kNothing},
        {"EnPassantFromTheFen", kEnPassant, {}, 0, banner(), "setup_en_passant.inc"},
        {"NoEnPassantWithoutItsSquare", "[FEN \"4k3/8/8/3pP3/8/8/8/4K3 w - - 0 40\"]\n\n40. exd6 Kd7 *\n", {}, 1,
         banner() + "\nMove 40. exd6 cannot be played: there is nothing for a white pawn to take on d6 (game #1, line 3)", kNothing},
        {"Chess960KingStaysWhenCastling", kChess960, {}, 0, banner(), "setup_chess960_king_on_g1.inc"},
        {"Chess960KingOnB1", kChess960, {"-g2"}, 0, banner("2"), "setup_chess960_king_on_b1.inc"},
        {"PromotedPieceInTheStart", kTwoQueens, {}, 0, banner(), "setup_two_queens.inc"},
        {"StaleCastlingRightIsDropped", "[FEN \"4k3/8/8/8/8/8/8/R3K3 w KQ - 0 1\"]\n\n1. O-O-O Kf7 *\n", {}, 0,
         banner() + "\nGame #1: castling right K of its FEN is dropped: no white rook stands on h1",
         "setup_dropped_castling_right.inc"},
        {"SetUpZero", "[SetUp \"0\"]\n\n1. e4 e5 2. Nf3 Nc6 *\n", {}, 0, banner(), kE4E5Nf3Nc6},
        {"Chess960FromTheStandardArray", "[Event \"x\"]\n[Variant \"Chess960\"]\n\n1. e4 e5 *\n", {}, 0, banner(),
         kE4E5},
        {"VariantWithAFen", "[Variant \"Crazyhouse\"]\n[FEN \"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\"]"
         "\n\n1. e4 e5 *\n", {}, 1, banner() + "\nGame #1 is a variant game (Crazyhouse), which is not supported",
         kNothing},
        {"VariantStandard", "[Variant \"Standard\"]\n\n1. e4 e5 2. Nf3 Nc6 *\n", {}, 0, banner(), kE4E5Nf3Nc6},
        {"VariantNormal", "[Variant \"normal\"]\n\n1. e4 e5 2. Nf3 Nc6 *\n", {}, 0, banner(), kE4E5Nf3Nc6},
        {"VariantStandardInCapitals", "[Variant \"STANDARD\"]\n\n1. e4 e5 2. Nf3 Nc6 *\n", {}, 0, banner(),
         kE4E5Nf3Nc6},
        {"VariantOfTheSecondGame", "[Event \"a\"]\n\n1. e4 e5 1-0\n\n[Variant \"Atomic\"]\n\n1. e4 e5 *\n", {"-g2"},
         1, banner("2") + "\nGame #2 is a variant game (Atomic), which is not supported", kNothing},
        {"VariantOfASkippedGame", "[Variant \"Crazyhouse\"]\n[SetUp \"1\"]\n\n1. e4 e5 1-0\n\n" + kSecondGame,
         {"-g2"}, 0, banner("2"), kQueensGambit},

        // Moves that cannot be played: nothing is written.
        {"WhitesMoveCannotBePlayed", "1. e4 e5 2. Ke3 Nc6 1-0\n", {}, 1,
         banner() + "\nMove 2. Ke3 cannot be played: no white king can reach e3 (game #1, line 1)", kNothing},
        {"BlacksMoveCannotBePlayed", "1. e4 e4 2. Nf3 Nc6 1-0\n", {}, 1,
         banner() + "\nMove 1... e4 cannot be played: a black pawn cannot advance onto the occupied square e4 (game #1, line 1)",
         kNothing},
    }),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });
// clang-format on

// Tags and moves on one line read as they do on lines of their own: game 1 is
// 1. e4 e5 and game 2 is 1. d4.
TEST(Reader, TagsAndMovesOnOneLineReadAsOnTheirOwnLines) {
    TempDir dir;
    writeFile(dir / "one.pgn", "[Event \"a\"] 1. e4 e5 *\n[Event \"b\"]\n1. d4 *\n");
    writeFile(dir / "own.pgn", "[Event \"a\"]\n\n1. e4 e5 *\n\n[Event \"b\"]\n\n1. d4 *\n");
    for (const char* g : {"-g1", "-g2"}) {
        SCOPED_TRACE(g);
        const auto one = runProgram({"one.pgn", g, "-e"}, dir.path());
        const auto own = runProgram({"own.pgn", g, "-e"}, dir.path());
        EXPECT_EQ(one.exitCode, 0) << one.output;
        EXPECT_EQ(own.exitCode, 0) << own.output;
        EXPECT_EQ(readFile(dir / "one.pgn.inc"), readFile(dir / "own.pgn.inc"));
        EXPECT_NE(readFile(dir / "one.pgn.inc").find(g[2] == '1' ? "S_Plies=2;" : "S_Plies=1;"), std::string::npos);
    }
}

// A one-line movetext of more than 4,000 characters (knight moves with clock
// and evaluation comments, then a short game ending in mate), with moves
// standing across the 499th character and its multiples.
TEST(Reader, LongOneLineMovetext) {
    const std::string pgn = dataFile("reader_long_line.pgn");
    std::size_t longest = 0;
    for (std::size_t start = 0, end; start < pgn.size(); start = end + 1) {
        end = pgn.find('\n', start);
        if (end == std::string::npos) end = pgn.size();
        longest = std::max(longest, end - start);
    }
    ASSERT_GT(longest, 3000u);
    TempDir dir;
    writeFile(dir / "long.pgn", pgn);
    const auto run = runProgram({"long.pgn"}, dir.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, banner("1", "999.0", "long.pgn"));
    EXPECT_EQ(readFile(dir / "long.pgn.inc"), dataFile("reader_long_line.inc"));
}

// The declaration of one piece, from its "#declare" line to its closing brace.
std::string declaration(const std::string& file, const std::string& name) {
    const std::size_t start = file.find("#declare " + name + "=");
    if (start == std::string::npos) return "";
    return file.substr(start, file.find("\n}", start) + 2 - start);
}

// games.pgn -g2 -m6: six half-moves of the second game.
TEST(Reader, TypicalRun) {
    TempDir dir;
    writeFile(dir / "games.pgn", R"([Event "First game"]
[White "A"]
[Black "B"]
[Result "0-1"]

1. f3 e5 2. g4 Qh4# 0-1

[Event "Second game"]
[White "C"]
[Black "D"]
[Result "1-0"]

1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 1-0
)");
    const auto run = runProgram({"games.pgn", "-g2", "-m6"}, dir.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "\nConverting games.pgn to games.pgn.inc, game #2, through move 3.0");
    const std::string file = readFile(dir / "games.pgn.inc");
    // The king's bishop stands still until 4.0 and has reached a4 at 4.8;
    // the bishop of 4. Ba4 is not moved again.
    EXPECT_EQ(declaration(file, "S_KB_White"),
              "#declare S_KB_White=spline {\n\tlinear_spline\n\t-0.2, <5, 0, 0>,\n\t0.2, <5, 0, 0>,"
              "\n\t1.0, <5, 0, 0>,\n\t2.0, <5, 0, 0>,\n\t3.0, <5, 0, 0>,\n\t4.0, <5, 0, 0>,\n\t4.8, <1, 0, 4>,"
              "\n\t5.2, <1, 0, 4>,\n}");
    EXPECT_EQ(file, dataFile("reader_typical_run.inc"));
}

// A slot no piece takes holds still at height 8 above its home square; with
// -e a pawn slot that holds a queen from the start says so with ply 0.
TEST(Reader, AbsentAndPromotedFromTheStart) {
    TempDir dir;
    writeFile(dir / "game.pgn", kTwoQueens);
    const auto run = runProgram({"game.pgn", "-e"}, dir.path());
    EXPECT_EQ(run.exitCode, 0);
    const std::string file = readFile(dir / "game.pgn.inc");
    EXPECT_EQ(declaration(file, "S_QR_White"),
              "#declare S_QR_White=spline {\n\tlinear_spline"
              "\n\t-0.2, <0, 8, 0>,\n\t0.2, <0, 8, 0>,\n}");
    EXPECT_NE(file.find("\n#declare S_QRP_White_Promoted=0;"), std::string::npos);
    EXPECT_NE(file.find("\n#declare S_QRP_White_PromotedTo=\"Queen\";"), std::string::npos);
    EXPECT_EQ(file.find("S_QNP_White_PromotedTo=\"Queen\""), std::string::npos);
}

// ---- the locator and the reader over small read chunks ----

// Games of many shapes; each tells its number in its first tag and its
// first movetext line.
struct GeneratedGame {
    std::string text;
    std::string startTag;   // the tag line that says how the game starts, if any
    std::string firstLine;  // from where the locator must stop to the line's end
    bool atLineStart = true;
};

GeneratedGame generatedGame(int i) {
    const std::string n = std::to_string(i);
    const std::string event = "[Event \"Game " + n + "\"]";
    GeneratedGame g;
    switch (i % 8) {
        case 0:
            g.firstLine = "1. e4 {" + n + "} e5 1-0";
            g.text = event + "\n[Site \"?\"]\n[Variant \"Standard\"]\n\n" + g.firstLine + "\n\n";
            break;
        case 1:
            g.firstLine = "1. d4 {" + n + "} d5 0-1";
            g.text = event + "\r\n\r\n" + g.firstLine + "\r\n\r\n";
            g.firstLine += "\r";
            break;
        case 2:  // header lines of white space, escape and comment, braces in them
            g.startTag = "[FEN \"8/8/8/8/8/8/8/8 w - - 0 1\"]";
            g.firstLine = "1. c4 {" + n + "} *";
            g.text =
                event + "\n   \t\n% escape {\n; comment {\n[SetUp \"0\"]\n" + g.startTag + "\n\n" + g.firstLine + "\n";
            break;
        case 3:  // tag lines in a long comment over several lines; no blank line after the game
            g.firstLine = "1. Nf3 {" + n + "} {clock";
            g.text = event + "\n\n" + g.firstLine + "\n[%clk 0:01:00]\n[%clk 0:02:00] " + std::string(90, 'x') +
                     "\n[Event \"not a game\"]\n} Nf6 *\n";
            break;
        case 4:  // engine-tournament style: '{' in a tag, a ';' line and a '%' line after the result
            g.firstLine = "1. g3 {" + n + "} g6 1/2-1/2";
            g.text = event + "\n[Annotator \"{\"]\n[SetUp \"{\"]\n\n" + g.firstLine + "\n; {\n%{\n\n";
            break;
        case 5:  // the movetext line begins with white space
            g.firstLine = "1. b3 {" + n + "} b6 *";
            g.atLineStart = false;
            g.text = event + "\n\n   \t" + g.firstLine + "\n";
            break;
        case 6:  // a rest-of-line comment, a stray '}', a variation holding a comment across a tag-like line
            g.firstLine = "1. e4 {" + n + "} ; {not a comment";
            g.text = event + "\n\n" + g.firstLine + "\ne5 (1... c5 {[\n[%x]}) } 1-0\n\n";
            break;
        default: {  // a tag and a movetext line longer than a block
            const std::string annotator = "[Variant \"" + std::string(100, 'a') + "\"]";
            g.startTag = annotator;
            g.firstLine = "1. e4 {" + n + "} " + std::string(150, 'c') + " {" + std::string(70, '[') + "} e5 *";
            g.text = event + "\n" + annotator + "\n\n" + g.firstLine + "\n\n";
            break;
        }
    }
    return g;
}

std::string generatedFile(int games) {
    std::string text;
    for (int i = 1; i <= games; ++i) text += generatedGame(i).text;
    return text;
}

// The rest of the current line.
std::string restOfLine(InputBuffer& in) {
    std::string line;
    for (int c = in.peek(); c >= 0 && c != '\n'; c = in.peek()) {
        line += static_cast<char>(c);
        in.bump();
    }
    return line;
}

void expectFound(const TextFile& file, std::size_t capacity, int g) {
    SCOPED_TRACE("capacity " + std::to_string(capacity) + ", game " + std::to_string(g));
    InputBuffer in(file.rewound(), capacity);
    const GameLocation where = locateGame(in, static_cast<std::uint64_t>(g));
    const GeneratedGame expected = generatedGame(g);
    ASSERT_EQ(where.status, GameLocation::Status::Found);
    EXPECT_EQ(where.gamesPassed, static_cast<std::uint64_t>(g - 1));
    EXPECT_EQ(gameStart(where.tags), gameStart(parseTagLine(expected.startTag)));
    EXPECT_EQ(where.tags.front(), (Tag{"Event", "Game " + std::to_string(g)}));
    EXPECT_EQ(where.atLineStart, expected.atLineStart);
    EXPECT_EQ(restOfLine(in), expected.firstLine);
}

void expectMissing(const TextFile& file, std::size_t capacity, int g) {
    SCOPED_TRACE("capacity " + std::to_string(capacity) + ", game " + std::to_string(g));
    InputBuffer in(file.rewound(), capacity);
    EXPECT_EQ(locateGame(in, static_cast<std::uint64_t>(g)).status, GameLocation::Status::Missing);
}

TEST(GameLocator, CountsAThousandGames) {
    const TextFile file(generatedFile(1000));
    for (std::size_t capacity : {std::size_t{7}, std::size_t{64}, std::size_t{100}, std::size_t{1} << 16}) {
        for (int g : {1, 2, 3, 4, 5, 6, 7, 8, 9, 500, 997, 998, 999, 1000}) expectFound(file, capacity, g);
        expectMissing(file, capacity, 1001);
    }
}

TEST(GameLocator, SameAnswerForEveryChunkSize) {
    constexpr int kGames = 24;
    const TextFile file(generatedFile(kGames));
    for (std::size_t capacity = 1; capacity <= 140; ++capacity) {
        for (int g = 1; g <= kGames; ++g) expectFound(file, capacity, g);
        expectMissing(file, capacity, kGames + 1);
    }
}

TEST(TagLine, PairsAndEscapes) {
    const struct {
        std::string_view line;
        std::vector<Tag> tags;
    } cases[] = {
        {"[Event \"Hastings\"]", {{"Event", "Hastings"}}},
        {"  [ White   \"Lasker, Em.\" ]\r", {{"White", "Lasker, Em."}}},
        {R"([Annotator "say \"hi\" \\ \n"])", {{"Annotator", R"(say "hi" \ \n)"}}},
        {"[Event \"\"]", {{"Event", ""}}},
        {"[A \"1\"][B \"2\"] [C \"3\"] 1. e4", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
        {"[Event \"open", {}},
        {"[Event open]", {}},
        {"1. e4 e5", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseTagLine(c.line), c.tags) << c.line;
}

// A line cut at its limit (one byte more tells it was cut) keeps the pairs
// before the cut and the first 255 bytes of the value it cuts; a pair cut
// before its value begins is lost.
TEST(TagLine, ALineCutInsideAValueKeepsItsStart) {
    const std::string before = "[A \"1\"] [Event \"";
    const std::string open = before + std::string(kMaxTagLine + 1 - before.size(), 'v');
    EXPECT_EQ(parseTagLine(open), (std::vector<Tag>{{"A", "1"}, {"Event", std::string(kMaxCutValue, 'v')}}));
    // Not cut: a value left open is no pair.
    EXPECT_EQ(parseTagLine(open.substr(0, kMaxTagLine)), (std::vector<Tag>{{"A", "1"}}));
    const std::string name = "[A \"1\"] [" + std::string(kMaxTagLine, 'N');
    EXPECT_EQ(parseTagLine(name.substr(0, kMaxTagLine + 1)), (std::vector<Tag>{{"A", "1"}}));
}

TEST(TagLine, RulesOfAVariant) {
    const struct {
        std::string_view variant;
        Rules rules;
    } cases[] = {
        {"", Rules::Standard},
        {"Standard", Rules::Standard},
        {"NORMAL", Rules::Standard},
        {"From Position", Rules::Standard},
        {"from-position", Rules::Standard},
        {"Chess960", Rules::Chess960},
        {"Chess 960", Rules::Chess960},
        {"960", Rules::Chess960},
        {"Fischerandom", Rules::Chess960},
        {"Fischer Random", Rules::Chess960},
        {"FRC", Rules::Chess960},
        {"freestyle", Rules::Chess960},
        {"Crazyhouse", Rules::Other},
        {"Three-check", Rules::Other},
        {"Standard960", Rules::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(rulesOf(c.variant), c.rules) << c.variant;
    EXPECT_EQ(*findTag({{"Variant", "a"}, {"Event", "e"}, {"Variant", "b"}}, "Variant"), "b");
    EXPECT_EQ(findTag({{"Event", "e"}}, "Variant"), nullptr);
}

TEST(GameLocator, ByteOrderMarkForEveryChunkSize) {
    const TextFile file("\xEF\xBB\xBF[Variant \"x\"]\n\n1. e4 *\n");
    for (std::size_t capacity = 1; capacity <= 70; ++capacity) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        InputBuffer in(file.rewound(), capacity);
        const GameLocation where = locateGame(in, 1);
        ASSERT_EQ(where.status, GameLocation::Status::Found);
        EXPECT_EQ(where.tags, (std::vector<Tag>{{"Variant", "x"}}));
        EXPECT_EQ(restOfLine(in), "1. e4 *");
    }
}

// What readGame prints and writes for `pgn`, read in chunks of `capacity` bytes.
struct Replay {
    int status;
    std::string output;
    std::string splines;
};

Replay replay(const TextFile& file, std::size_t capacity, std::uint64_t gameNumber = 1) {
    GameState game;
    EXPECT_EQ(game.setupInitialPosition(), 0);
    InputBuffer in(file.rewound(), capacity);
    ReadSettings settings;
    settings.gameNumber = gameNumber;
    ::testing::internal::CaptureStdout();
    Replay r{readGame(game, in, settings), "", ""};
    std::fflush(stdout);
    r.output = ::testing::internal::GetCapturedStdout();
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    EXPECT_EQ(writeSplines(game, out), 0);
    std::fclose(out);
    r.splines.assign(text, size);
    std::free(text);
    return r;
}

TEST(GameReader, SameGameForEveryChunkSize) {
    const TextFile file(
        "[Event \"a\"]\r\n\r\n1. e4 {a comment\r\n[%clk 0:01:00] that goes on} e5 1-0\r\n\r\n"
        "[Event \"b\"]\r\n% escape {\r\n\r\n{start} 1. e4 $1 {x}{y} 1... e5 (1... c5 {)} 2. Nf3 (2. c3)) ; {\r\n"
        "% {\r\n2. Nf3{!}!? Nc6 +/= 1/2\r\n");
    for (std::size_t capacity = 1; capacity <= 100; ++capacity) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        const Replay r = replay(file, capacity, 2);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(r.splines, dataFile(kE4E5Nf3Nc6));
    }
}

TEST(GameReader, LongLineForChunkSizesAroundItsCuts) {
    const TextFile file(dataFile("reader_long_line.pgn"));
    const std::string expected = dataFile("reader_long_line.inc");
    for (std::size_t capacity : {1, 2, 3, 7, 63, 64, 65, 498, 499, 500, 511, 512, 4096}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        const Replay r = replay(file, capacity);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(r.splines, expected);
    }
}

}  // namespace
}  // namespace kelvast
