#include "pgn/san.h"

#include <gtest/gtest.h>

namespace kelvast {
namespace {

// A parsed token in one short line: "end" for a result, "O-O" or "O-O-O" for
// castling, otherwise the kind letter (P for a pawn), the source file, the
// source rank and the capture mark ('.' where absent), the destination, the
// promotion ("=N") and '#' for a mate. "none" when the token is rejected.
std::string describe(std::string_view token) {
    static constexpr char kLetters[] = ".PNBRQK";
    const std::optional<SanMove> m = parseSan(token);
    if (!m) return "none";
    std::string text;
    switch (m->type) {
        case SanMove::Type::GameEnd: return "end";
        case SanMove::Type::CastleKingside: text = "O-O"; break;
        case SanMove::Type::CastleQueenside: text = "O-O-O"; break;
        case SanMove::Type::Move:
            text += kLetters[m->kind];
            text += m->fromFile >= 0 ? static_cast<char>('a' + m->fromFile) : '.';
            text += m->fromRank >= 0 ? static_cast<char>('1' + m->fromRank) : '.';
            text += m->capture ? 'x' : '.';
            text += squareName(m->to);
            if (m->promotion) text += std::string("=") + kLetters[*m->promotion];
            break;
    }
    if (m->mates) text += '#';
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
    };
    // clang-format on
    for (const SanCase& c : cases) EXPECT_EQ(describe(c.token), c.parsed) << c.token;
}

TEST(ParseSan, RejectsWhatIsNotAMove) {
    // clang-format off
    const char* const tokens[] = {
        "",      "+",     "N",     "Nf",    "f",     "Ni9",     "Na0",   "i4",    "e9",    "e0",
        "Pe4",   "nf3",   "Nzf3",  "Nxxe4", "Nf3x",  "e8=",     "e8=K",  "e8=q",  "O-O-O-O", "OO",
        "O-O-",  "0-0-1", "--",    "e4-e5", "1-1",   "2-0",     "1/2-0", "hello", "e4 ",   "Qd1-d4",
    };
    // clang-format on
    for (const char* token : tokens) EXPECT_EQ(describe(token), "none") << '"' << token << '"';
}

}  // namespace
}  // namespace kelvast
