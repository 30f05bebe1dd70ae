// PGN as people write it: long algebraic and coordinate moves, en passant
// marks, Unicode dashes and glyphs, byte-order marks inside the text, stray
// parentheses and null moves. Each game goes through the real program and must
// give the same file as the game written in plain SAN, with one warning per
// form and game, asserted whole.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "program_runner.h"

namespace kelvast {
namespace {

using testing::readFile;
using testing::runProgram;
using testing::TempDir;
using testing::writeFile;

// Builds the standard output expected from a run that names no output file and no game:
// banner("game.pgn") gives "Converting game.pgn to game.pgn.inc, game #1, through move 999.0"
// after a line feed. The text ends without a line feed, so every warning or error appended to it
// has to begin with one.
std::string banner(const std::string& input) {
    return "\nConverting " + input + " to " + input + ".inc, game #1, through move 999.0";
}

// One game in two spellings. The two texts must hold the same moves, because the test compares the
// converted files byte for byte.
struct FormCase {
    const char* name;
    std::string pgn;
    std::string san;       // the same game in plain SAN
    // Each warning starts with its own line feed. The string is empty for forms that pass without
    // a word, such as null moves inside a variation.
    std::string warnings;  // what follows the banner
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FormCase. Without it a failure would show the parameter as a dump of raw bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

// Empty, as it only carries the parameter. The case names become part of the test names, so they
// must be unique and hold only letters, digits and underscores.
class NotationForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(NotationForm, ReadsAsTheSameGameInSan) {
    const FormCase& c = GetParam();
    TempDir dir;
    writeFile(dir / "game.pgn", c.pgn);
    writeFile(dir / "san.pgn", c.san);
    // With no output name given, each run writes its input's name plus ".inc", so both results can
    // sit in one directory without overwriting each other.
    const auto run = runProgram({"game.pgn"}, dir.path());
    const auto san = runProgram({"san.pgn"}, dir.path());
    EXPECT_EQ(run.exitCode, 0);
    // Comparing the whole output also catches a warning too many: LongAlgebraic writes thirteen
    // moves in the long form, yet only 1. e2-e4 may be reported.
    EXPECT_EQ(run.output, banner("game.pgn") + c.warnings);
    // The reference run has to succeed before the files are compared, since readFile() returns an
    // empty string for a missing file and two missing files would count as equal.
    ASSERT_EQ(san.exitCode, 0);
    // No warning may follow the banner here; otherwise the reference would not be plain SAN and
    // the comparison would prove little.
    ASSERT_EQ(san.output, banner("san.pgn"));
    EXPECT_EQ(readFile(dir / "game.pgn.inc"), readFile(dir / "san.pgn.inc"));
}

// Two cases respell this game, one from the first move and one only from 4. Bb5xc6 on, so a change
// here must be made in both.
const std::string kRuyLopez = "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Bxc6 dxc6 5. O-O f6 6. d4 exd4 7. Nxd4 c5 1-0\n";
// Both sides castle kingside, White on move 4 and Black on move 5, which lets the same game check
// castling written as e1g1, as e1h1 and with Unicode dashes for either colour.
const std::string kItalian = "1. e4 e5 2. Nf3 Nc6 3. Bc4 Nf6 4. O-O Bc5 5. Re1 O-O 6. c3 d6 *\n";
// White takes en passant on move 3.
const std::string kEnPassant = "1. e4 a6 2. e5 d5 3. exd6 Nf6 4. dxc7 Qxc7 *\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Forms, NotationForm,
    ::testing::ValuesIn(std::vector<FormCase>{
        {"LongAlgebraic",
         "1. e2-e4 e7-e5 2. Ng1-f3 Nb8-c6 3. Bf1-b5 a7-a6 4. Bb5xc6 d7xc6 5. O-O f7-f6 6. d2-d4 e5xd4\n"
         "7. Nf3xd4 c6-c5 1-0\n", kRuyLopez,
         "\nMove 1. e2-e4 is in long algebraic notation; read as e4"},
        {"LongAlgebraicFirstForBlack", "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Bb5xc6 dxc6 5. O-O f7-f6 6. d4 exd4 "
         "7. Nf3xd4 c5 1-0\n", kRuyLopez,
         "\nMove 5... f7-f6 is in long algebraic notation; read as f6"},
        {"Coordinate", "1. e2e4 e7e5 2. g1f3 b8c6 3. f1c4 g8f6 4. e1g1 f8c5 5. f1e1 e8g8 6. c2c3 d7d6 *\n", kItalian,
         "\nMove 1. e2e4 is in coordinate notation; read as e4"},
        {"CoordinateKingTakesRook", "1. e4 e5 2. Nf3 Nc6 3. Bc4 Nf6 4. e1h1 Bc5 5. Re1 e8h8 6. c3 d6 *\n", kItalian,
         "\nMove 4. e1h1 is in coordinate notation; read as O-O"},
        {"CoordinatePromotion", "1. e4 d5 2. exd5 Kd7 3. d6 Ke6 4. dxe7 Nf6 5. e7d8n+ Kd7 *\n",
         "1. e4 d5 2. exd5 Kd7 3. d6 Ke6 4. dxe7 Nf6 5. exd8=N+ Kd7 *\n",
         "\nMove 5. e7d8n+ is in coordinate notation; read as exd8=N"},
        // The knights of b1 and f3 can both go to d2.
        {"CoordinateNeedsAFile", "1. Nf3 e5 2. d3 d5 3. b1d2 *\n", "1. Nf3 e5 2. d3 d5 3. Nbd2 *\n",
         "\nMove 3. b1d2 is in coordinate notation; read as Nbd2"},
        {"EnPassantMarkAsAToken", "1. e4 a6 2. e5 d5 3. exd6 e.p. Nf6 4. dxc7 Qxc7 *\n", kEnPassant,
         "\nMove 3. exd6 e.p. is marked en passant; read as exd6"},
        {"EnPassantMarkGlued", "1. e4 a6 2. e5 d5 3. exd6e.p. Nf6 4. dxc7 Qxc7 *\n", kEnPassant,
         "\nMove 3. exd6e.p. is marked en passant; read as exd6"},
        {"EnPassantMarkEp", "1. e4 a6 2. e5 d5 3. exd6ep Nf6 4. dxc7 ep Qxc7 *\n", kEnPassant,
         "\nMove 3. exd6ep is marked en passant; read as exd6"},
        {"UnicodeDashInCastling", "1. e4 e5 2. Nf3 Nc6 3. Bc4 Nf6 4. O\u2011O Bc5 5. Re1 0\u20130 6. c3 d6 *\n",
         kItalian, "\nMove 4. O\u2011O is written with Unicode characters; read as O-O"},
        {"UnicodeDashInQueensideCastling", "1. d4 d5 2. Nc3 Nc6 3. Bf4 Bf5 4. Qd2 Qd7 5. 0\u20140\u20140 *\n",
         "1. d4 d5 2. Nc3 Nc6 3. Bf4 Bf5 4. Qd2 Qd7 5. O-O-O *\n",
         "\nMove 5. 0\u20140\u20140 is written with Unicode characters; read as 0-0-0"},
        {"HalfPointDraw", "1. e4 e5 2. Nf3 Nc6 \u00BD-\u00BD\n", "1. e4 e5 2. Nf3 Nc6 1/2-1/2\n",
         "\nThe result \u00BD-\u00BD is written with Unicode characters; read as 1/2-1/2"},
        {"EmDashDrawInBlacksPlace", "1. e4 e5 2. Nf3 1/2\u20141/2\n", "1. e4 e5 2. Nf3 1/2-1/2\n",
         "\nThe result 1/2\u20141/2 is written with Unicode characters; read as 1/2-1/2"},
        {"MinusSignResult", "1. e4 e5 2. Nf3 Nc6 0\u22121\n", "1. e4 e5 2. Nf3 Nc6 0-1\n",
         "\nThe result 0\u22121 is written with Unicode characters; read as 0-1"},
        {"AnnotationGlyphs",
         "1. e4 \u2A71 e5 \u00B1 2. Nf3 \u2213 \u25A1 Nc6 \u221E +\u2212 \u2212+ \u2A72 \u2191 \u2192 \u21C6 "
         "\u2A00 \u2295 =\u221E \u2206 N 1-0\n", "1. e4 e5 2. Nf3 Nc6 1-0\n",
         "\nThe annotation glyph \u2A71 after move 1. e4 is read as $15 and skipped"},
        {"GlyphWithAMinusSign", "1. e4 e5 +\u2212 1-0\n", "1. e4 e5 1-0\n",
         "\nThe annotation glyph +\u2212 after move 1... e5 is read as $18 and skipped"},
        {"GlyphBeforeTheFirstMove", "\u221E 1. e4 e5 1-0\n", "1. e4 e5 1-0\n",
         "\nThe annotation glyph \u221E before move 1 is read as $13 and skipped"},
        {"ByteOrderMarksInTheText", "1. e4 e5\n\xEF\xBB\xBF" "2. Nf3 \xEF\xBB\xBFNc6 1-0\n",
         "1. e4 e5 2. Nf3 Nc6 1-0\n", "\nA byte-order mark after move 1... e5 is skipped"},
        {"StrayClosingParenthesis", "1. e4 (1. d4)) e5 2. Nf3 ) Nc6 1-0\n", "1. e4 e5 2. Nf3 Nc6 1-0\n",
         "\nA closing parenthesis without an opening one after move 1. e4 is skipped"},
        {"NullMoveInAVariation", "1. e4 e5 (1... -- 2. d4) 2. Nf3 Nc6 (2... Z0) 1-0\n", "1. e4 e5 2. Nf3 Nc6 1-0\n",
         ""},
        // Every form in one game: each is named once.
        {"OneWarningPerForm",
         "1. e2-e4 e7-e5 2. g1f3 b8c6 3. Bf1-c4 g8f6 4. O\u2013O \u00B1 f8c5 5. Rf1-e1 O\u2013O 6. c3 d6 \u00BD\n",
         "1. e4 e5 2. Nf3 Nc6 3. Bc4 Nf6 4. O-O Bc5 5. Re1 O-O 6. c3 d6 1/2\n",
         "\nMove 1. e2-e4 is in long algebraic notation; read as e4"
         "\nMove 2. g1f3 is in coordinate notation; read as Nf3"
         "\nMove 4. O\u2013O is written with Unicode characters; read as O-O"
         "\nThe annotation glyph \u00B1 after move 4. O\u2013O is read as $16 and skipped"},
    }),
    [](const ::testing::TestParamInfo<FormCase>& info) { return info.param.name; });
// clang-format on

// The declaration of one piece, from its "#declare" line to its closing brace.
std::string declaration(const std::string& file, const std::string& name) {
    // The "=" closes the name, so a longer name that begins the same way does not match.
    const std::size_t start = file.find("#declare " + name + "=");
    // An empty result makes the caller's comparison fail readably, whereas substr() would throw on
    // npos.
    if (start == std::string::npos) return "";
    // The first brace at the start of a line ends the declaration. With the start at 100 and that
    // line feed at 250, the length is 250 + 2 - 100 = 152, which includes the brace.
    return file.substr(start, file.find("\n}", start) + 2 - start);
}

// A null move in the main line is a pass: its ply counts and nothing moves.
TEST(NullMove, PassesAndCountsItsPly) {
    // Each spelling stands twice in the game, at plies 2 and 4, but only the first, 1..., may be
    // reported.
    for (const char* pass : {"--", "Z0", "0000"}) {
        SCOPED_TRACE(pass);
        TempDir dir;
        writeFile(dir / "game.pgn", std::string("1. e4 ") + pass + " 2. d4 " + pass + " *\n");
        const auto run = runProgram({"game.pgn", "-e"}, dir.path());
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output, banner("game.pgn") + "\nMove 1... " + pass + " is a null move; read as a pass");
        // In the spline below, the pawn rests on z = 1 until 2.0 and stands on z = 3 from 2.8,
        // which is ply 3. If the pass took no ply, d4 would be ply 2 and the move would come one
        // unit earlier.
        const std::string file = readFile(dir / "game.pgn.inc");
        // The queen's pawn moves at ply 3.
        EXPECT_EQ(declaration(file, "S_QP_White"),
                  "#declare S_QP_White=spline {\n\tlinear_spline\n\t-0.2, <3, 0, 1>,\n\t0.2, <3, 0, 1>,"
                  "\n\t1.0, <3, 0, 1>,\n\t2.0, <3, 0, 1>,\n\t2.8, <3, 0, 3>,\n\t3.2, <3, 0, 3>,\n}");
        // Two pawn moves and two passes make four, so a pass that ends the game counts too.
        EXPECT_NE(file.find("#declare S_Plies=4;"), std::string::npos);
    }
}

// After 1... f5 the diagonal from h5 to e8 is open, so 2. Qh5+ gives check and Black's pass must
// be refused. The run stops there, and 3. Qxe8# is never played.
TEST(NullMove, NotWhileInCheck) {
    TempDir dir;
    writeFile(dir / "game.pgn", "1. e4 f5 2. Qh5+ -- 3. Qxe8# *\n");
    const auto run = runProgram({"game.pgn"}, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    // The error follows the banner on standard output, unlike the errors of --list, which go to
    // standard error.
    EXPECT_EQ(run.output, banner("game.pgn") +
                              "\nMove 2... -- cannot be played: the black king is in check, so Black "
                              "cannot pass (game #1, line 1)");
    // A refused game must leave no output behind, neither a partial .inc nor a temporary file.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"game.pgn"});
}

// Moves that name a square or a piece that does not fit stop the run and say
// so (the reasons are tested with the move interpreter).
TEST(NamedSource, WrongSquaresAndPiecesAreRefused) {
    // The errors are written without a leading line feed, because only the last line of the output
    // is compared.
    const struct {
        const char* movetext;
        const char* error;
    } cases[] = {
        {"1. Bg1-f3 *",
         "Move 1. Bg1-f3 cannot be played: the piece on g1 is a white knight, not a bishop (game #1, line 1)"},
        {"1. e4 e2e3 *", "Move 1... e2e3 cannot be played: there is no black piece on e2 (game #1, line 1)"},
        {"1. e4 d5 2. e4-e5 f5 3. e5xf6 e.p. ep *",
         "Move 3... ep cannot be played: not a move in algebraic notation (game #1, line 1)"},  // one mark is skipped,
                                                                                                // not two
        {"1. e4 e5 2. Nf3 Nf6 3. Nxe5ep *",
         "Move 3. Nxe5ep cannot be played: not a move in algebraic notation (game #1, line 1)"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir / "game.pgn", std::string(c.movetext) + "\n");
        const auto run = runProgram({"game.pgn"}, dir.path());
        EXPECT_EQ(run.exitCode, 1) << c.movetext;
        // The banner and any warnings come first, as in the third case, where e4-e5 and e.p. are
        // accepted forms. The error has no line feed after it, so the text behind the last one is
        // the whole message; if there were none at all, npos + 1 wraps to 0 and the full output is
        // compared.
        const std::string output = run.output.substr(run.output.rfind('\n') + 1);
        EXPECT_EQ(output, c.error) << c.movetext;
    }
}

}  // namespace
}  // namespace kelvast
