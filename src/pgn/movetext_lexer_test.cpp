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

namespace kelvast {
namespace {

// The tokens with the comments and glyphs handed to the sink, one a line in
// the order met: "{text}" and "$n".
std::string notes(const std::string& text, std::size_t capacity) {
    struct Sink : MovetextLexer::NoteSink {
        std::string out;
        void comment(std::string_view c) override { out += "{" + std::string(c) + "}\n"; }
        void glyph(int nag) override { out += "$" + std::to_string(nag) + "\n"; }
    } sink;
    std::FILE* file = std::tmpfile();
    if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0)
        throw std::runtime_error("cannot write a temporary file");
    ::lseek(fileno(file), 0, SEEK_SET);
    InputBuffer in(fileno(file), capacity);
    MovetextLexer lexer(in, true);
    lexer.collectNotes(&sink);
    while (lexer.next() == MovetextLexer::Kind::Token) sink.out += lexer.text() + '\n';
    std::fclose(file);
    return sink.out;
}

// Comments and glyphs of the main line are handed over whole whatever the chunks;
// those of variations, ';' comments and tag-like lines inside a comment are
// not.
TEST(MovetextLexer, KeepsTheNotesOfTheMainLineForEveryChunkSize) {
    const std::string text =
        "{start} 1. e4 $1 {a\n[not a tag] b} (1. d4 {no} $2 (1. c4 {no})) {after} e5 ; not kept\n"
        "2. Nf3 {} $14 {end}\n[Event \"next\"]\n";
    const std::string expected = "{start}\n1\ne4\n$1\n{a\n[not a tag] b}\n{after}\ne5\n2\nNf3\n{}\n$14\n{end}\n";
    for (std::size_t capacity = 1; capacity <= 100; ++capacity)
        EXPECT_EQ(notes(text, capacity), expected) << "capacity " << capacity;
}

}  // namespace
}  // namespace kelvast
