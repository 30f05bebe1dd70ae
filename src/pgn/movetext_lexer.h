// Splits a game's movetext into main-line tokens. Skipped: brace comments
// (across lines, also inside a token as in e4{!}), ';' comments, lines
// beginning with '%', NAGs ($n) and variations in parentheses, nested to any
// depth. Tokens are separated by white space and '.', so "12." and "12..."
// both give "12"; the dots of an en passant mark stay in the token ("e.p.",
// "exd6e.p."). A byte-order mark at the start of a line or a token is skipped.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "input/input_buffer.h"

namespace kelvast {

class MovetextLexer {
public:
    enum class Kind {
        Token,     // text() holds the token
        NextGame,  // a line beginning with '[' (after any white space) outside a comment
        End,       // the input has ended
    };

    // Tokens longer than this are kept cut, with truncated() set; no move is
    // anywhere near as long.
    static constexpr std::size_t kMaxToken = 64;

    MovetextLexer(InputBuffer& in, bool atLineStart) : in_(in), atLineStart_(atLineStart) {}

    Kind next();
    const std::string& text() const { return text_; }
    bool truncated() const { return truncated_; }
    // With `on`, keeps the text of the main line's brace comments and its
    // numeric annotation glyphs as they are skipped, for takeNotes(); off by
    // default, so that a conversion that shows none of them does not pay.
    void collectNotes(bool on) { collecting_ = on; }
    // The comments (each without its braces) and the glyphs ($n) skipped
    // since the last call, in the order met; clears them.
    std::vector<std::string> takeComments() { return std::exchange(comments_, {}); }
    std::vector<int> takeGlyphs() { return std::exchange(glyphs_, {}); }

    // Whether a byte-order mark was skipped in the main line before the
    // token or the end that next() has just returned.
    bool skippedByteOrderMark() const { return skippedByteOrderMark_; }

private:
    // Consumes up to and including c (or to the end); with `kept`, appends
    // what it consumed before c to it.
    void skipPast(unsigned char c, std::string* kept = nullptr);
    bool atByteOrderMark();
    bool atDotOfEnPassantMark();

    InputBuffer& in_;
    bool atLineStart_;
    std::uint64_t depth_ = 0;  // open variations
    std::string text_;
    bool truncated_ = false;
    bool skippedByteOrderMark_ = false;
    bool collecting_ = false;
    std::vector<std::string> comments_;
    std::vector<int> glyphs_;
};

}  // namespace kelvast
