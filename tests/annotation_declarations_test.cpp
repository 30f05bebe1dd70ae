// The comments, move marks, clocks, evaluations and shapes of -e, through the
// real program: which ply each belongs to, what is skipped, and that the
// splines do not change with them.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "program_runner.h"

namespace kelvast {
namespace {

using testing::readFile;
using testing::runProgram;
using testing::TempDir;
using testing::writeFile;

// Each test passes movetext to convert, which puts kTags in front of it, runs the real program in
// a temporary directory and returns the exit code, the messages after the banner and the include
// file written. declared then cuts one S_ declaration out of that text, so a test compares short
// strings rather than a whole file. Most expectations are rows of kCases; the tests after the
// table cover unchanged splines, warnings, the move limit and a huge comment. kTags ends in the
// blank line that separates tags from moves, so movetext can start at once.
const std::string kTags = "[Event \"T\"]\n[White \"A\"]\n[Black \"B\"]\n\n";

// The value of declaration S_<name>: a scalar as written, an array as its
// elements joined by '|'.
std::string declared(const std::string& include, const std::string& name) {
    // The line feed ties the match to the start of a line and the = ends the name, so a name
    // cannot match a longer one that begins with it.
    const std::string start = "\n#declare S_" + name + "=";
    const std::size_t at = include.find(start);
    if (at == std::string::npos) return "<missing>";
    const std::size_t from = at + start.size();
    // A scalar runs to the first semicolon after the equals sign.
    if (include.compare(from, 6, "array[") != 0) return include.substr(from, include.find(';', from) - from);
    // The elements start after the brace, line feed and tab, three characters, and end before the
    // line feed that precedes the closing brace.
    const std::size_t open = include.find("{\n\t", from) + 3;
    std::string body = include.substr(open, include.find("\n}", open) - open);
    // Only a comma followed by a line feed and a tab separates elements, so the commas inside a
    // vector stay: two squares come out as <4, 0, 1>|<3, 0, 6>.
    return std::regex_replace(body, std::regex(",\n\t"), "|");
}

// If there is no global_settings line, find gives npos and substr returns the whole text.
std::string splinesOf(const std::string& include) { return include.substr(0, include.find("\nglobal_settings")); }

struct Conversion {
    int exitCode;
    std::string output;   // standard output after the banner
    std::string include;  // the file written
};

// No output name is passed, so the result is read from the input's name with .inc added. Pass {}
// as options to run without -e.
Conversion convert(const std::string& movetext, const std::vector<std::string>& options = {"-e"}) {
    TempDir dir;
    writeFile(dir / "game.pgn", kTags + movetext + "\n");
    std::vector<std::string> arguments = {"game.pgn"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const auto result = runProgram(arguments, dir.path());
    std::string output = result.output;
    // The banner itself starts with a line feed, so the search begins at index 1 and stops at the
    // line feed that opens the next message, which is kept. With no further message find gives
    // npos and the output becomes empty.
    output.erase(0, output.find('\n', 1));
    return {result.exitCode, output, readFile(dir / "game.pgn.inc")};
}

struct Case {
    const char* shows;
    std::string movetext;
    // Only the declarations named here are compared; a row may leave out the rest.
    std::map<std::string, std::string> expected;  // declaration: value
};

const Case kCases[] = {
    {"no comment at all",
     "1. e4 e5 1-0",
     {{"Comment", R"(""|""|"")"},
      {"Glyph", R"(""|""|"")"},
      {"Clock", "-1|-1|-1"},
      {"Eval", "0|0|0"},
      {"Mate", "0|0|0"},
      {"HasEval", "0"},
      {"Arrows", "0"},
      {"ArrowPly", "-1"},
      {"ArrowFrom", "<-1, 0, -1>"},
      {"ArrowTo", "<-1, 0, -1>"},
      {"ArrowColor", R"("")"},
      {"Circles", "0"},
      {"CirclePly", "-1"},
      {"CircleAt", "<-1, 0, -1>"},
      {"CircleColor", R"("")"}}},
    {"a server's clocks, one per ply; element 0 has none",
     "1. e4 { [%clk 0:03:00] } 1... e5 { [%clk 0:02:59.5] } 2. Nf3 { [%clk 1:00:00] } 1-0",
     {{"Clock", "-1|180|179.5|3600"}, {"Comment", R"(""|""|""|"")"}}},
    {"evaluations and mates; a ply without one keeps the one before",
     "1. e4 {[%eval 0.17]} e5 {[%eval -0.3,20]} 2. Nf3 Nc6 {[%eval #-3]} 3. Bc4 {[%eval #2]} 1-0",
     {{"Eval", "0|0.17|-0.3|-0.3|0|0"}, {"Mate", "0|0|0|0|-3|2"}, {"HasEval", "1"}}},
    {"arrows and circles, each on the ply whose comment holds it",
     "{[%csl Ye4]} 1. e4 {[%cal Ge2e4,Rd7d5]} e5 {[%csl Gd4,Bf5] [%cal Yg1f3]} 1-0",
     {{"Arrows", "3"},
      {"ArrowPly", "1|1|2"},
      {"ArrowFrom", "<4, 0, 1>|<3, 0, 6>|<6, 0, 0>"},
      {"ArrowTo", "<4, 0, 3>|<3, 0, 4>|<5, 0, 2>"},
      {"ArrowColor", R"("G"|"R"|"Y")"},
      {"Circles", "3"},
      {"CirclePly", "0|2|2"},
      {"CircleAt", "<4, 0, 3>|<3, 0, 3>|<5, 0, 4>"},
      {"CircleColor", R"("Y"|"G"|"B")"}}},
    {"text around commands, several comments joined, comments before the first move",
     "{Opening  remarks} {second} 1. e4 {Best [%clk 0:01:00] by} {test} e5 1-0",
     {{"Comment", R"("Opening remarks second"|"Best by test"|"")"}, {"Clock", "-1|60|-1"}}},
    {"a comment across lines, quotes and a backslash made safe",
     "1. e4 {a \"long\"\nthought \\ over\r\nthree lines} e5 1-0",
     {{"Comment", R"(""|"a \"long\" thought \\ over three lines"|"")"}}},
    {"comments and shapes in variations are skipped; a comment after one is the main line's",
     "1. e4 (1. d4 {no [%cal Ga1a2]} (1. c4 {deeper}) d5 {no}) {yes} e5 ({no} 1... c5 $1) 1-0",
     {{"Comment", R"(""|"yes"|"")"}, {"Arrows", "0"}, {"Glyph", R"(""|""|"")"}}},
    {"move marks: suffix, own token, $1 to $6, other glyphs ignored, the first mark wins",
     "1. e4! e5?! 2. Nf3 !! Nc6 $4 3. Bb5 $5 a6 $6 4. Ba4 $14 Nf6 $2 $1 5. O-O+? $3 1-0",
     {{"Glyph", R"(""|"!"|"?!"|"!!"|"??"|"!?"|"?!"|""|"?"|"?")"}}},
    {"a comment on the mate, and one after the result: the last ply's",
     "1. f3 e5 2. g4 Qh4# {Fool's mate [%eval #0]} 0-1 {in four}",
     {{"Comment", R"(""|""|""|""|"Fool's mate in four")"}}},
    {"a comment after the result where the file marks no mate",
     "1. e4 e5 1/2-1/2 {draw agreed}\n\n[Event \"next\"]\n\n1. d4 {not this game's} 1-0",
     {{"Comment", R"(""|""|"draw agreed")"}}},
    {"UTF-8 text kept, a comment that is not UTF-8 read as Latin-1",
     "1. e4 {Müller’s idea} e5 {\xE9lan \x93vital\x94} 2. Nf3 {♔ — „gut“} 1-0",
     {{"Comment", R"(""|"Müller’s idea"|"élan “vital”"|"♔ — „gut“")"}}},
    {"unknown commands dropped from the text",
     "1. e4 {[%emt 0:00:05] [%ffl Gf4f5] plain} e5 1-0",
     {{"Comment", R"(""|"plain"|"")"}}},
};

TEST(AnnotationDeclarations, FollowTheTable) {
    for (const Case& c : kCases) {
        const Conversion run = convert(c.movetext);
        // A failed ASSERT leaves the test function, so later rows are not tried; the EXPECT below
        // lets the row's other declarations be checked.
        ASSERT_EQ(run.exitCode, 0) << c.shows << run.output;
        for (const auto& [name, value] : c.expected)
            EXPECT_EQ(declared(run.include, name), value) << c.shows << ": S_" << name;
    }
}

// However the comments run, the 32 splines are those of the bare moves, and
// without -e nothing of them is written.
TEST(AnnotationDeclarations, SplinesDoNotChange) {
    const std::string bare = convert("1. e4 e5 2. Nf3 Nc6 1-0", {}).include;
    // The main line has the same four plies as the bare game. The variation, the unreadable clock
    // and the unknown command are there to show that none of them disturbs the moves.
    const std::string annotated =
        "{[%cal Ge2e4]} 1. e4! {[%clk 0:03:00] [%eval 0.2] text} e5 $2 {[%clk 1:xx]} (1... c5 {x} 2. Nf3) "
        "2. Nf3 {a\nb} Nc6 {[%csl Rd4] [%unknown]} 1-0";
    EXPECT_EQ(convert(annotated, {}).include, bare);
    const Conversion extended = convert(annotated);
    // With -e the file goes on after the splines, so only the part before global_settings can
    // equal the bare file.
    EXPECT_EQ(splinesOf(extended.include), bare);
    EXPECT_EQ(declared(extended.include, "Plies"), "4");
}

TEST(AnnotationDeclarations, MalformedCommandsWarnOncePerGame) {
    // Three commands are malformed, on two plies, and a readable clock follows them.
    const Conversion run = convert("1. e4 {[%clk 0:15.17]} e5 {[%eval x] [%cal Ge2]} 2. Nf3 {[%clk 0:02:00]} 1-0");
    EXPECT_EQ(run.exitCode, 0);
    // The comparison is for equality, so a second warning would fail it; the first malformed
    // command is the one named.
    EXPECT_EQ(run.output, "\nThe command [%clk 0:15.17] after move 1. e4 cannot be read and is dropped");
    // A dropped clock leaves -1, and the later 0:02:00 is still read as 120.
    EXPECT_EQ(declared(run.include, "Clock"), "-1|-1|-1|120");
    EXPECT_EQ(declared(run.include, "Arrows"), "0");
    // Without -e the comments are not read, so nothing is said.
    EXPECT_EQ(convert("1. e4 {[%clk 0:15.17]} e5 1-0", {}).output, "");
}

TEST(AnnotationDeclarations, TheLimitKeepsTheCommentsOfThePliesApplied) {
    const Conversion run = convert("1. e4 {one} e5 {two} 2. Nf3 {three} 1-0", {"-e", "-m2"});
    // With -m2 the arrays end at ply 2, so the comment on 2. Nf3 has no element.
    EXPECT_EQ(declared(run.include, "Comment"), R"(""|"one"|"two")");
}

// A comment of 10 MB: read in one pass, its clock found at its end, its text
// cut to what a POV-Ray string holds.
TEST(AnnotationDeclarations, AHugeCommentIsReadWhole) {
    std::string words;
    words.reserve(10'000'000);
    while (words.size() < 10'000'000) words += "blah ";
    // The clock stands behind all the text, so finding it shows that reading went on past the
    // point where the text is cut.
    const Conversion run = convert("1. e4 {" + words + "[%clk 0:00:42]} e5 1-0");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(declared(run.include, "Clock"), "-1|42|-1");
    const std::string comment = declared(run.include, "Comment");
    EXPECT_EQ(comment.substr(0, 13), R"(""|"blah blah)");
    // Quotes and separators of the three elements take 8 characters, which leaves at most 261 for
    // the text as written.
    EXPECT_LT(comment.size(), 270u);
}

}  // namespace
}  // namespace kelvast
