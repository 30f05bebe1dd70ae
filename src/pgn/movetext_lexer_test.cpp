#include "pgn/movetext_lexer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "lending_source.h"

namespace kelvast {
namespace {

// The tokens of the input, one a line: "[" for the next game, "^" before a
// token when a byte-order mark was skipped ahead of it.
std::string tokens(InputBuffer& in) {
    MovetextLexer lexer(in, true);
    std::string out;
    for (MovetextLexer::Kind kind; (kind = lexer.next()) != MovetextLexer::Kind::End;) {
        if (lexer.skippedByteOrderMark()) out += '^';
        if (kind == MovetextLexer::Kind::NextGame) {
            out += "[\n";
            break;
        }
        out += lexer.text() + '\n';
    }
    return out;
}

// ... of `text` read from a file through chunks of `capacity` bytes.
std::string tokens(const std::string& text, std::size_t capacity) {
    std::FILE* file = std::tmpfile();
    if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0)
        throw std::runtime_error("cannot write a temporary file");
    ::lseek(fileno(file), 0, SEEK_SET);
    InputBuffer in(fileno(file), capacity);
    const std::string out = tokens(in);
    std::fclose(file);
    return out;
}

// En passant marks keep their dots; byte-order marks at the start of a line
// or a token are skipped, also before the next game's tags; one inside a
// variation is no news.
TEST(MovetextLexer, EnPassantMarksAndByteOrderMarksForEveryChunkSize) {
    const std::string text =
        "1. e4 a6 2. e5 d5 3. exd6 e.p. Nf6\n"
        "\xEF\xBB\xBF"
        "4. dxc7e.p.\xEF\xBB\xBFQxc7 (4... \xEF\xBB\xBFQe7) Qe.\n"
        "\xEF\xBB\xBF[Event \"next\"]\n";
    const std::string expected = "1\ne4\na6\n2\ne5\nd5\n3\nexd6\ne.p.\nNf6\n^4\ndxc7e.p.\n^Qxc7\nQe\n^[\n";
    for (std::size_t capacity = 1; capacity <= 80; ++capacity)
        EXPECT_EQ(tokens(text, capacity), expected) << "capacity " << capacity;
    // Bytes lent by the source in blocks: a mark or "ep" across two blocks is
    // seen whole.
    for (std::size_t block = 1; block <= 80; ++block) {
        testing::LendingSource source(text, block);
        InputBuffer in(source);
        EXPECT_EQ(tokens(in), expected) << "blocks of " << block;
    }
}

}  // namespace
}  // namespace kelvast
