/*
 * Runs the parsers of the game list, the output pattern and the prefix over tables of cases, and
 * compares both the status and the exact message. An accepted list is then followed further: its
 * ranges, its membership test, and the path from beyond() to missingGamesMessage(). An accepted
 * pattern is followed to the paths it makes. A refused text is checked by status and message
 * alone, so these tests fix nothing about what the object holds afterwards.
 */
#include "cli/game_selection.h"

#include <gtest/gtest.h>

#include "cli/command_line.h"

namespace kelvast {
namespace {

// One row for parse(): the loop reads `ranges` only when `status` is 0 and `message` only
// otherwise, so accepted rows leave the message out and refused rows give empty ranges.
struct ListCase {
    const char* text;
    int status;
    std::vector<GameRange> ranges;  // when accepted
    const char* message = "";       // when refused
};

TEST(GameSelection, ReadsListsAndRefusesWhatIsNone) {
    // In "300-,5,1-3,4,2" the items 1-3, 2, 4 and 5 overlap or touch, so they end as 1-5, before
    // the open range. 18446744073709551614 is one below kToTheEnd, the largest number that cannot
    // be taken for an open end. "-5" is refused as text that is no number, not as a game below 1,
    // while "5,0-3" shows that a good first item does not save the list.
    const ListCase cases[] = {
        {"all", 0, {{1, kToTheEnd}}},
        {"7", 0, {{7, 7}}},
        {"1-100,205,300-", 0, {{1, 100}, {205, 205}, {300, kToTheEnd}}},
        // Sorted, and overlapping or touching ranges joined.
        {"300-,5,1-3,4,2", 0, {{1, 5}, {300, kToTheEnd}}},
        {"10-20,15-30,40-41,41", 0, {{10, 30}, {40, 41}}},
        {"3-3", 0, {{3, 3}}},
        {"18446744073709551614", 0, {{18446744073709551614u, 18446744073709551614u}}},
        {"", kStatusInvalidFlag, {}, "Invalid game list: it is empty"},
        {"1,,2", kStatusInvalidFlag, {}, "Invalid game list 1,,2: an empty item is not a game number or range"},
        {"1,", kStatusInvalidFlag, {}, "Invalid game list 1,: an empty item is not a game number or range"},
        {"-5", kStatusInvalidFlag, {}, "Invalid game list -5: -5 is not a game number or range"},
        {"1-2-3", kStatusInvalidFlag, {}, "Invalid game list 1-2-3: 1-2-3 is not a game number or range"},
        {" 1", kStatusInvalidFlag, {}, "Invalid game list  1:  1 is not a game number or range"},
        {"+1", kStatusInvalidFlag, {}, "Invalid game list +1: +1 is not a game number or range"},
        {"1x", kStatusInvalidFlag, {}, "Invalid game list 1x: 1x is not a game number or range"},
        {"All", kStatusInvalidFlag, {}, "Invalid game list All: All is not a game number or range"},
        {"99999999999999999999",
         kStatusInvalidFlag,
         {},
         "Invalid game list 99999999999999999999: 99999999999999999999 is not a game number or range"},
        {"9-3", kStatusInvalidFlag, {}, "Invalid game list 9-3: the range 9-3 runs backwards"},
        {"0", kStatusInvalidGame, {}, "Invalid game list 0: games are counted from 1"},
        {"5,0-3", kStatusInvalidGame, {}, "Invalid game list 5,0-3: games are counted from 1"},
    };
    for (const ListCase& c : cases) {
        GameSelection selection;
        std::string message;
        EXPECT_EQ(GameSelection::parse(c.text, selection, message), c.status) << c.text;
        if (c.status == 0)
            EXPECT_EQ(selection.ranges(), c.ranges) << c.text;
        else
            EXPECT_EQ(message, c.message) << c.text;
    }
}

TEST(GameSelection, ContainsTheListedGamesOnly) {
    GameSelection selection;
    std::string message;
    // The string below has one character for each game from 1 to 22, so game g stands at index g -
    // 1; both ends of 2-4 and the first game of 20- must be in.
    ASSERT_EQ(GameSelection::parse("2-4,9,20-", selection, message), 0);
    std::string members;
    for (std::uint64_t g = 1; g <= 22; ++g) members += selection.contains(g) ? '+' : '.';
    EXPECT_EQ(members, ".+++....+..........+++");
    // An open range has to reach right up to the marker, not stop at some practical limit.
    EXPECT_TRUE(selection.contains(kToTheEnd - 1));
    EXPECT_EQ(selection.last(), kToTheEnd);
    // The same object is parsed into again: ranges left from the first list would keep last() at
    // kToTheEnd. The items are given backwards, so last() is 5 only if they were sorted.
    ASSERT_EQ(GameSelection::parse("5,3", selection, message), 0);
    EXPECT_EQ(selection.last(), 5u);
}

TEST(GameSelection, ReportsTheGamesPastTheEndOnce) {
    struct Case {
        const char* list;
        std::uint64_t count;
        const char* message;
    };
    // A closed range is cut to its part past the end: 3-7 with 5 games leaves 6-7. An open range
    // counts as missing only when its first game is past the end, so "2-" with 3 games gives
    // nothing and "300-" with 200 is reported. One missing game takes the singular wording, and
    // only the count has its digits grouped.
    const Case cases[] = {
        {"1-10000", 10000, ""},
        {"all", 3, ""},
        {"2-", 3, ""},  // an open range asks for what there is
        {"1-10200", 10000, "Games #10001-#10200 do not exist in this file; it holds 10 000"},
        {"5", 4, "Game #5 does not exist in this file; it holds 4"},
        {"1-4,6,8-9", 5, "Games #6, #8-#9 do not exist in this file; it holds 5"},
        {"3-7", 5, "Games #6-#7 do not exist in this file; it holds 5"},
        {"300-", 200, "Games #300 and after do not exist in this file; it holds 200"},
        {"1", 0, "Game #1 does not exist in this file; it holds 0"},
    };
    for (const Case& c : cases) {
        GameSelection selection;
        std::string message;
        ASSERT_EQ(GameSelection::parse(c.list, selection, message), 0);
        // Both calls need the same count: the first cuts the ranges by it, the second prints it.
        EXPECT_EQ(missingGamesMessage(selection.beyond(c.count), c.count), c.message) << c.list;
    }
}

TEST(GameSelection, GroupsDigitsInThrees) {
    // 999 and 1000 lie on either side of the first separator; 1234567 needs two, with a leading
    // group of one digit.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1 000"}, {9998, "9 998"}, {10000, "10 000"}, {1234567, "1 234 567"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(groupedNumber(value), text);
}

TEST(OutputPattern, NamesEachGamesFile) {
    struct Case {
        const char* pattern;
        std::uint64_t game;
        const char* path;
    };
    // Each number in a pattern keeps its own width, so game 4 gives both "4" and "004" in the last
    // row.
    const Case cases[] = {
        {"{n}.inc", 12, "12.inc"},
        {"out/game-{n:5}.inc", 12, "out/game-00012.inc"},
        {"{n:2}", 123, "123"},  // a width pads, it never cuts
        {"{n:1}", 7, "7"},
        {"{n:20}", 1, "00000000000000000001"},
        {"g{n}/{n:3}.inc", 4, "g4/004.inc"},
    };
    for (const Case& c : cases) {
        OutputPattern pattern;
        std::string message;
        ASSERT_EQ(OutputPattern::parse(c.pattern, pattern, message), 0) << c.pattern << ": " << message;
        EXPECT_EQ(pattern.path(c.game), c.path) << c.pattern;
        EXPECT_EQ(pattern.text(), c.pattern);
    }
    // The default: beside the input, whatever its name holds.
    const OutputPattern beside = OutputPattern::beside("dir/{n}games.pgn");
    // The "{n}" in the input path must stay literal; read as a pattern, it would give
    // "dir/12games.pgn.12.inc".
    EXPECT_EQ(beside.path(12), "dir/{n}games.pgn.12.inc");
}

TEST(OutputPattern, RefusesAPatternWithoutTheNumber) {
    // A bad brace is refused even after a good "{n}". Once "{n:" has been read, the complaint is
    // about the width instead, whether it is missing, out of range or followed by other text.
    // Twenty digits are enough for the largest 64-bit game number.
    const std::pair<const char*, const char*> cases[] = {
        {"out.inc", "it holds no {n} for the game number"},     {"", "it holds no {n} for the game number"},
        {"{N}.inc", "a { begins neither {n} nor {n:W}"},        {"{n.inc", "a { begins neither {n} nor {n:W}"},
        {"{n}{x}.inc", "a { begins neither {n} nor {n:W}"},     {"{ n}.inc", "a { begins neither {n} nor {n:W}"},
        {"{n:}.inc", "the width of {n:W} runs from 1 to 20"},   {"{n:0}.inc", "the width of {n:W} runs from 1 to 20"},
        {"{n:21}.inc", "the width of {n:W} runs from 1 to 20"}, {"{n:-3}.inc", "the width of {n:W} runs from 1 to 20"},
        {"{n:3x}.inc", "the width of {n:W} runs from 1 to 20"},
    };
    for (const auto& [text, why] : cases) {
        OutputPattern pattern;
        std::string message;
        EXPECT_EQ(OutputPattern::parse(text, pattern, message), kStatusInvalidFlag) << text;
        EXPECT_EQ(message, std::string("Invalid output pattern ") + text + ": " + why);
    }
}

TEST(Prefix, MustMakeAnIdentifierNoKeywordCanBe) {
    // The upper-case letter may stand anywhere, even last as in "white_B".
    for (const char* good : {"S_", "G2_", "A", "Game_12_", "xY", "white_B"}) {
        std::string message;
        EXPECT_EQ(checkPrefix(good, message), 0) << good << ": " << message;
    }
    // The rules are reported in order: "_G" holds an upper-case letter but fails on its first
    // character, and "g2_" gets as far as the last rule. Letters outside ASCII do not count as
    // letters, neither first nor later.
    const std::pair<const char*, const char*> bad[] = {
        {"", "it must begin with a letter"},
        {"_G", "it must begin with a letter"},
        {"2G", "it must begin with a letter"},
        {"Ä_", "it must begin with a letter"},
        {"G-", "only letters, digits and _ may follow its first letter"},
        {"G 2", "only letters, digits and _ may follow its first letter"},
        {"Gé", "only letters, digits and _ may follow its first letter"},
        {"g2_", "it must hold an upper-case letter, so that no name is a POV-Ray keyword"},
        {"box", "it must hold an upper-case letter, so that no name is a POV-Ray keyword"},
    };
    for (const auto& [prefix, why] : bad) {
        std::string message;
        EXPECT_EQ(checkPrefix(prefix, message), kStatusInvalidFlag) << prefix;
        EXPECT_EQ(message, std::string("Invalid prefix ") + prefix + ": " + why);
    }
}

}  // namespace
}  // namespace kelvast
