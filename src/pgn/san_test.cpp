#include "pgn/san.h"

#include <gtest/gtest.h>

namespace kelvast {
namespace {

// A parsed token in one short line: "end" for a result, "O-O" or "O-O-O" for
// castling, otherwise the kind letter (P for a pawn), the source file, the
// source rank and the capture mark ('.' where absent), the destination, the
// promotion ("=N") and '#' for a mate; "long " or "coordinate " before a
// move in those forms, '?' for the kind of the piece on the source square and
// " e.p." after an en passant mark. "none" when the token is rejected.
std::string describe(std::string_view token) {
    static constexpr char kLetters[] = ".PNBRQK";
    const std::optional<SanMove> m = parseSan(token);
    if (!m) return "none";
    std::string text;
    if (m->notation == SanMove::Notation::LongAlgebraic) text = "long ";
    if (m->notation == SanMove::Notation::Coordinate) text = "coordinate ";
    switch (m->type) {
        case SanMove::Type::GameEnd: return "end";
        case SanMove::Type::Null: return "null";
        case SanMove::Type::CastleKingside: text = "O-O"; break;
        case SanMove::Type::CastleQueenside: text = "O-O-O"; break;
        case SanMove::Type::Move:
            text += m->kindFromSource ? '?' : kLetters[m->kind];
            text += m->fromFile >= 0 ? static_cast<char>('a' + m->fromFile) : '.';
            text += m->fromRank >= 0 ? static_cast<char>('1' + m->fromRank) : '.';
            text += m->capture ? 'x' : '.';
            text += squareName(m->to);
            if (m->promotion) text += std::string("=") + kLetters[*m->promotion];
            break;
    }
    if (m->mates) text += '#';
    if (m->enPassantMark) text += " e.p.";
    return text;
}

struct SanCase {
    const char* token;
    const char* parsed;
};

TEST(ParseSan, ReadsEveryForm) {
    // clang-format off
    const SanCase cases[] = {
        {"e4", "P...e4"},
        {"exd5", "Pe.xd5"},
        {"ed5", "Pe..d5"},  // a pawn capture without the mark
        {"Nf3", "N...f3"},
        {"Nf3+", "N...f3"},
        {"Nbd2", "Nb..d2"},
        {"R1a3", "R.1.a3"},
        {"Ngxe5", "Ng.xe5"},
        {"R1xa3", "R.1xa3"},
        {"Kd2", "K...d2"},
        {"Qh4e1", "Qh4.e1"},
        {"Qh4xe1", "Qh4xe1"},
        {"e8=Q", "P...e8=Q"},
        {"e8Q", "P...e8=Q"},
        {"exd8=N+", "Pe.xd8=N"},
        {"a1=R", "P...a1=R"},
        {"b8B", "P...b8=B"},  // a pawn promoting to a bishop,
        {"Bb8", "B...b8"},    // not a bishop move
        {"Qxf7#", "Q..xf7#"},
        {"e8=Q#", "P...e8=Q#"},
        {"e4!?", "P...e4"},
        {"Nf3?!", "N...f3"},
        {"Rd8#!!", "R...d8#"},
        {"O-O", "O-O"},
        {"O-O+", "O-O"},
        {"O-O-O", "O-O-O"},
        {"O-O-O#", "O-O-O#"},
        {"o-o", "O-O"},
        {"o-o-o", "O-O-O"},
        {"0-0", "O-O"},  // castling written with zeros, not a result
        {"0-0-0", "O-O-O"},
        {"0-0+", "O-O"},
        {"*", "end"},
        {"1-0", "end"},
        {"0-1", "end"},
        {"1/2-1/2", "end"},
        {"1/2", "end"},
        // Long algebraic form: the piece letter is optional.
        {"e2-e4", "long ?e2.e4"},
        {"Ng1-f3", "long Ng1.f3"},
        {"Rc4-d4+", "long Rc4.d4"},
        {"e4xd5", "long ?e4xd5"},
        {"Ke1-g1", "long Ke1.g1"},
        {"e7-e8=Q", "long ?e7.e8=Q"},
        {"e7-e8Q#", "long ?e7.e8=Q#"},
        {"d7xc8=n", "long ?d7xc8=N"},
        // A piece letter and a full source square without '-' is SAN.
        {"Ng1f3", "Ng1.f3"},
        {"Bf1xb5", "Bf1xb5"},
        // Coordinate form, castling written as the king's move.
        {"e2e4", "coordinate ?e2.e4"},
        {"g1f3", "coordinate ?g1.f3"},
        {"e7e8q", "coordinate ?e7.e8=Q"},
        {"b7b8B", "coordinate ?b7.b8=B"},
        {"e1g1", "coordinate ?e1.g1"},
        {"e1h1", "coordinate ?e1.h1"},
        // En passant marks and null moves.
        {"exd6e.p.", "Pe.xd6 e.p."},
        {"exd6e.p", "Pe.xd6 e.p."},
        {"exd6ep", "Pe.xd6 e.p."},
        {"e5xd6e.p.+", "long ?e5xd6 e.p."},
        {"--", "null"},
        {"Z0", "null"},
        {"0000", "null"},
    };
    // clang-format on
    for (const SanCase& c : cases) EXPECT_EQ(describe(c.token), c.parsed) << c.token;
}

TEST(ParseSan, RejectsWhatIsNotAMove) {
    // clang-format off
    const char* const tokens[] = {
        "",      "+",     "N",     "Nf",    "f",     "Ni9",     "Na0",   "i4",    "e9",    "e0",
        "Pe4",   "nf3",   "Nzf3",  "Nxxe4", "Nf3x",  "e8=",     "e8=K",  "e8=q",  "O-O-O-O", "OO",
        "O-O-",  "0-0-1", "1-1",   "2-0",   "1/2-0", "hello",   "e4 ",   "---",   "Z",     "000",
        "e2-e4-e5", "e2--e4", "e2-e", "e2-", "-e4", "e7e8k", "e7-e8=K", "e7e8=", "e2e4e5", "Ng1-f3-",
        "i2-i4", "e0-e1", "Pe2-e4", "ng1-f3", "e4ep", "exd8=Qep", "Nxd5e.p.", "ep", "e.p.", "exd6e.p.p",
    };
    // clang-format on
    for (const char* token : tokens) EXPECT_EQ(describe(token), "none") << '"' << token << '"';
}

}  // namespace
}  // namespace kelvast
