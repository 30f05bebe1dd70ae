// The command line through the real program, one row per command: the files
// in the directory before, the exit code, what is printed on standard output
// and standard error, and every file in the directory afterwards.
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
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

// Five games, each told apart by White's first move.
const std::string kGames =
    "[Event \"one\"]\n\n1. e4 *\n\n"
    "[Event \"two\"]\n\n1. d4 *\n\n"
    "[Event \"three\"]\n\n1. c4 *\n\n"
    "[Event \"four\"]\n\n1. Nf3 *\n\n"
    "[Event \"five\"]\n\n1. b3 *\n";
// What an earlier run wrote.
const std::string kPrevious = "\n#declare S_QR_White=spline {\n\tlinear_spline\n}";
// A user's own file that is not an include file.
const std::string kNotes = "my notes\n";

// Which of the games above a spline file holds, as the table writes it:
// "splines of game 3", "splines of game 0" for the initial position; any other
// text as it is.
std::string shown(const std::string& text) {
    // The prefix ends in a tab, which is what separates a real spline file from kPrevious. That
    // text has a closing brace where the tab would be, so it comes back unchanged and a row can
    // tell an untouched out.inc from a rewritten one. Messages, notes and PGN text also fail the
    // test and are compared byte for byte.
    if (!text.starts_with("\n#declare S_QR_White=spline {\n\tlinear_spline\n\t")) return text;
    // The squares White's first move leads to, in the order of kGames, so that index g stands for
    // game g + 1. The first number is the file counted from 0 at a, the last the rank counted from
    // 0: e4 gives 4 and 3, Nf3 gives 5 and 2. A change to the opening moves in kGames needs the
    // same change here.
    const char* moved[] = {"<4, 0, 3>", "<3, 0, 3>", "<2, 0, 3>", "<5, 0, 2>", "<1, 0, 2>"};
    // Stays 0 when none of the five squares occurs in the text, as after -m0, where no move is
    // converted. In the initial position no piece stands on the third or fourth rank, so the start
    // squares cannot match by themselves.
    int game = 0;
    // The condition on game ends the search at the first match. For the third game, "<4, 0, 3>"
    // and "<3, 0, 3>" are not found, "<2, 0, 3>" is found at g = 2, and game becomes 3.
    for (int g = 0; g < 5 && !game; ++g)
        if (text.find(moved[g]) != std::string::npos) game = g + 1;
    // The wording has to stay the same as that of game(), since the table compares the two
    // strings.
    return "splines of game " + std::to_string(game);
}

// The expected side of the comparison: a row writes game(2) where shown() is to recognize the
// second game, and game(0) where the limit lets no move through.
std::string game(int n) { return "splines of game " + std::to_string(n); }

using Files = std::map<std::string, std::string>;

// The directory's files as the table writes them.
Files filesIn(const TempDir& dir) {
    // A map sorted by name, so two directories compare equal whatever order their entries are
    // listed in, and a file too many or too few makes them differ.
    Files files;
    // Every file goes through shown(), so an include is reduced to its game number while any other
    // file keeps its full text. The table therefore checks which game was converted, not the exact
    // bytes of the splines.
    for (const std::string& name : dir.entries()) files[name] = shown(readFile(dir / name));
    return files;
}

// The defaults are those of a command without -g and -m. The move is the limit in half-moves
// divided by two, written with one decimal: -m10 gives "5.0", -m-2 gives "-1.0", and the default
// of 1998 gives "999.0". Both are strings, so a row writes the number just as it is printed.
// Inside this function the parameter game hides the function of that name.
std::string banner(const std::string& in, const std::string& out, const std::string& game = "1",
                   const std::string& move = "999.0") {
    // The message begins with a line break and ends without one, like the other messages in the
    // table. Rows can thus join them with + in the order they are printed, for example a notice
    // about an unknown flag, then the banner, then an error.
    return "\nConverting " + in + " to " + out + ", game #" + game + ", through move " + move;
}

// Taken from the function declared by the command line code instead of being copied here. The rows
// check when the usage text is printed, and with which exit code, but not how it is worded.
const std::string kUsage = usageText();
// Used twice: as the expected output of the rows with --help, and as the text the last test
// searches for option names.
const std::string kHelp = helpText();
// The end of the thread count message. A row puts "\nInvalid thread count " and the rejected text
// in front of it, so a bare -j leaves nothing between the space and the colon. The upper bound
// comes from kMaxThreads, so a new maximum needs no change in the table.
const std::string kThreads =
    ": -j takes a whole number of threads, 1 or more (at most " + std::to_string(kMaxThreads) + " are used)";
// The refusal for an existing output that does not look like an include. Rows using it expect exit
// code 253 and list the file with its old text in `after`. An empty file is not refused, and
// neither is one that starts like kPrevious.
std::string foreign(const std::string& path) {
    // The path is printed as it was typed, relative to the directory of the run, so the temporary
    // directory's own name never enters the expected text.
    return "\nOutput file " + path +
           " exists and is not an include file kelvast wrote; nothing was written (use --force to replace it)";
}

// One row of the table. The rows fill the members by position, so their order is part of the
// table's format: `output` and `errors` have the same type, as have `before` and `after`, and
// swapping either pair would still compile while changing what every row expects.
struct CommandCase {
    const char* name;
    // The content chosen here decides whether an existing output may be replaced: kPrevious or an
    // empty file may, kNotes or a PGN file is refused unless --force is given.
    Files before;  // besides game.pgn, which holds kGames in every row
    std::vector<std::string> args;
    // The rows expect 16 with the usage text, 17 for an option or path that is not accepted, 18
    // for a bad game number and 19 for a bad thread count. Reading and converting add 254 for an
    // input that cannot be read, 252 for an output that is the input, 253 for an output that
    // cannot be written or is refused, 3 for a game that does not exist and 1 for a move that
    // cannot be played.
    int exitCode;
    // Usually the messages. With "-" as the output path it is the include itself, and with --list
    // the table of games.
    std::string output;  // standard output, with splines as shown() writes them
    // Empty in most rows, as messages normally go to standard output. They come here when standard
    // output is kept for the include or the list, and under -q, which leaves errors alone.
    std::string errors;  // standard error
    // A complete list: a file found in the directory but not named here fails the row, and that
    // includes anything temporary a failed run might leave.
    Files after;         // besides game.pgn, which every row keeps as it was
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of CommandCase. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

// Holds no state: whatever a row needs is in its CommandCase and in the directory made for it, so
// rows can run alone or in any order.
class CommandLine : public ::testing::TestWithParam<CommandCase> {};

// Sets up the directory, runs the program once in it and compares four things. They are EXPECT
// checks, so a row that goes wrong in several ways shows them all in one run; a wrong exit code is
// easier to understand next to the message printed with it.
TEST_P(CommandLine, PrintsExitsAndLeavesTheseFiles) {
    const CommandCase& c = GetParam();
    // A new directory for each row. It is also the program's working directory, which is why the
    // rows can use bare names such as game.pgn, and why an output path derived from the input
    // lands where filesIn() looks.
    TempDir dir;
    writeFile(dir / "game.pgn", kGames);
    // Written after game.pgn, so a row that named game.pgn here would replace the common input,
    // while the check at the end would still expect kGames. Rows that need another input give it
    // another name.
    for (const auto& [name, text] : c.before) writeFile(dir / name, text);
    const auto run = runProgram(c.args, dir.path());
    // shown() recognizes splines by the start of the text. If a message were printed ahead of an
    // include on standard output, the text would stay as it is and differ from "splines of game
    // 3", so the rows with "-" also check that nothing is mixed into the include.
    EXPECT_EQ(shown(run.output), c.output);
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(run.exitCode, c.exitCode);
    // A copy, since the row is const and the common input still has to be added.
    Files after = c.after;
    // The input must survive every command, including those that name it as their own output. The
    // raw text can be used here because kGames begins with a tag, so shown() leaves it alone.
    after["game.pgn"] = kGames;
    // Compares names and contents at once. For a refused or failed command this shows that the old
    // output is still there; for a successful one, that the include is in the expected file and
    // nowhere else.
    EXPECT_EQ(filesIn(dir), after);
}

// An earlier include at the usual output path. Its text starts as an include does, so the program
// may replace it without --force; shown() passes it through unchanged, so a row with kOld in both
// places shows that the command did not touch it.
const Files kOld = {{"out.inc", kPrevious}};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    ::testing::ValuesIn(std::vector<CommandCase>{
        // The original forms, quirks included.
        {"NoArguments", kOld, {}, 16, kUsage, "", kOld},
        {"Help", kOld, {"--help"}, 0, kHelp, "", kOld},
        {"Version", kOld, {"--version"}, 0, "kelvast 0.1.0\n", "", kOld},
        {"StandardInputNeedsAnOutputPath", kOld, {"-"}, 16, kUsage, "", kOld},
        {"StandardInputWithFlagsOnly", kOld, {"-", "-g2"}, 16, kUsage, "", kOld},
        {"DefaultOutputAndLimit", {}, {"game.pgn"}, 0, banner("game.pgn", "game.pgn.inc"), "",
         {{"game.pgn.inc", game(1)}}},
        {"FirstArgumentIsAlwaysTheInput", {}, {"-g2", "game.pgn"}, 254,
         banner("-g2", "game.pgn") + "\nInput file -g2 could not be opened for read: No such file or directory", "",
         {}},
        {"GameAndMoves", {}, {"game.pgn", "-g2", "-m10"}, 0, banner("game.pgn", "game.pgn.inc", "2", "5.0"), "",
         {{"game.pgn.inc", game(2)}}},
        {"OutputAndUpperCaseFlag", kOld, {"game.pgn", "out.inc", "-G3"}, 0, banner("game.pgn", "out.inc", "3"), "",
         {{"out.inc", game(3)}}},
        {"GameNumberWithTextAfterIt", kOld, {"game.pgn", "out.inc", "-g4x"}, 0, banner("game.pgn", "out.inc", "4"),
         "", {{"out.inc", game(4)}}},
        {"ExtraPath", kOld, {"game.pgn", "out.inc", "extra"}, 17, "\nInvalid flag extra\nAborting...", "", kOld},
        {"PathAfterAFlag", kOld, {"game.pgn", "-g2", "out.inc"}, 17, "\nInvalid flag out.inc\nAborting...", "", kOld},
        {"UnknownFlag", {}, {"game.pgn", "-x"}, 0, "\nIgnoring unknown flag -x" + banner("game.pgn", "game.pgn.inc"),
         "", {{"game.pgn.inc", game(1)}}},
        {"OnlyTheLetterAfterTheDashCounts", kOld, {"game.pgn", "out.inc", "-extended", "-G2"}, 0,
         banner("game.pgn", "out.inc", "2"), "", {{"out.inc", game(2)}}},
        {"NoticeBeforeError", {}, {"game.pgn", "-x", "-g0"}, 18, "\nIgnoring unknown flag -x\nInvalid game number 0",
         "", {}},
        {"GameZero", {}, {"game.pgn", "-g0"}, 18, "\nInvalid game number 0", "", {}},
        {"GameWithoutNumber", {}, {"game.pgn", "-g"}, 18, "\nInvalid game number 0", "", {}},
        {"NegativeGameClamped", {}, {"game.pgn", "-g-99999999999"}, 18, "\nInvalid game number -2147483648", "", {}},
        {"OneThread", {}, {"game.pgn", "-g2", "-j1"}, 0, banner("game.pgn", "game.pgn.inc", "2"), "",
         {{"game.pgn.inc", game(2)}}},
        {"ManyThreads", {}, {"game.pgn", "-g3", "-j64"}, 0, banner("game.pgn", "game.pgn.inc", "3"), "",
         {{"game.pgn.inc", game(3)}}},
        {"LaterFlagWins", {}, {"game.pgn", "-g2", "-g5"}, 0, banner("game.pgn", "game.pgn.inc", "5"), "",
         {{"game.pgn.inc", game(5)}}},
        {"NegativeLimit", {}, {"game.pgn", "-m-2"}, 0, banner("game.pgn", "game.pgn.inc", "1", "-1.0"), "",
         {{"game.pgn.inc", game(0)}}},
        {"LimitWithoutNumber", {}, {"game.pgn", "-m"}, 0, banner("game.pgn", "game.pgn.inc", "1", "0.0"), "",
         {{"game.pgn.inc", game(0)}}},
        {"LimitThenAFlagThatLooksNegative", {}, {"game.pgn", "-m", "-2"}, 0,
         "\nIgnoring unknown flag -2" + banner("game.pgn", "game.pgn.inc", "1", "0.0"), "",
         {{"game.pgn.inc", game(0)}}},

        // Thread counts: a positive decimal number, nothing else.
        {"NoThreads", {}, {"game.pgn", "-j0"}, 19, "\nInvalid thread count 0" + kThreads, "", {}},
        {"ThreadsNotANumber", {}, {"game.pgn", "-jabc"}, 19, "\nInvalid thread count abc" + kThreads, "", {}},
        {"ThreadsWithTextAfterThem", {}, {"game.pgn", "-j4x"}, 19, "\nInvalid thread count 4x" + kThreads, "", {}},
        {"ThreadsInHexadecimal", {}, {"game.pgn", "-j0x10"}, 19, "\nInvalid thread count 0x10" + kThreads, "", {}},
        {"ThreadsNegative", {}, {"game.pgn", "-j-99999999999999999999"}, 19,
         "\nInvalid thread count -99999999999999999999" + kThreads, "", {}},
        {"ThreadsOverflow", {}, {"game.pgn", "-j99999999999999999999"}, 19,
         "\nInvalid thread count 99999999999999999999" + kThreads, "", {}},
        {"ThreadsWithoutNumber", {}, {"game.pgn", "-j"}, 19, "\nInvalid thread count " + kThreads, "", {}},
        {"ThreadsAfterASpace", {}, {"game.pgn", "-j", "4", "-g2"}, 0, banner("game.pgn", "game.pgn.inc", "2"), "",
         {{"game.pgn.inc", game(2)}}},
        {"ThreadsLong", {}, {"game.pgn", "--jobs=3", "-g4"}, 0, banner("game.pgn", "game.pgn.inc", "4"), "",
         {{"game.pgn.inc", game(4)}}},
        {"ThreadsLongNotANumber", {}, {"game.pgn", "--jobs", "2x"}, 19, "\nInvalid thread count 2x" + kThreads, "",
         {}},

        // Inputs that cannot be read say why.
        {"MissingInput", {}, {"missing.pgn"}, 254,
         banner("missing.pgn", "missing.pgn.inc") +
             "\nInput file missing.pgn could not be opened for read: No such file or directory", "", {}},
        {"DirectoryAsInput", kOld, {".", "out.inc"}, 254,
         banner(".", "out.inc") + "\nInput file . could not be opened for read: Is a directory", "", kOld},
        {"HugeGameNumber", kOld, {"game.pgn", "out.inc", "-g99999999999"}, 3,
         banner("game.pgn", "out.inc", "2147483647") +
             "\nGame #2147483647 does not exist in this file, which holds 5 games", "", kOld},
        {"MissingGameKeepsOldOutput", kOld, {"game.pgn", "out.inc", "-g6"}, 3,
         banner("game.pgn", "out.inc", "6") + "\nGame #6 does not exist in this file, which holds 5 games", "", kOld},
        {"GamePastTheEndOfOneGame", {{"one.pgn", "1. e4 *\n"}}, {"one.pgn", "-g348"}, 3,
         banner("one.pgn", "one.pgn.inc", "348") + "\nGame #348 does not exist in this file, which holds 1 game", "",
         {{"one.pgn", "1. e4 *\n"}}},
        {"GamesHeldWithoutAGameBegunOnTheLastLine", {{"two.pgn", "1. e4 *\n[Event \"b\"]\n1. d4 *\n[Event \"c\"]"}},
         {"two.pgn", "-g4", "-j1"}, 3,
         banner("two.pgn", "two.pgn.inc", "4") + "\nGame #4 does not exist in this file, which holds 2 games", "",
         {{"two.pgn", "1. e4 *\n[Event \"b\"]\n1. d4 *\n[Event \"c\"]"}}},
        {"GamesHeldWithoutAGameBegunOnTheLastLineOnThreads",
         {{"two.pgn", "1. e4 *\n[Event \"b\"]\n1. d4 *\n[Event \"c\"]"}}, {"two.pgn", "-g4", "-j3"}, 3,
         banner("two.pgn", "two.pgn.inc", "4") + "\nGame #4 does not exist in this file, which holds 2 games", "",
         {{"two.pgn", "1. e4 *\n[Event \"b\"]\n1. d4 *\n[Event \"c\"]"}}},
        {"MoveThatCannotBePlayedSaysWhere", {{"bad.pgn", kGames + "\n[Event \"six\"]\n\n1. e4 e5\n2. Ke3 *\n"}},
         {"bad.pgn", "-g6"}, 1,
         banner("bad.pgn", "bad.pgn.inc", "6") +
             "\nMove 2. Ke3 cannot be played: no white king can reach e3 (game #6, line 24)", "",
         {{"bad.pgn", kGames + "\n[Event \"six\"]\n\n1. e4 e5\n2. Ke3 *\n"}}},
        {"MoveThatCannotBePlayedSaysWhereOnOneThread",
         {{"bad.pgn", kGames + "\n[Event \"six\"]\n\n1. e4 e5\n2. Ke3 *\n"}}, {"bad.pgn", "-g6", "-j1"}, 1,
         banner("bad.pgn", "bad.pgn.inc", "6") +
             "\nMove 2. Ke3 cannot be played: no white king can reach e3 (game #6, line 24)", "",
         {{"bad.pgn", kGames + "\n[Event \"six\"]\n\n1. e4 e5\n2. Ke3 *\n"}}},
        {"MoveThatCannotBePlayedOnThreads",
         {{"bad.pgn", kGames + "\n[Event \"six\"]\n\n1. e4 e5\n2. Ke3 *\n"}}, {"bad.pgn", "-g6", "-j3"}, 1,
         banner("bad.pgn", "bad.pgn.inc", "6") +
             "\nMove 2. Ke3 cannot be played: no white king can reach e3 (game #6, line 24)", "",
         {{"bad.pgn", kGames + "\n[Event \"six\"]\n\n1. e4 e5\n2. Ke3 *\n"}}},
        {"Utf16Input", {{"wide.pgn", std::string("\xff\xfe[\0E\0v\0", 8)}}, {"wide.pgn", "out.inc"}, 254,
         banner("wide.pgn", "out.inc") +
             "\nInput file wide.pgn is UTF-16 text, which kelvast does not read; convert it to UTF-8 first (iconv "
             "-f UTF-16 -t UTF-8)", "",
         {{"wide.pgn", std::string("\xff\xfe[\0E\0v\0", 8)}}},

        {"ControlCharactersInAPathAreEscaped", {}, {"in\x1b[2J.pgn", "-x\xff"}, 254,
         "\nIgnoring unknown flag -x\\xff" + banner("in\\x1b[2J.pgn", "in\\x1b[2J.pgn.inc") +
             "\nInput file in\\x1b[2J.pgn could not be opened for read: No such file or directory", "", {}},

        // Output paths.
        {"OutputIsInput", {}, {"game.pgn", "game.pgn"}, 252,
         banner("game.pgn", "game.pgn") + "\nOutput file game.pgn is the input file; nothing was written", "", {}},
        {"OutputIsInputOtherwiseSpelled", {}, {"game.pgn", "./game.pgn"}, 252,
         banner("game.pgn", "./game.pgn") + "\nOutput file ./game.pgn is the input file; nothing was written", "",
         {}},
        {"OutputInMissingDirectory", {}, {"game.pgn", "nowhere/out.inc"}, 253,
         banner("game.pgn", "nowhere/out.inc") +
             "\nOutput file nowhere/out.inc could not be opened for write: No such file or directory", "", {}},
        {"OutputIsDirectory", {}, {"game.pgn", "."}, 253,
         banner("game.pgn", ".") + "\nOutput file . could not be opened for write: Is a directory", "", {}},
        {"FullDisk", {}, {"game.pgn", "/dev/full"}, 253,
         banner("game.pgn", "/dev/full") + "\nOutput file /dev/full could not be written: No space left on device",
         "", {}},
        {"DeviceWrittenDirectly", {}, {"game.pgn", "/dev/null"}, 0, banner("game.pgn", "/dev/null"), "", {}},

        // Nothing is replaced that kelvast did not write.
        {"ShellGlobOfTwoPgnFiles", {{"a.pgn", kGames}, {"b.pgn", kGames}}, {"a.pgn", "b.pgn"}, 253,
         banner("a.pgn", "b.pgn") + foreign("b.pgn"), "", {{"a.pgn", kGames}, {"b.pgn", kGames}}},
        {"FileNamedLikeAFlag", {{"-g1", kGames}, {"mine.pgn", kNotes}}, {"-g1", "mine.pgn"}, 253,
         banner("-g1", "mine.pgn") + foreign("mine.pgn"), "", {{"-g1", kGames}, {"mine.pgn", kNotes}}},
        {"ForceReplaces", {{"b.pgn", kNotes}}, {"game.pgn", "b.pgn", "--force", "-g2"}, 0,
         banner("game.pgn", "b.pgn", "2"), "", {{"b.pgn", game(2)}}},
        {"ForceFirst", {{"b.pgn", kNotes}}, {"--force", "game.pgn", "b.pgn"}, 0, banner("game.pgn", "b.pgn"), "",
         {{"b.pgn", game(1)}}},
        {"EmptyFileReplaced", {{"out.inc", ""}}, {"game.pgn", "out.inc"}, 0, banner("game.pgn", "out.inc"), "",
         {{"out.inc", game(1)}}},
        {"DefaultOutputThatIsNotAnInclude", {{"game.pgn.inc", kNotes}}, {"game.pgn"}, 253,
         banner("game.pgn", "game.pgn.inc") + foreign("game.pgn.inc"), "", {{"game.pgn.inc", kNotes}}},

        // GNU long options, beside the original forms.
        {"LongGame", {}, {"game.pgn", "--game=5"}, 0, banner("game.pgn", "game.pgn.inc", "5"), "",
         {{"game.pgn.inc", game(5)}}},
        {"LongGameAfterASpace", {}, {"game.pgn", "--game", "5"}, 0, banner("game.pgn", "game.pgn.inc", "5"), "",
         {{"game.pgn.inc", game(5)}}},
        {"GameAfterASpace", {}, {"game.pgn", "-g", "5"}, 0, banner("game.pgn", "game.pgn.inc", "5"), "",
         {{"game.pgn.inc", game(5)}}},
        {"UpperCaseGameAfterASpace", {}, {"game.pgn", "-G", "3"}, 0, banner("game.pgn", "game.pgn.inc", "3"), "",
         {{"game.pgn.inc", game(3)}}},
        {"LongGameWithoutValue", {}, {"game.pgn", "--game"}, 18, "\nInvalid game number 0", "", {}},
        {"LongMoves", {}, {"game.pgn", "--moves=0"}, 0, banner("game.pgn", "game.pgn.inc", "1", "0.0"), "",
         {{"game.pgn.inc", game(0)}}},
        {"MovesAfterASpace", {}, {"game.pgn", "-m", "0", "-g2"}, 0, banner("game.pgn", "game.pgn.inc", "2", "0.0"),
         "", {{"game.pgn.inc", game(0)}}},
        {"LongOptionsBeforeThePaths", kOld, {"--game=2", "--extended", "game.pgn", "out.inc"}, 0,
         banner("game.pgn", "out.inc", "2"), "", {{"out.inc", game(2)}}},
        {"LongOptionBetweenThePaths", kOld, {"game.pgn", "--game=3", "out.inc"}, 0,
         banner("game.pgn", "out.inc", "3"), "", {{"out.inc", game(3)}}},
        {"AbbreviatedLongOption", kOld, {"game.pgn", "out.inc", "--ext", "--gam=2"}, 17,
         "\nUnknown option --gam=2", "", kOld},
        {"UnknownLongOption", {}, {"game.pgn", "--gmae=5"}, 17, "\nUnknown option --gmae=5", "", {}},
        {"UnknownLongOptionAfterAnUnknownFlag", {}, {"game.pgn", "-x", "--gmae=5"}, 17,
         "\nIgnoring unknown flag -x\nUnknown option --gmae=5", "", {}},
        {"LongOptionWithAnUnwantedValue", {}, {"game.pgn", "--force=yes"}, 17, "\nOption --force takes no value", "",
         {}},
        {"LongOptionWithoutItsValue", {}, {"game.pgn", "--output"}, 17, "\nOption --output needs a value", "", {}},
        {"HelpAmongOtherArguments", {}, {"game.pgn", "--help", "-g2"}, 0, kHelp, "", {}},
        {"OutputOption", {}, {"game.pgn", "-o", "new.inc", "-g2"}, 0, banner("game.pgn", "new.inc", "2"), "",
         {{"new.inc", game(2)}}},
        {"OutputOptionJoined", {}, {"game.pgn", "-onew.inc"}, 0, banner("game.pgn", "new.inc"), "",
         {{"new.inc", game(1)}}},
        {"LongOutputOption", {}, {"game.pgn", "--output=new.inc"}, 0, banner("game.pgn", "new.inc"), "",
         {{"new.inc", game(1)}}},
        {"LongOutputOptionAfterASpace", {}, {"--output", "new.inc", "game.pgn"}, 0, banner("game.pgn", "new.inc"), "",
         {{"new.inc", game(1)}}},
        {"OutputOptionAndOutputPath", kOld, {"game.pgn", "out.inc", "-o", "new.inc"}, 17,
         "\nInvalid flag new.inc\nAborting...", "", kOld},
        {"OutputOptionWithoutPath", {}, {"game.pgn", "-o"}, 17, "\nOption -o needs a file name", "", {}},
        {"DoubleDashEndsTheOptions", {{"-g1", kGames}}, {"--", "-g1", "new.inc"}, 0, banner("-g1", "new.inc"), "",
         {{"-g1", kGames}, {"new.inc", game(1)}}},
        {"DoubleDashBeforeTheInputAlone", {{"-g1", kGames}}, {"--", "-g1"}, 0, banner("-g1", "-g1.inc"), "",
         {{"-g1", kGames}, {"-g1.inc", game(1)}}},
        {"DoubleDashAfterTheFlags", {{"-g4", kGames}}, {"game.pgn", "-g2", "--", "-g4"}, 253,
         banner("game.pgn", "-g4", "2") + foreign("-g4"), "", {{"-g4", kGames}}},
        {"DashAfterFlagsIsStandardOutput", {}, {"game.pgn", "-e", "-"}, 0, game(1),
         banner("game.pgn", "standard output"), {}},
        {"DashAfterTwoPathsIsAThirdPath", kOld, {"game.pgn", "out.inc", "-", "-g4"}, 17,
         "\nInvalid flag -\nAborting...", "", kOld},
        {"ListAnywhere", {}, {"game.pgn", "--list", "-j1"}, 0,
         "Game\tWhite\tBlack\tResult\tDate\tEvent\tRound\tPlies\tStart\n1\t\t\t\t\tone\t\t1\t\n2\t\t\t\t\ttwo\t\t1\t\n"
         "3\t\t\t\t\tthree\t\t1\t\n4\t\t\t\t\tfour\t\t1\t\n5\t\t\t\t\tfive\t\t1\t\n", "", {}},
        {"ListWithAnOutputPath", {}, {"--list", "game.pgn", "out.inc"}, 17, "", "\nInvalid flag out.inc\nAborting...",
         {}},

        // Quiet: errors alone, on standard error.
        {"Quiet", {}, {"game.pgn", "-q"}, 0, "", "", {{"game.pgn.inc", game(1)}}},
        {"QuietLongWithAWarning", {{"late.pgn", "1. e4 e5 7. Nf3 *\n"}}, {"late.pgn", "--quiet", "-x"}, 0, "", "",
         {{"late.pgn", "1. e4 e5 7. Nf3 *\n"}, {"late.pgn.inc", game(1)}}},
        {"QuietError", kOld, {"game.pgn", "out.inc", "-q", "-g6"}, 3, "",
         "\nGame #6 does not exist in this file, which holds 5 games", kOld},
        {"QuietCommandLineError", {}, {"game.pgn", "-q", "-x", "-g0"}, 18, "", "\nInvalid game number 0", {}},
        {"QuietMissingInput", {}, {"missing.pgn", "-q"}, 254, "",
         "\nInput file missing.pgn could not be opened for read: No such file or directory", {}},
        {"QuietToStandardOutput", {}, {"game.pgn", "-", "-q", "-g3"}, 0, game(3), "", {}},
        {"QuietRefusedOutput", {{"b.pgn", kNotes}}, {"game.pgn", "b.pgn", "-q"}, 253, "", foreign("b.pgn"),
         {{"b.pgn", kNotes}}},
    }),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });
// clang-format on

// The line of a move that cannot be played, however the input is read: a
// regular file is read again for it, also when compressed or given as
// standard input.
TEST(MessageLine, IsFoundHoweverTheInputIsRead) {
    // One directory serves all three reads. Each of them ends in an error, so no read depends on
    // an output of the one before.
    TempDir dir;
    const std::string pgn = kGames + "\n[Event \"six\"]\n\n1. e4 e5\n2. Ke3 *\n";
    writeFile(dir / "bad.pgn", pgn);
    // -c writes the packed data to standard output and so keeps bad.pgn, which the second read
    // still needs. The quotes keep a path with spaces in one piece. Without the packed file two of
    // the reads would have no input, hence ASSERT.
    ASSERT_EQ(std::system(("gzip -c '" + (dir / "bad.pgn") + "' > '" + (dir / "bad.pgn.gz") + "'").c_str()), 0);
    // The line counts within the unpacked text, so the same message is expected for the packed and
    // the plain file. The leading line break makes the comparison below cover the whole last line,
    // not just its end.
    const std::string message = "\nMove 2. Ke3 cannot be played: no white king can reach e3 (game #6, line 24)";
    const struct {
        // Names the read in a failure message, as the three share one test and one expected text.
        const char* what;
        std::vector<std::string> args;
        // The file to be given as standard input, with the directory in front of its name; empty
        // for the read that names its input among the arguments.
        std::string standardInput;
    } reads[] = {
        {"compressed", {"bad.pgn.gz", "out.inc", "-g6"}, ""},
        {"standard input from the file", {"-", "out.inc", "-g6"}, dir / "bad.pgn"},
        {"compressed standard input", {"-", "out.inc", "-g6"}, dir / "bad.pgn.gz"},
    };
    for (const auto& r : reads) {
        // Sets one member of the limits by name and leaves the others at their defaults, so apart
        // from the source of standard input this is an ordinary run.
        const auto run = runProgram(r.args, dir.path(), {.standardInput = r.standardInput});
        EXPECT_EQ(run.exitCode, 1) << r.what;
        // Compares the end alone, because the banner printed before it names the input and so is
        // not the same for the three reads. The full output is shown on failure.
        EXPECT_TRUE(run.output.ends_with(message)) << r.what << ": " << run.output;
    }
}

// The help text names every option, as the manual does.
TEST(Help, NamesEveryOption) {
    // The list is kept by hand and is not derived from the parser: a new option has to be added
    // here as well before its absence from the help text is noticed.
    for (const char* option :
         {"--game", "-g", "--moves", "-m", "--extended", "-e", "--jobs", "-j", "--output", "-o", "--games", "--prefix",
          "--force", "--quiet", "-q", "--list", "--help", "--version", "--"}) {
        // The space in front keeps a short option from being found inside a long one: "-g" occurs
        // in "--game", but " -g" does not. It also means that the help text has to put a space
        // before each option, even at the start of a line. The loop goes on after a miss, so all
        // missing options are reported together.
        EXPECT_NE(kHelp.find(std::string(" ") + option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace kelvast
