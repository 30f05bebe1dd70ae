/*
 * Checks readComment by flattening what it gathered into one string and comparing that with a
 * table of expected strings. Each table row starts from a fresh reading and passes its comments
 * through in order, so rows stay independent while a row with several comments shows how the
 * results add up. A second test covers the length limit on kept text, which is easier to check by
 * size and bytes than by a long expected string.
 */
#include "pgn/comment_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvast {
namespace {

// A reading as one line: text, then clock, evaluation, shapes and the
// malformed command where there are any.
std::string dump(const CommentReading& r) {
    std::string out = "\"" + r.text + "\"";
    // std::to_string prints six decimals, so 1:02:03.4 becomes 3600 + 120 + 3.4 = "3723.400000",
    // and tiny binary rounding errors don't show.
    if (r.clock) out += " clk " + std::to_string(*r.clock);
    // A mate of 0 stands for none, so it falls through to the pawns; "#-3" prints " mate -3".
    if (r.evaluation)
        out += r.evaluation->mate ? " mate " + std::to_string(r.evaluation->mate)
                                  : " eval " + std::to_string(r.evaluation->pawns);
    for (const Shape& s : r.shapes) {
        // The std::string is needed: a bare " " plus a char would be pointer arithmetic, not
        // joining.
        out += std::string(" ") + s.colour + squareName(s.from);
        // A circle has equal squares and prints one, so "Ge4" and "Ge2e4" stay distinct.
        if (!(s.to == s.from)) out += squareName(s.to);
    }
    // Placed last because the quoted command may contain spaces itself.
    if (!r.malformed.empty()) out += " malformed " + r.malformed;
    return out;
}

struct Case {
    std::vector<std::string> comments;  // read one after the other into one reading
    // Must match dump's format exactly, quotes included; a part left out here asserts that the
    // reading lacks it.
    std::string expected;
    const char* shows;
};

// The long malformed row pins the cut: the first 40 bytes of the command, then "...".
const Case kCases[] = {
    {{""}, "\"\"", "an empty comment"},
    {{"  best by\ttest \r\n now "}, "\"best by test now\"", "white space collapsed and trimmed"},
    {{"[%clk 0:03:00]"}, "\"\" clk 180.000000", "a clock"},
    {{"[%clk 1:02:03.4]"}, "\"\" clk 3723.400000", "a clock with a tenth"},
    {{"[%clk 10:00:00.125]"}, "\"\" clk 36000.125000", "hours of two digits, three decimals"},
    {{"[%clk 0:00:05.]"}, "\"\" clk 5.000000", "a decimal point with no decimals"},
    {{"[%eval 0.17]"}, "\"\" eval 0.170000", "an evaluation"},
    {{"[%eval -1.5,22]"}, "\"\" eval -1.500000", "a negative one, with the search depth"},
    {{"[%eval +3]"}, "\"\" eval 3.000000", "a plus sign, no decimals"},
    {{"[%eval .5]"}, "\"\" eval 0.500000", "no whole part"},
    {{"[%eval #-3]"}, "\"\" mate -3", "Black mates in 3"},
    {{"[%eval #4,30]"}, "\"\" mate 4", "White mates in 4, with the depth"},
    {{"[%cal Ge2e4,Rd7d5]"}, "\"\" Ge2e4 Rd7d5", "two arrows"},
    {{"[%csl Gd4,Ye5,Ba1,Rh8]"}, "\"\" Gd4 Ye5 Ba1 Rh8", "circles in all four colours"},
    {{"[%cal Ge4]"}, "\"\" Ge4", "a circle written among the arrows is a circle"},
    {{"[%clk  0:01:00 ]"}, "\"\" clk 60.000000", "extra spaces inside the brackets"},
    {{"Good [%clk 0:02:59] move [%eval 0.3] here [%csl Gd4]"},
     "\"Good move here\" clk 179.000000 eval 0.300000 Gd4",
     "commands inside the text"},
    {{"a[%clk 0:00:01]b"}, "\"a b\" clk 1.000000", "a command between two words separates them"},
    {{"[%clk 0:01:00] [%clk 0:00:50]"}, "\"\" clk 50.000000", "of two clocks, the last"},
    {{"[%eval 1] [%eval #2]"}, "\"\" mate 2", "of two evaluations, the last"},
    {{"[%emt 0:00:03] [%ffl Gf4f5] [%fsl Yf9] [%evp 1,2] kept"}, "\"kept\"", "unknown commands dropped silently"},
    {{"[%clk 0:15.17] after"}, "\"after\" malformed [%clk 0:15.17]", "a clock without seconds"},
    {{"[%clk 0:61:00]"}, "\"\" malformed [%clk 0:61:00]", "sixty minutes or more"},
    {{"[%clk]"}, "\"\" malformed [%clk]", "a command without its argument"},
    {{"[%clk0:01:00]"}, "\"\"", "no space after the name: another command, dropped"},
    {{"[%eval abc] [%eval 0.2]"}, "\"\" eval 0.200000 malformed [%eval abc]", "a bad evaluation, then a good one"},
    {{"[%eval #]"}, "\"\" malformed [%eval #]", "a mate without its moves"},
    {{"[%cal Ge2e4,Xd7d5]"}, "\"\" malformed [%cal Ge2e4,Xd7d5]", "one bad shape spoils the list"},
    {{"[%csl Gi9]"}, "\"\" malformed [%csl Gi9]", "off the board"},
    {{"[%cal Ge2e4, Rd7d5]"}, "\"\" malformed [%cal Ge2e4, Rd7d5]", "a space after the comma"},
    {{"[%]"}, "\"\" malformed [%]", "no name"},
    {{"text [%clk 0:01:00"}, "\"text\" malformed [%clk 0:01:00", "a command not closed runs to the end"},
    {{"[%cal Ga1a2,Ga1a2,Ga1a2,Ga1a2,Ga1a2,Ga1a2,Xx]"},
     "\"\" malformed [%cal Ga1a2,Ga1a2,Ga1a2,Ga1a2,Ga1a2,Ga1a...",
     "a long malformed command is cut"},
    {{"a [ b ] [c] %d"}, "\"a [ b ] [c] %d\"", "brackets without % are text"},
    {{"Müller’s idea — „gut“ ♔"}, "\"Müller’s idea — „gut“ ♔\"", "non-ASCII text kept as it is"},
    {{"first", "", "second [%clk 0:00:02]", "third"},
     "\"first second third\" clk 2.000000",
     "several comments joined by a space, empty ones left out"},
    {{"[%csl Gd4]", "[%cal Ra1h8]"}, "\"\" Gd4 Ra1h8", "shapes of several comments in order"},
};

TEST(CommentCommands, ReadAsTheTableSays) {
    for (const Case& c : kCases) {
        CommentReading r;
        for (const std::string& comment : c.comments) readComment(comment, r);
        // EXPECT rather than ASSERT, so one failing row doesn't hide the rest.
        EXPECT_EQ(dump(r), c.expected) << c.shows;
    }
}

TEST(CommentCommands, LongTextIsCutBetweenCharacters) {
    // 10 KB of two-byte letters after "xy ", so that the limit falls inside
    // a letter; the clock at the end is still read.
    const std::string comment = "xy" + std::string(5000, ' ') + [] {
        std::string s;
        // "é" takes two bytes in UTF-8, too many for the (count, char) constructor used for the
        // spaces.
        for (int i = 0; i < 5000; ++i) s += "é";
        return s;
    }() + " [%clk 0:00:07]";
    CommentReading r;
    readComment(comment, r);
    EXPECT_EQ(r.clock, 7.0);
    // "xy " takes 3 bytes, leaving 1021; 510 letters fill 1020 of them, giving 1023. ASSERT stops
    // here on a mismatch, since back() below needs a non-empty text.
    ASSERT_EQ(r.text.size(), kMaxCommentText - 1);
    EXPECT_EQ(r.text.substr(0, 5), "xy \xC3\xA9");
    EXPECT_EQ(r.text.back(), '\xA9') << "the last letter is whole";
    // Text added after the limit is dropped; commands are still read.
    readComment("more [%eval 1]", r);
    // An upper bound, because one byte was still free for a separating space.
    EXPECT_LE(r.text.size(), kMaxCommentText);
    EXPECT_EQ(r.evaluation->pawns, 1.0);
}

}  // namespace
}  // namespace kelvast
