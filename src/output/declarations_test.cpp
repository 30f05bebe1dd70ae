/*
 * Pins the exact text of the declarations. One table drives povString through escaping, control
 * characters, the choice of encoding and the length limit. The other tests build a GameState by
 * hand, pass it with a GameRecord through written(), which captures the output in memory, and
 * search that text for whole declarations.
 */
#include "output/declarations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace kelvast {
namespace {

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(PovString, IsAValidUtf8LiteralWhateverTheTagHolds) {
    // Some values are split after \x85 and \x9b because a hex escape would also swallow the b or c
    // that follows, both being hex digits.
    const struct {
        const char* what;
        std::string value;
        // The limit counts bytes of the finished string, after conversion but before escaping: x
        // and 127 two-byte characters make 1 + 254 = 255, while 255 escaped quotes take 510 bytes
        // of source and still fit.
        std::string literal;
    } cases[] = {
        {"plain text", "Anderssen, Adolf", "\"Anderssen, Adolf\""},
        {"quotes and backslashes escaped", "say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
        {"no way out of the string", "\";\n#declare X=1; //", "\"\\\";#declare X=1; //\""},
        {"a tab becomes a space, other controls go", "a\tb\x01\x1b[0mc\x7f", "\"a b[0mc\""},
        {"C1 controls go too",
         "a\xc2\x85"
         "b\xc2\x9b"
         "c",
         "\"abc\""},
        {"UTF-8 kept", "M\xc3\xbcller \xe2\x80\x93 \xf0\x9f\x98\x80",
         "\"M\xc3\xbcller \xe2\x80\x93 \xf0\x9f\x98\x80\""},
        {"Latin-1 converted", "M\xfcller, J\xf6rg", "\"M\xc3\xbcller, J\xc3\xb6rg\""},
        {"0x80-0x9f read as Windows-1252", "O\x92Neil \x96 \x80\x81",
         "\"O\xe2\x80\x99Neil \xe2\x80\x93 \xe2\x82\xac\""},
        {"one invalid byte makes the whole value Latin-1", "\xc3\xa9\xe9", "\"\xc3\x83\xc2\xa9\xc3\xa9\""},
        {"an overlong form is not UTF-8", "\xc0\xaf", "\"\xc3\x80\xc2\xaf\""},
        {"a surrogate is not UTF-8", "\xed\xa0\x80", "\"\xc3\xad\xc2\xa0\xe2\x82\xac\""},
        {"a sequence cut short is not UTF-8", "ab\xe2\x80", "\"ab\xc3\xa2\xe2\x82\xac\""},
        {"no more than 255 bytes", repeat("a", 300), "\"" + repeat("a", 255) + "\""},
        {"cut between characters", "x" + repeat("\xe9", 256), "\"x" + repeat("\xc3\xa9", 127) + "\""},
        {"an escape counts once", repeat("\"", 256), "\"" + repeat("\\\"", 255) + "\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(povString(c.value), c.literal) << c.what;
    }
}

std::string written(const GameState& game, const GameRecord& record) {
    char* text = nullptr;
    std::size_t size = 0;
    // The stream's buffer and size are final only once it is closed, so the copy comes after
    // fclose; the buffer is then the caller's to free.
    std::FILE* out = open_memstream(&text, &size);
    EXPECT_TRUE(writeDeclarations(out, game, record));
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

// A pass moves no piece: its squares are off the board, so a scene marks none.
TEST(WriteDeclarations, ANullMoveHasNoSquares) {
    GameState game;
    game.setupInitialPosition();
    game.nextPly();
    game.movePiece(game.cell({4, 1}), {4, 3});
    game.nextPly();
    GameRecord record;
    record.plies = {{"e4", {4, 1}, {4, 3}, false}, {"--", {}, {}, true}};
    const std::string d = written(game, record);
    EXPECT_NE(d.find("\n#declare S_Moves=array[3] {\n\t\"\",\n\t\"e4\",\n\t\"--\"\n}"), std::string::npos) << d;
    EXPECT_NE(d.find("\n#declare S_From=array[3] {\n\t<0, 0, 0>,\n\t<4, 0, 1>,\n\t<-1, 0, -1>\n}"), std::string::npos)
        << d;
    EXPECT_NE(d.find("\n#declare S_To=array[3] {\n\t<0, 0, 0>,\n\t<4, 0, 3>,\n\t<-1, 0, -1>\n}"), std::string::npos)
        << d;
}

// As a set-up position can place it: a queen in a pawn's slot from the start.
TEST(WriteDeclarations, APawnSlotHoldingAnotherPieceFromTheStartIsPromotedAtPlyZero) {
    GameState game;
    game.setupInitialPosition();
    // No ply has been started, so the change counts as ply 0. An unpromoted pawn also has
    // Promoted=0; the piece name tells the two apart.
    game.setKind(&game.head(8, Black), Queen);
    const std::string d = written(game, GameRecord{});
    EXPECT_NE(d.find("\n#declare S_QRP_Black_Promoted=0;\n#declare S_QRP_Black_PromotedTo=\"Queen\";"),
              std::string::npos)
        << d;
}

}  // namespace
}  // namespace kelvast
