/*
 * Checks readFen against two tables: FENs it must accept, with the position and warnings expected,
 * and FENs it must refuse, with the error expected. castlingText and joined flatten the results to
 * strings, so that a row can state them as literals and a mismatch prints readably. Messages are
 * compared in full, so rewording an error or warning in readFen means changing the rows here as
 * well.
 */
#include "chess/fen.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvast {
namespace {

// The castling rooks as Shredder-FEN letters (White's kingside and
// queenside, then Black's), "-" for none.
std::string castlingText(const StartPosition& p) {
    // The loops fix the letter order, so the usual rooks in the corners give "HAha": file 7 from
    // 'A' is H, file 0 is A. A negative file is a right the side does not have.
    std::string text;
    for (Side side : {White, Black})
        for (CastlingSide wing : {Kingside, Queenside})
            if (const int file = p.castling[side][wing]; file >= 0)
                text += static_cast<char>((side == White ? 'A' : 'a') + file);
    return text.empty() ? "-" : text;
}

// An empty list gives "", which is what rows without warnings expect.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
    return text;
}

// Each row is read on its own and compared field by field. In the Chess960 row, K finds the h1
// rook and B names the inner one on b1, so the rook on a1 gets no right; for Black, g names the
// inner rook and q finds b8, as a8 is empty. Rows with only four fields also check that the move
// number defaults to 1.
TEST(Fen, Reads) {
    const struct {
        const char* fen;
        Side toMove;
        const char* castling;
        const char* enPassant;  // "" for none
        int moveNumber;
        // Joined by "; " in the order readCastling adds them: White's before Black's, and within a
        // side in the order of the letters in the field.
        const char* warnings;
    } cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", White, "HAha", "", 1, ""},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", White, "HAha", "", 1, ""},
        // Chess960 with X-FEN letters: K and q are the outermost rooks; an
        // inner rook is named by its file.
        {"1r2k1rr/8/8/8/8/8/8/RR2K2R w KBgq - 0 1", White, "HBgb", "", 1, ""},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 12", White, "-", "d6", 12, ""},
        {"4k3/8/8/8/4Pp2/8/8/4K3 b - e3", Black, "-", "e3", 1, ""},
        // En passant squares that no two-square advance can have made.
        {"4k3/8/8/4P3/8/8/8/4K3 w - d6 0 1", White, "-", "", 1, ""},
        {"4k3/8/3p4/3pP3/8/8/8/4K3 w - d6 0 1", White, "-", "", 1, ""},
        {"4k3/8/8/3pP3/8/8/8/4K3 b - d6 0 1", Black, "-", "", 1, ""},
        {"4k3/8/8/8/8/8/8/4K3 b - - 3", Black, "-", "", 1, ""},
        {"  4k3/8/8/8/8/8/8/4K3\tw  -  - 0 0 ", White, "-", "", 1, ""},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 99999999999", White, "-", "", 2147483647, ""},
        // Rights that name no rook of their side are dropped.
        {"rnbq1bnr/ppppkppp/8/4p3/4P3/8/PPPPKPPP/RNBQ1BNR w KQkq - 2 3", White, "-", "", 3,
         "castling right K of its FEN is dropped: the white king is not on its first rank; "
         "castling right Q of its FEN is dropped: the white king is not on its first rank; "
         "castling right k of its FEN is dropped: the black king is not on its first rank; "
         "castling right q of its FEN is dropped: the black king is not on its first rank"},
        {"4k3/8/8/8/8/8/8/R3K3 w KQ - 0 1", White, "A", "", 1,
         "castling right K of its FEN is dropped: no white rook stands on h1"},
        {"4k2r/8/8/8/8/8/8/R3K2R w AFk - 0 1", White, "Ah", "", 1,
         "castling right F of its FEN is dropped: no white rook stands on f1"},
        {"4k3/8/8/8/8/8/8/4KR1R w FH - 0 1", White, "H", "", 1,
         "castling right F of its FEN is dropped: the white rook further out on that side holds the right"},
        {"4k3/8/8/8/8/8/8/4K2r w K - 0 1", White, "-", "", 1,
         "castling right K of its FEN is dropped: no white rook stands on h1"},
    };
    for (const auto& c : cases) {
        const FenReading r = readFen(c.fen);
        // Has to be an ASSERT, since the lines below dereference the position. It leaves the test
        // at the first FEN that is refused, so later rows are not run; the EXPECT checks carry on.
        ASSERT_TRUE(r.position) << c.fen << ": " << r.error;
        EXPECT_EQ(r.position->toMove, c.toMove) << c.fen;
        EXPECT_EQ(castlingText(*r.position), c.castling) << c.fen;
        // A dropped square compares as "", so the rows with an impossible d6 fail if readFen keeps
        // it.
        EXPECT_EQ(r.position->enPassant ? squareName(*r.position->enPassant) : "", c.enPassant) << c.fen;
        EXPECT_EQ(r.position->moveNumber, c.moveNumber) << c.fen;
        EXPECT_EQ(joined(r.warnings), c.warnings) << c.fen;
    }
}

// readFen reports only the first fault it meets, so each row must pass the checks that run before
// the one it aims at. The castling rows therefore need one king a side, and the row with a pawn on
// a8 stays within the piece and pawn limits. "4K2" and "4K4" fill 7 and 9 squares and share one
// message. The 17 pieces are two ranks of eight queens and the king.
TEST(Fen, RefusesAndSaysWhy) {
    const struct {
        const char* fen;
        const char* error;
    } cases[] = {
        {"", "it has no fields, not 4 to 6"},
        {"4k3/8/8/8/8/8/8/4K3 w -", "it has three fields, not 4 to 6"},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1 x", "it has seven fields, not 4 to 6"},
        {"4k3/8/8/8/8/8/8/4K2 w - - 0 1", "rank 1 of the piece placement does not hold 8 squares"},
        {"4k3/8/8/8/8/8/8/4K4 w - - 0 1", "rank 1 of the piece placement does not hold 8 squares"},
        {"4k3/9/8/8/8/8/8/4K3 w - - 0 1", "the piece placement holds '9', which is no piece"},
        {"4k3/8/8/8/8/8/4K3 w - - 0 1", "the piece placement has 7 ranks, not 8"},
        {"4k3/8/8/8/8/8/8/8/4K3 w - - 0 1", "the piece placement has more than 8 ranks"},
        {"4k3/8/8/8/8/8/8/4K2X w - - 0 1", "the piece placement holds 'X', which is no piece"},
        {"4k3/8/8/8/8/8/8/4K3 W - - 0 1", "the side to move \"W\" is not w or b"},
        {"4k3/8/8/8/8/8/8/4K3 w KX - 0 1", "the castling field \"KX\" cannot be read"},
        {"r3k3/8/8/8/8/8/8/R2RK2R w KQD - 0 1", "the castling field \"KQD\" names more than two white rooks"},
        {"4k3/8/8/8/8/8/8/4K3 w - e9 0 1", "the en passant field \"e9\" is not - or a square"},
        {"4k3/8/8/8/8/8/8/4K3 w - - x 1", "the halfmove clock \"x\" is not a number"},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 -1", "the fullmove number \"-1\" is not a number"},
        {"8/8/8/8/8/8/8/8 w - - 0 1", "White has no king"},
        {"4k3/8/8/8/8/8/8/2K1K3 w - - 0 1", "White has two kings"},
        {"kk6/8/8/8/8/8/8/4K3 w - - 0 1", "Black has two kings"},
        {"4k3/8/8/8/QQQQQQQQ/QQQQQQQQ/8/K7 w - - 0 1", "White has 17 pieces, more than 16"},
        {"4k3/8/8/P7/8/8/PPPPPPPP/4K3 w - - 0 1", "White has 9 pawns, more than 8"},
        {"P3k3/8/8/8/8/8/8/4K3 w - - 0 1", "a white pawn stands on a8"},
        {"4k3/8/8/8/8/8/8/p3K3 b - - 0 1", "a black pawn stands on a1"},
    };
    for (const auto& c : cases) {
        const FenReading r = readFen(c.fen);
        // Nothing here reads the position, so EXPECT is enough and every row runs even after a
        // failure.
        EXPECT_FALSE(r.position) << c.fen;
        EXPECT_EQ(r.error, c.error) << c.fen;
        // A refused FEN must carry its error alone, without warnings about rights in a position
        // nobody gets.
        EXPECT_TRUE(r.warnings.empty()) << c.fen;
    }
}

}  // namespace
}  // namespace kelvast
