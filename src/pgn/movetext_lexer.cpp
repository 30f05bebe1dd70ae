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

void MovetextLexer::skipPast(unsigned char c) {
    while (in_.refill()) {
        const void* hit = std::memchr(in_.data(), c, in_.available());
        if (hit) {
            in_.consume(static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - in_.data()) + 1);
            return;
        }
        in_.consume(in_.available());
    }
}

MovetextLexer::Kind MovetextLexer::next() {
    for (;;) {
        const int c = in_.peek();
        if (c < 0) return Kind::End;
        if (atLineStart_) {
            atLineStart_ = false;
            if (c == '[') return Kind::NextGame;
            if (c == '%') {
                skipPast('\n');
                atLineStart_ = true;
                continue;
            }
            if (isBlank(c)) {  // a tag line may be indented
                do in_.bump();
                while (isBlank(in_.peek()));
                if (in_.peek() == '[') return Kind::NextGame;
                continue;
            }
        }
        if (c == '\n' || c == ';') {
            if (c == '\n') in_.bump(); else skipPast('\n');
            atLineStart_ = true;
        } else if (c == '{') {
            in_.bump();
            skipPast('}');
        } else if (c == '(') {
            in_.bump();
            ++depth_;
        } else if (c == ')' && depth_ > 0) {
            in_.bump();
            --depth_;
        } else if (isDelimiter(c)) {
            in_.bump();
        } else if (c == '$') {
            in_.bump();
            for (int d = in_.peek(); d >= '0' && d <= '9'; d = in_.peek()) in_.bump();
        } else {
            text_.clear();
            truncated_ = false;
            int d = c;
            do {  // a stray ')' is a token of its own
                if (text_.size() < kMaxToken)
                    text_ += static_cast<char>(d);
                else
                    truncated_ = true;
                in_.bump();
                d = in_.peek();
            } while (c != ')' && !endsToken(d));
            if (depth_ == 0) return Kind::Token;
        }
    }
}

}  // namespace kelvast
