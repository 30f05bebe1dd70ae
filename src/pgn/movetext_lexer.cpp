/*
 * Turns movetext into main-line tokens by looking at the next byte and deciding from it what to
 * skip or collect. next() keeps two pieces of state between calls: whether that byte begins a
 * line, which gives '[' and '%' their meaning, and how many variations are open, which holds back
 * tokens and notes until the count returns to 0. skipPast() crosses refills, so a comment may be
 * longer than the buffer.
 */
#include "pgn/movetext_lexer.h"

#include <cstring>

namespace kelvast {

namespace {

bool isDelimiter(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '.'; }
bool isBlank(int c) { return c != '.' && isDelimiter(c); }

// Characters that end a token.
bool endsToken(int c) {
    return c < 0 || c == '\n' || isDelimiter(c) || c == '{' || c == '(' || c == ')' || c == ';' || c == '$';
}

}  // namespace

void MovetextLexer::skipPast(unsigned char c, std::string* kept) {
    while (in_.refill()) {
        const void* hit = std::memchr(in_.data(), c, in_.available());
        const std::size_t before =
            hit ? static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - in_.data()) : in_.available();
        if (kept) kept->append(reinterpret_cast<const char*>(in_.data()), before);
        if (hit) {
            in_.consume(before + 1);
            return;
        }
        in_.consume(before);
    }
}

bool MovetextLexer::atByteOrderMark() {
    // fill(3) comes before the compare because the mark may be split between two chunks.
    return in_.peek() == 0xEF && in_.fill(3) && std::memcmp(in_.data(), "\xEF\xBB\xBF", 3) == 0;
}

// Whether the '.' ahead belongs to an en passant mark: it follows the 'e' of
// "e.p" and a 'p' follows it, or it ends "e.p" (and with it the token).
bool MovetextLexer::atDotOfEnPassantMark() {
    if (in_.peek() != '.') return false;
    // In "exd6e.p." the first dot passes by the lookahead for 'p', the second by the "e.p" already
    // collected.
    if (text_.ends_with("e.p")) return true;
    return text_.ends_with('e') && in_.fill(2) && in_.data()[1] == 'p';
}

MovetextLexer::Kind MovetextLexer::next() {
    skippedByteOrderMark_ = false;
    for (;;) {
        const int c = in_.peek();
        if (c < 0) return Kind::End;
        if (c == 0xEF && atByteOrderMark()) {  // files joined together, each with its own mark
            in_.consume(3);
            skippedByteOrderMark_ |= depth_ == 0;
            continue;
        }
        if (atLineStart_) {
            atLineStart_ = false;
            if (c == '[') return Kind::NextGame;
            if (c == '%') {
                skipPast('\n');
                atLineStart_ = true;
                continue;
            }
            // The line start is already cleared here, so an indented '%' begins a token and not a
            // skipped line.
            if (isBlank(c)) {  // a tag line may be indented
                do in_.bump();
                while (isBlank(in_.peek()));
                if (in_.peek() == '[') return Kind::NextGame;
                continue;
            }
        }
        if (c == '\n' || c == ';') {
            if (c == '\n')
                in_.bump();
            else
                skipPast('\n');
            atLineStart_ = true;
        } else if (c == '{') {
            in_.bump();
            if (sink_ && depth_ == 0) {
                comment_.clear();
                skipPast('}', &comment_);
                sink_->comment(comment_);
            } else {
                skipPast('}');
            }
        } else if (c == '(') {
            in_.bump();
            ++depth_;
        } else if (c == ')' && depth_ > 0) {
            // With no variation open, ')' falls through to the token branch.
            in_.bump();
            --depth_;
        } else if (isDelimiter(c)) {
            in_.bump();
        } else if (c == '$') {
            in_.bump();
            int nag = 0;
            for (int d = in_.peek(); d >= '0' && d <= '9'; d = in_.peek()) {
                // Stops growing once above 1000, so a long run of digits cannot overflow: $12345
                // gives 1234.
                nag = nag > 1000 ? nag : nag * 10 + (d - '0');
                in_.bump();
            }
            if (sink_ && depth_ == 0) sink_->glyph(nag);
        } else {
            text_.clear();
            truncated_ = false;
            tokenOffset_ = in_.offset();
            int d = c;
            // The first character is taken untested, so each pass consumes input. Tokens inside
            // variations are collected too, then dropped by the depth test below.
            do {  // a stray ')' is a token of its own
                if (text_.size() < kMaxToken)
                    text_ += static_cast<char>(d);
                else
                    truncated_ = true;
                in_.bump();
                d = in_.peek();
            } while (c != ')' && !text_.ends_with("e.p.") && (!endsToken(d) || atDotOfEnPassantMark()));
            if (depth_ == 0) return Kind::Token;
        }
    }
}

}  // namespace kelvast
