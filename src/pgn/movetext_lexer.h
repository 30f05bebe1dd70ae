// Splits a game's movetext into main-line tokens. Skipped: brace comments
// (across lines, also inside a token as in e4{!}), ';' comments, lines
// beginning with '%', NAGs ($n) and variations in parentheses, nested to any
// depth. Tokens are separated by white space and '.', so "12." and "12..."
// both give "12"; the dots of an en passant mark stay in the token ("e.p.",
// "exd6e.p."). A byte-order mark at the start of a line or a token is skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
    // The input offset of the token's first byte.
    std::uint64_t tokenOffset() const { return tokenOffset_; }
    // Receives the main line's brace comments (the text between the braces)
    // and numeric annotation glyphs ($n, n cut at 1000) as next() skips them.
    class NoteSink {
    public:
        virtual void comment(std::string_view text) = 0;
        virtual void glyph(int nag) = 0;

    protected:
        ~NoteSink() = default;
    };
    // Hands the notes to `sink` from now on; none (the default) skips them
    // unread, so that a conversion that shows none of them does not pay.
    void collectNotes(NoteSink* sink) { sink_ = sink; }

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
    std::uint64_t tokenOffset_ = 0;
    bool skippedByteOrderMark_ = false;
    NoteSink* sink_ = nullptr;
    std::string comment_;  // the comment being read, for the sink
};

}  // namespace kelvast
