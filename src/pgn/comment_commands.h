// The bracketed commands that servers and study editors write into comments,
// and the text around them:
//   [%clk 1:02:03.4]      the clock of the side that has just moved
//   [%eval 0.17,22]       an engine's evaluation in pawns from White's side,
//   [%eval #-3]           or the moves to mate (negative: Black mates)
//   [%cal Ge2e4,Rd7d5]    arrows, [%csl Gd4,Ye5] circled squares, in green,
//                         red, yellow or blue
// Other commands ("[%emt ...]", "[%ffl ...]") are dropped from the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pgn/terms.h"

namespace kelvast {

struct Evaluation {
    double pawns = 0;  // from White's side; 0 when `mate` is given
    int mate = 0;      // moves to mate, negative when Black mates; 0 for none
};

// An arrow from `from` to `to`, or a circle on `from` when the two are equal.
struct Shape {
    char colour = 'G';  // 'G', 'R', 'Y' or 'B'
    Square from;
    Square to;
};

struct CommentReading {
    std::string text;                      // the comment without its commands, white space collapsed
    std::optional<double> clock;           // seconds; the last [%clk] when there are several
    std::optional<Evaluation> evaluation;  // the last [%eval]
    std::vector<Shape> shapes;             // in the order written
    std::string malformed;                 // the first command that could not be read, cut short; "" for none
};

// The text kept of a comment, in bytes; more than a scene's string holds.
constexpr std::size_t kMaxCommentText = 1024;

// Reads one comment (the text between its braces) and adds what it holds to
// `reading`: its text after a space to any text already there (cut, between
// UTF-8 characters, to kMaxCommentText), and its commands. A command that
// cannot be read, or is not closed, is dropped and named in `malformed`.
// Takes time in proportion to the comment's length.
void readComment(std::string_view comment, CommentReading& reading);

}  // namespace kelvast
