/*
 * Checks how half-moves written as text are applied to a game, refused, or read as results. Tables
 * of cases drive most of the tests: a row names a setup, as moves or as a FEN, then a token and
 * the outcome expected. A fresh replay brings the game to the setup and plays the token, and the
 * checks compare the returned result, the dumped board, the piece histories or a snapshot taken
 * beforehand. Histories carry the ply of each step, so the number of half-moves in a setup fixes
 * the stamps a row expects.
 */
#include "chess/move_interpreter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replay_test_util.h"

namespace kelvast {
namespace {

using replay_test::historyOf;
using replay_test::Replay;
using replay_test::snapshot;
using replay_test::statusName;
using Status = MoveResult::Status;

// A board written rank 8 first with '/' between the ranks, as GameState::dump
// writes it with line feeds; a digit stands for that many empty squares.
std::string board(std::string_view ranks) {
    // Digits 1 to 8 widen to that many dots, so "....k.../8" gives a rank with a king and then
    // "........". Other characters, dots included, pass through as they are, and nothing here
    // checks that a rank comes out eight wide.
    std::string out;
    for (char c : ranks) {
        if (c == '/')
            out += '\n';
        else if (c >= '1' && c <= '8')
            out.append(static_cast<std::size_t>(c - '0'), '.');
        else
            out += c;
    }
    // The dump ends its last rank with a line feed too, while the slash form has nothing after the
    // final rank, so one is added.
    return out + '\n';
}

// No square becomes the empty text, which is also the default of ambiguousFrom in AppliedCase, so
// a row that leaves the field out demands an unambiguous move.
std::string squareText(const std::optional<Square>& s) { return s ? squareName(*s) : ""; }

// The history a piece must have after the move, named by its starting square.
struct PieceHistory {
    // Two characters such as "e2". It is compared with the strings of startingSquares(), and a
    // text that is not among them would change no expectation.
    const char* start;
    // The whole chain, oldest first, as kind letter, square and ply: "Pe2@0 Pe4@1". A capture has
    // an x in place of the letter, as in "xd5@3".
    const char* history;
};

// One row of the table below. The setup is played first and token is the move under test, so its
// ply is one more than the number of half-moves in the setup: after "1. e4 d5" the capture exd5 is
// ply 3.
struct AppliedCase {
    const char* name;
    const char* setup;
    const char* token;
    // GameOver is expected for a token with the mate mark, whose move is still made on the board.
    Status status;
    const char* board;
    std::vector<PieceHistory> changed;  // every other history stays as it was
    // Last and with a default, so that just the rows with two candidate pieces need to name the
    // one that moved.
    const char* ambiguousFrom = "";
};

// Starting squares of all 32 pieces, in table order.
std::vector<std::string> startingSquares() {
    // Goes file by file with the white piece, the black piece, the white pawn and the black pawn:
    // a1, a8, a2, a7, then b1 and on to h7, 8 * 4 = 32 strings. The test below pairs the list with
    // saved histories by index, so the order has to be the same on each call.
    std::vector<std::string> squares;
    // The braces in push_back make a string of the two characters: the initializer-list
    // constructor is preferred over the one that takes a count and a fill character.
    for (char file = 'a'; file <= 'h'; ++file)
        for (char rank : {'1', '8', '2', '7'}) squares.push_back({file, rank});
    return squares;
}

// Names the case in test listings and failures.
void PrintTo(const AppliedCase& c, std::ostream* out) { *out << c.name; }

// Adds nothing to the gtest base; it gives TEST_P a suite name and makes the table row its
// parameter.
class AppliedMove : public ::testing::TestWithParam<AppliedCase> {};

TEST_P(AppliedMove, ChangesTheBoardAndTheHistories) {
    const AppliedCase& c = GetParam();
    Replay replay(c.setup);
    // Filled after the setup and before the token, so an entry that the token adds to a piece
    // outside the row's list shows up as a difference.
    std::vector<std::string> before;
    for (const std::string& start : startingSquares()) before.push_back(historyOf(replay.game, start));

    const MoveResult result = replay.play(c.token);

    // Comparing names rather than enum values lets a failure print words, and the reason is
    // appended to explain a move that was refused unexpectedly.
    EXPECT_STREQ(statusName(result.status), statusName(c.status)) << result.reason;
    EXPECT_EQ(result.reason, "");
    EXPECT_EQ(squareText(result.ambiguousFrom), c.ambiguousFrom);
    EXPECT_EQ(replay.game.dump(), board(c.board));
    const std::vector<std::string> starts = startingSquares();
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // The expected history starts as the one before the move and is replaced as a whole if the
        // row lists the piece. A listed history must therefore repeat the old entries: for exd5
        // the pawn from e2 needs "Pe2@0 Pe4@1 Pd5@3", not just the last step.
        std::string expected = before[i];
        for (const PieceHistory& h : c.changed)
            if (starts[i] == h.start) expected = h.history;
        EXPECT_EQ(historyOf(replay.game, starts[i]), expected) << "the piece from " << starts[i];
    }
    // The dump shows just kinds and sides; this adds that the cells point at the tails of the
    // histories.
    EXPECT_TRUE(replay.game.consistent());
}

// Kingside castling is possible for White, queenside for both sides.
const char* kWhiteKingside = "1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5";
// Eight half-moves, so White castles on ply 9 and both new entries carry that stamp: Kc1@9 and
// Rd1@9. The case for Black adds 5. e3 and castles on ply 10.
const char* kQueensides = "1. d4 d5 2. Nc3 Nc6 3. Bf4 Bf5 4. Qd2 Qd7";
// White's e-pawn on e7, the black king gone from e8 to e6.
const char* kPromotion = "1. e4 d5 2. exd5 Kd7 3. d6 Ke6 4. dxe7 Nf6";

// clang-format off
const AppliedCase kAppliedCases[] = {
    {"PawnTwoSquares", "", "e4", Status::Applied, "rnbqkbnr/pppppppp/......../......../....P.../......../PPPP.PPP/RNBQKBNR",
     {{"e2", "Pe2@0 Pe4@1"}}},
    {"PawnOneSquare", "", "e3", Status::Applied, "rnbqkbnr/pppppppp/......../......../......../....P.../PPPP.PPP/RNBQKBNR",
     {{"e2", "Pe2@0 Pe3@1"}}},
    {"BlackPawn", "1. e4", "e5", Status::Applied, "rnbqkbnr/pppp.ppp/......../....p.../....P.../......../PPPP.PPP/RNBQKBNR",
     {{"e7", "Pe7@0 Pe5@2"}}},
    {"PawnCapture", "1. e4 d5", "exd5", Status::Applied,
     "rnbqkbnr/ppp.pppp/......../...P..../......../......../PPPP.PPP/RNBQKBNR",
     {{"e2", "Pe2@0 Pe4@1 Pd5@3"}, {"d7", "Pd7@0 Pd5@2 xd5@3"}}},
    {"PawnCaptureWithoutMark", "1. e4 d5", "ed5", Status::Applied,
     "rnbqkbnr/ppp.pppp/......../...P..../......../......../PPPP.PPP/RNBQKBNR",
     {{"e2", "Pe2@0 Pe4@1 Pd5@3"}, {"d7", "Pd7@0 Pd5@2 xd5@3"}}},
    {"EnPassant", "1. e4 a6 2. e5 d5", "exd6", Status::Applied,
     "rnbqkbnr/.pp.pppp/p..P..../......../......../......../PPPP.PPP/RNBQKBNR",
     {{"e2", "Pe2@0 Pe4@1 Pe5@3 Pd6@5"}, {"d7", "Pd7@0 Pd5@4 xd5@5"}}},
    {"EnPassantByBlack", "1. a3 d5 2. a4 d4 3. e4", "dxe3", Status::Applied,
     "rnbqkbnr/ppp.pppp/......../......../P......./....p.../.PPP.PPP/RNBQKBNR",
     {{"d7", "Pd7@0 Pd5@2 Pd4@4 Pe3@6"}, {"e2", "Pe2@0 Pe4@5 xe4@6"}}},
    // The pawn taken en passant is the one that gives check.
    {"EnPassantOutOfCheck", "1. e4 a6 2. e5 a5 3. Ke2 h6 4. Ke3 h5 5. Ke4 d5+", "exd6", Status::Applied,
     "rnbqkbnr/.pp.ppp./...P..../p......p/....K.../......../PPPP.PPP/RNBQ.BNR",
     {{"e2", "Pe2@0 Pe4@1 Pe5@3 Pd6@11"}, {"d7", "Pd7@0 Pd5@10 xd5@11"}}},
    {"WhiteCastlesKingside", kWhiteKingside, "O-O", Status::Applied,
     "r.bqk.nr/pppp.ppp/..n...../..b.p.../..B.P.../.....N../PPPP.PPP/RNBQ.RK.",
     {{"e1", "Ke1@0 Kg1@7"}, {"h1", "Rh1@0 Rf1@7"}}},
    {"CastlingWithCheckMark", kWhiteKingside, "O-O+", Status::Applied,
     "r.bqk.nr/pppp.ppp/..n...../..b.p.../..B.P.../.....N../PPPP.PPP/RNBQ.RK.",
     {{"e1", "Ke1@0 Kg1@7"}, {"h1", "Rh1@0 Rf1@7"}}},
    {"CastlingWithZeros", kWhiteKingside, "0-0", Status::Applied,
     "r.bqk.nr/pppp.ppp/..n...../..b.p.../..B.P.../.....N../PPPP.PPP/RNBQ.RK.",
     {{"e1", "Ke1@0 Kg1@7"}, {"h1", "Rh1@0 Rf1@7"}}},
    {"BlackCastlesKingside", "1. e4 e5 2. Nf3 Nf6 3. Bc4 Bc5 4. d3", "O-O", Status::Applied,
     "rnbq.rk./pppp.ppp/.....n../..b.p.../..B.P.../...P.N../PPP..PPP/RNBQK..R",
     {{"e8", "Ke8@0 Kg8@8"}, {"h8", "Rh8@0 Rf8@8"}}},
    {"WhiteCastlesQueenside", kQueensides, "O-O-O", Status::Applied,
     "r...kbnr/pppqpppp/..n...../...p.b../...P.B../..N...../PPPQPPPP/..KR.BNR",
     {{"e1", "Ke1@0 Kc1@9"}, {"a1", "Ra1@0 Rd1@9"}}},
    {"CastlingWithMateMark", kQueensides, "O-O-O#", Status::GameOver,
     "r...kbnr/pppqpppp/..n...../...p.b../...P.B../..N...../PPPQPPPP/..KR.BNR",
     {{"e1", "Ke1@0 Kc1@9"}, {"a1", "Ra1@0 Rd1@9"}}},
    {"BlackCastlesQueenside", "1. d4 d5 2. Nc3 Nc6 3. Bf4 Bf5 4. Qd2 Qd7 5. e3", "o-o-o", Status::Applied,
     "..kr.bnr/pppqpppp/..n...../...p.b../...P.B../..N.P.../PPPQ.PPP/R...KBNR",
     {{"e8", "Ke8@0 Kc8@10"}, {"a8", "Ra8@0 Rd8@10"}}},
    {"Promotion", kPromotion, "e8=Q+", Status::Applied,
     "rnbqQb.r/ppp..ppp/....kn../......../......../......../PPPP.PPP/RNBQKBNR",
     {{"e2", "Pe2@0 Pe4@1 Pd5@3 Pd6@5 Pe7@7 Qe8@9"}}},
    {"UnderpromotionWithCapture", kPromotion, "exd8=N+", Status::Applied,
     "rnbN.b.r/ppp..ppp/....kn../......../......../......../PPPP.PPP/RNBQKBNR",
     {{"e2", "Pe2@0 Pe4@1 Pd5@3 Pd6@5 Pe7@7 Nd8@9"}, {"d8", "Qd8@0 xd8@9"}}},
    // The queen the pawn became moves as a queen; the queen on d1 stays.
    {"PromotedQueenMoves", "1. e4 d5 2. exd5 Kd7 3. d6 Ke6 4. dxe7 Nf6 5. e8=Q+ Kf5", "Qe5+", Status::Applied,
     "rnbq.b.r/ppp..ppp/.....n../....Qk../......../......../PPPP.PPP/RNBQKBNR",
     {{"e2", "Pe2@0 Pe4@1 Pd5@3 Pd6@5 Pe7@7 Qe8@9 Qe5@11"}}},
    {"CaptureWithMate", "1. e4 e5 2. Qh5 Nc6 3. Bc4 Nf6", "Qxf7#", Status::GameOver,
     "r.bqkb.r/pppp.Qpp/..n..n../....p.../..B.P.../......../PPPP.PPP/RNB.K.NR",
     {{"d1", "Qd1@0 Qh5@3 Qf7@7"}, {"f7", "Pf7@0 xf7@7"}}},
    {"CaptureWithoutMark", "1. Nf3 e5", "Ne5", Status::Applied,
     "rnbqkbnr/pppp.ppp/......../....N.../......../......../PPPPPPPP/RNBQKB.R",
     {{"g1", "Ng1@0 Nf3@1 Ne5@3"}, {"e7", "Pe7@0 Pe5@2 xe5@3"}}},
    {"CaptureMarkOnEmptySquare", "", "Nxf3", Status::Applied,
     "rnbqkbnr/pppppppp/......../......../......../.....N../PPPPPPPP/RNBQKB.R", {{"g1", "Ng1@0 Nf3@1"}}},
    {"KnightFromTheStart", "", "Nf3", Status::Applied,
     "rnbqkbnr/pppppppp/......../......../......../.....N../PPPPPPPP/RNBQKB.R", {{"g1", "Ng1@0 Nf3@1"}}},
    {"KnightNamedByFile", "1. Nf3 e5 2. d3 d5", "Nbd2", Status::Applied,
     "rnbqkbnr/ppp..ppp/......../...pp.../......../...P.N../PPPNPPPP/R.BQKB.R", {{"b1", "Nb1@0 Nd2@5"}}},
    {"AmbiguousKnight", "1. Nf3 e5 2. d3 d5", "Nd2", Status::Applied,
     "rnbqkbnr/ppp..ppp/......../...pp.../......../...P..../PPPNPPPP/RNBQKB.R", {{"g1", "Ng1@0 Nf3@1 Nd2@5"}}, "f3"},
    // Rooks on a1 and c3 can both go to a3.
    {"RookNamedByRank", "1. a4 e5 2. h4 d5 3. Rh3 Nc6 4. Rc3 Nf6", "R1a3", Status::Applied,
     "r.bqkb.r/ppp..ppp/..n..n../...pp.../P......P/R.R...../.PPPPPP./.NBQKBN.", {{"a1", "Ra1@0 Ra3@9"}}},
    {"AmbiguousRook", "1. a4 e5 2. h4 d5 3. Rh3 Nc6 4. Rc3 Nf6", "Ra3", Status::Applied,
     "r.bqkb.r/ppp..ppp/..n..n../...pp.../P......P/R......./.PPPPPP./RNBQKBN.",
     {{"h1", "Rh1@0 Rh3@5 Rc3@7 Ra3@9"}}, "c3"},
    {"KingStep", "1. d4 e5", "Kd2", Status::Applied,
     "rnbqkbnr/pppp.ppp/......../....p.../...P..../......../PPPKPPPP/RNBQ.BNR", {{"e1", "Ke1@0 Kd2@3"}}},
    // Both rooks reach f1; east is searched before west.
    {"RooksOnA1AndH1", "1. Nc3 a6 2. Nf3 a5 3. d4 h6 4. Bf4 h5 5. Qd3 b6 6. Kd2 g6 7. e3 c6 8. Be2 f6", "Rf1",
     Status::Applied, "rnbqkbnr/...pp.../.pp..pp./p......p/...P.B../..NQPN../PPPKBPPP/R....R..",
     {{"h1", "Rh1@0 Rf1@17"}}, "h1"},
    // The knight on c3 is pinned; the one from g1 goes to e2.
    {"PinnedKnight", "1. e3 e5 2. d4 Bb4+ 3. Nc3 Nf6", "Ne2", Status::Applied,
     "rnbqk..r/pppp.ppp/.....n../....p.../.b.P..../..N.P.../PPP.NPPP/R.BQKB.R", {{"g1", "Ng1@0 Ne2@7"}}},
    {"FullSourceSquare", "1. f3 e5 2. g4", "Qd8h4#", Status::GameOver,
     "rnb.kbnr/pppp.ppp/......../....p.../......Pq/.....P../PPPPP..P/RNBQKBNR", {{"d8", "Qd8@0 Qh4@4"}}},
    {"FullSourceSquareWithCaptureMark", "1. f3 e5 2. g4", "Qd8xh4#", Status::GameOver,
     "rnb.kbnr/pppp.ppp/......../....p.../......Pq/.....P../PPPPP..P/RNBQKBNR", {{"d8", "Qd8@0 Qh4@4"}}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Tokens, AppliedMove, ::testing::ValuesIn(kAppliedCases),
                         [](const ::testing::TestParamInfo<AppliedCase>& info) { return info.param.name; });

// Result tokens carry no move. The two setups put first White and then Black on turn, and for both
// the snapshot must stay the same.
TEST(ApplyMove, ResultsEndTheGameAndChangeNothing) {
    for (const char* token : {"1/2-1/2", "1-0", "0-1", "1/2", "*"}) {
        for (const char* setup : {"", "1. e4"}) {
            Replay replay(setup);
            const std::string before = snapshot(replay.game);
            const MoveResult result = replay.play(token);
            EXPECT_STREQ(statusName(result.status), "GameOver") << token << " after \"" << setup << '"';
            EXPECT_EQ(snapshot(replay.game), before) << token << " after \"" << setup << '"';
        }
    }
}

// The move as played, for the declarations that follow the splines.
TEST(ApplyMove, ReportsThePlayedMove) {
    // The played move is reported as squares, not as text. Castling gives the king's squares, e1
    // and g1, and en passant sets capture although d6 itself is empty, since the pawn taken stands
    // on d5. In the last row the move is a capture and a promotion at once.
    const struct {
        const char* setup;
        const char* token;
        const char* from;
        const char* to;
        PlayedMove::Type type;
        bool capture;
        std::optional<PieceKind> promotion;
    } cases[] = {
        {"", "Nf3", "g1", "f3", PlayedMove::Type::Move, false, std::nullopt},
        {kWhiteKingside, "O-O", "e1", "g1", PlayedMove::Type::CastleKingside, false, std::nullopt},
        {"1. d4 d5 2. Nc3 Nc6 3. Bf4 Bf5 4. Qd2 Qd7 5. a3", "O-O-O", "e8", "c8", PlayedMove::Type::CastleQueenside,
         false, std::nullopt},
        {"1. e4 a6 2. e5 d5", "exd6", "e5", "d6", PlayedMove::Type::Move, true, std::nullopt},
        {kPromotion, "exf8=N", "e7", "f8", PlayedMove::Type::Move, true, Knight},
    };
    for (const auto& c : cases) {
        Replay replay(c.setup);
        const MoveResult result = replay.play(c.token);
        // The lines below dereference played, so a missing one has to stop the test here; an
        // EXPECT would go on and read an empty optional.
        ASSERT_TRUE(result.played) << c.token;
        EXPECT_EQ(squareName(result.played->from), c.from) << c.token;
        EXPECT_EQ(squareName(result.played->to), c.to) << c.token;
        EXPECT_EQ(result.played->type, c.type) << c.token;
        EXPECT_EQ(result.played->capture, c.capture) << c.token;
        // Two empty optionals compare equal, so the rows with nullopt also check that no promotion
        // is reported.
        EXPECT_EQ(result.played->promotion, c.promotion) << c.token;
    }
}

// Long algebraic and coordinate moves move the piece on the named square,
// and are given back in SAN; a king's move of two files, or onto its own
// rook, castles.
TEST(ApplyMove, ReadsMovesThatNameBothSquares) {
    // The SAN expected in readAs depends on the other pieces. b1d2 becomes Nbd2 because the knight
    // on f3 reaches d2 as well; with rooks on a1 and a3 the file does not tell them apart, so a1a2
    // becomes R1a2. The token exd6e.p. is already SAN, but its mark makes applyMove write the move
    // again, without the mark.
    const struct {
        const char* setup;
        const char* token;
        const char* readAs;
        const char* board;
    } cases[] = {
        {"", "e2e4", "e4", "rnbqkbnr/pppppppp/......../......../....P.../......../PPPP.PPP/RNBQKBNR"},
        {"", "g1f3", "Nf3", "rnbqkbnr/pppppppp/......../......../......../.....N../PPPPPPPP/RNBQKB.R"},
        {"", "Ng1-f3", "Nf3", "rnbqkbnr/pppppppp/......../......../......../.....N../PPPPPPPP/RNBQKB.R"},
        {"1. e4 d5", "e4xd5", "exd5", "rnbqkbnr/ppp.pppp/......../...P..../......../......../PPPP.PPP/RNBQKBNR"},
        {"1. e4 a6 2. e5 d5", "e5d6", "exd6",
         "rnbqkbnr/.pp.pppp/p..P..../......../......../......../PPPP.PPP/RNBQKBNR"},
        {"1. e4 a6 2. e5 d5", "exd6e.p.", "exd6",
         "rnbqkbnr/.pp.pppp/p..P..../......../......../......../PPPP.PPP/RNBQKBNR"},
        {kPromotion, "e7f8r", "exf8=R", "rnbq.R.r/ppp..ppp/....kn../......../......../......../PPPP.PPP/RNBQKBNR"},
        {"1. Nf3 e5 2. d3 d5", "b1d2", "Nbd2",
         "rnbqkbnr/ppp..ppp/......../...pp.../......../...P.N../PPPNPPPP/R.BQKB.R"},
        {"1. a4 e5 2. h4 d5 3. Rh3 Nc6 4. Rc3 Nf6", "Ra1-a3", "Raa3",
         "r.bqkb.r/ppp..ppp/..n..n../...pp.../P......P/R.R...../.PPPPPP./.NBQKBN."},
        {"1. a4 h6 2. h4 g6 3. Rh3 g5 4. Rha3 g4", "a1a2", "R1a2",
         "rnbqkbnr/pppppp../.......p/......../P.....pP/R......./RPPPPPP./.NBQKBN."},
        {kWhiteKingside, "e1g1", "O-O", "r.bqk.nr/pppp.ppp/..n...../..b.p.../..B.P.../.....N../PPPP.PPP/RNBQ.RK."},
        {kWhiteKingside, "e1h1", "O-O", "r.bqk.nr/pppp.ppp/..n...../..b.p.../..B.P.../.....N../PPPP.PPP/RNBQ.RK."},
        {kQueensides, "e1c1", "O-O-O", "r...kbnr/pppqpppp/..n...../...p.b../...P.B../..N...../PPPQPPPP/..KR.BNR"},
        {kQueensides, "Ke1-a1", "O-O-O", "r...kbnr/pppqpppp/..n...../...p.b../...P.B../..N...../PPPQPPPP/..KR.BNR"},
        {"1. e4", "--", "", "rnbqkbnr/pppppppp/......../......../....P.../......../PPPP.PPP/RNBQKBNR"},
    };
    for (const auto& c : cases) {
        Replay replay(c.setup);
        const MoveResult result = replay.play(c.token);
        EXPECT_STREQ(statusName(result.status), "Applied") << c.token << ": " << result.reason;
        EXPECT_EQ(result.readAs, c.readAs) << c.token;
        // Shows that the move was made and not just translated: e1h1 must end with the king on g1
        // and the rook on f1, not with the king on h1.
        EXPECT_EQ(replay.game.dump(), board(c.board)) << c.token;
        EXPECT_TRUE(replay.game.consistent()) << c.token;
    }
}

// After 1. e4 it is Black who passes, and Black is not in check, which a pass requires. The
// refused pass is a row of RefusedMovesChangeNothing.
TEST(ApplyMove, NullMoveIsAPass) {
    Replay replay("1. e4");
    const std::string before = snapshot(replay.game);
    const MoveResult result = replay.play("Z0");
    ASSERT_TRUE(result.played);
    EXPECT_EQ(result.played->type, PlayedMove::Type::Null);
    // A pass has no squares: both are {-1, -1}, which must not be used to index the board.
    EXPECT_FALSE(result.played->from.onBoard());
    EXPECT_FALSE(result.played->to.onBoard());
    EXPECT_EQ(snapshot(replay.game), before);
    // The turn has gone on although nothing moved. For Black the same token would be refused: no
    // black pawn stands on d5, and the two-square advance from d7 ends on d5, so none could
    // advance to d4.
    EXPECT_STREQ(statusName(replay.play("d4").status), "Applied");  // White moves again
}

// One refused token. The reason is the whole message, not a part of it.
struct IllegalCase {
    const char* setup;
    const char* token;
    const char* reason;
};

TEST(ApplyMove, RefusedMovesChangeNothing) {
    // The message for a token that the parser rejects. applyMove returns it before looking at the
    // board, so these rows need no particular setup.
    const char* notSan = "not a move in algebraic notation";
    // Leaves a white pawn on e7 with e8 empty and the black queen on d8, so both an advance and a
    // capture reach the last rank.
    const char* promotion = "1. e4 d5 2. exd5 Kd7 3. d6 Ke6 4. dxe7 Nf6";
    // The bishop on b4, the knight on c3 and the king on e1 share a diagonal, and d2 between them
    // is empty since its pawn went to d4. Nd5 would open the line, so the search finds no knight
    // for it.
    const char* pinnedKnight = "1. e3 e5 2. d4 Bb4+ 3. Nc3 Nf6";
    // clang-format off
    const IllegalCase cases[] = {
        {"", "", notSan},
        {"", "hello", notSan},
        {"", "Ni9", notSan},  // off the board
        {"", "Pe4", notSan},
        {"", "e8=K", notSan},
        {"", "O-O-O-O", notSan},
        {"", "---", notSan},
        {"", "e4ep", notSan},  // an en passant mark on no capture
        // Castling.
        {"1. e4 e5 2. Ke2 Ke7 3. Ke1 Ke8 4. Nf3 Nf6 5. Be2 Be7", "O-O", "the white king has no right to castle kingside"},
        {"1. h4 h5 2. Rh3 Rh6 3. Rh1 Rh8 4. e4 e5 5. Nf3 Nf6 6. Be2 Be7 7. a3", "O-O",
         "the black king has no right to castle kingside"},
        // The h1 rook was taken where it stood.
        {"1. g3 b6 2. Nf3 Bb7 3. Bg2 Bxf3 4. e3 Bxg2 5. a3 Bxh1 6. a4 a6", "O-O",
         "the white king has no right to castle kingside"},
        {"", "O-O", "the white bishop on f1 stands in the way of castling kingside"},
        {"1. d4 d5 2. Bf4 Bf5 3. Qd2 Qd7", "O-O-O", "the white knight on b1 stands in the way of castling queenside"},
        {"1. e4 e5 2. d4", "O-O-O", "the black bishop on c8 stands in the way of castling queenside"},
        {"1. g3 b6 2. Bg2 Ba6 3. Nf3 e6 4. e3 Nf6", "O-O", "the white king would castle through or into check on f1"},
        // Pawns.
        {"1. e4 e5", "exd5", "there is nothing for a white pawn to take on d5"},
        {"1. e4 a6 2. e5 d5 3. a3 a5", "exd6", "there is nothing for a white pawn to take on d6"},  // too late
        {"1. e4 d6 2. e5 d5", "exd6", "there is nothing for a white pawn to take on d6"},  // came one square
        {"", "axc3", "a pawn cannot take from the a-file on c3"},
        {"1. d4 e5", "xe5", "a pawn capture must name the pawn's file"},
        {"1. e4 e5", "e5", "a white pawn cannot advance onto the occupied square e5"},
        {"1. Nf3 e5", "f4", "no white pawn can advance to f4"},  // the knight stands between
        {"", "e5", "no white pawn can advance to e5"},
        {"1. e3 a6", "e5", "no white pawn can advance to e5"},  // two squares only from the second rank
        {promotion, "e8", "a white pawn reaching e8 must name its promotion"},
        {promotion, "exd8", "a white pawn reaching d8 must name its promotion"},
        {"", "e4=Q", "a white pawn promotes only on the last rank"},
        {"", "Nf3=Q", "only a pawn can promote"},
        // Own pieces, checks and pins.
        {"", "Nd2", "d2 is held by a white pawn"},
        {"", "Nxd2", "d2 is held by a white pawn"},
        {"1. e4", "Qxd7", "d7 is held by a black pawn"},
        {"1. e4 e5", "e4", "e4 is held by a white pawn"},
        {"1. e4 d5 2. Ke2 d4", "Ke3", "no white king can reach e3"},
        {pinnedKnight, "Nd5", "no white knight can reach d5"},
        {"1. e4 e5 2. Qh5", "f6", "the black pawn on f7 cannot move without leaving its king in check"},
        {"1. e3 e5 2. d4 Bb4+", "a3", "the white pawn on a2 cannot move without leaving its king in check"},
        {"1. e3 e5 2. d4 Bb4+", "Nf3", "no white knight can reach f3"},
        // Pieces that cannot get there.
        {"", "Ngc3", "no white knight can reach c3"},  // the g1 knight is on the named file
        {"", "Bb5", "no white bishop can reach b5"},
        {"", "Qd3", "no white queen can reach d3"},
        {"1. f3 e5 2. g4", "Qd7h4", "no black queen can reach h4"},
        {"1. e4 f5 2. Qh5+", "Kf7", "no black king can reach f7"},
        // Moves that name their source square.
        {"", "e3e4", "there is no white piece on e3"},
        {"1. e4", "e2e3", "there is no black piece on e2"},
        {"1. e4", "d7d5xx", notSan},
        {"", "Bg1-f3", "the piece on g1 is a white knight, not a bishop"},
        {"", "g1g3", "the white knight on g1 cannot move to g3"},
        {"", "e2-e5", "no white pawn can advance to e5"},
        {"", "d1-d3", "the white queen on d1 cannot move to d3"},
        {"", "e2e4q", "a white pawn promotes only on the last rank"},
        {"", "e1g1", "the white bishop on f1 stands in the way of castling kingside"},
        {"1. e4 e5 2. Ke2 Ke7 3. Ke1 Ke8 4. Nf3 Nf6 5. Be2 Be7", "e1h1", "the white king has no right to castle kingside"},
        {"1. e4 f5 2. Qh5+", "--", "the black king is in check, so Black cannot pass"},
    };
    // clang-format on
    for (const IllegalCase& c : cases) {
        Replay replay(c.setup);
        // Taken after the setup moves, which do change the game, so the comparison below covers
        // the refused token alone.
        const std::string before = snapshot(replay.game);
        const MoveResult result = replay.play(c.token);
        // The token is quoted so that the empty one of the first row can still be seen in a
        // failure.
        EXPECT_STREQ(statusName(result.status), "Illegal") << '"' << c.token << "\" after " << c.setup;
        // Comparing the full text also fixes the order of the checks in applyMove. For e4=Q a pawn
        // could go to e4, but the promotion test comes before the search for a pawn, so the row
        // expects the message about the last rank.
        EXPECT_EQ(result.reason, c.reason) << '"' << c.token << "\" after " << c.setup;
        EXPECT_EQ(snapshot(replay.game), before) << '"' << c.token << "\" after " << c.setup;
    }
}

// Castling from set-up positions and Chess960 starts: the king goes to g1 or
// c1 and the rook to f1 or d1, whatever squares they start on; a piece that
// keeps its square gets no new entry.
TEST(ApplyMove, CastlesFromAnyStart) {
    // The rows put the king on either side of its destination or on it. With the king on f1 and
    // the rook on g1 the two trade squares, so each lands on a cell the other has left. The
    // castling letters G and B name the file of the rook, where K and Q name the wing.
    const struct {
        const char* fen;
        const char* token;
        const char* board;
        const char* king;  // the king's history, then the rook's
        const char* rook;
    } cases[] = {
        {"4k3/8/8/8/8/8/8/RK5R w KQ - 0 1", "O-O-O", "....k.../8/8/8/8/8/8/..KR...R", "Kb1@0 Kc1@1", "Ra1@0 Rd1@1"},
        {"4k3/8/8/8/8/8/8/RK5R w KQ - 0 1", "O-O", "....k.../8/8/8/8/8/8/R....RK.", "Kb1@0 Kg1@1", "Rh1@0 Rf1@1"},
        {"4k3/8/8/8/8/8/8/R5KR w KQ - 0 1", "O-O", "....k.../8/8/8/8/8/8/R....RK.", "Kg1@0", "Rh1@0 Rf1@1"},
        {"4k3/8/8/8/8/8/8/R5KR w KQ - 0 1", "O-O-O", "....k.../8/8/8/8/8/8/..KR...R", "Kg1@0 Kc1@1", "Ra1@0 Rd1@1"},
        {"4k3/8/8/8/8/8/8/3RK3 w Q - 0 1", "O-O-O", "....k.../8/8/8/8/8/8/..KR....", "Ke1@0 Kc1@1", "Rd1@0"},
        {"4k3/8/8/8/8/8/8/4KR2 w K - 0 1", "O-O", "....k.../8/8/8/8/8/8/.....RK.", "Ke1@0 Kg1@1", "Rf1@0"},
        {"4k3/8/8/8/8/8/8/5KR1 w G - 0 1", "O-O", "....k.../8/8/8/8/8/8/.....RK.", "Kf1@0 Kg1@1", "Rg1@0 Rf1@1"},
        {"4k3/8/8/8/8/8/8/1RK5 w B - 0 1", "O-O-O", "....k.../8/8/8/8/8/8/..KR....", "Kc1@0", "Rb1@0 Rd1@1"},
        {"rk5r/8/8/8/8/8/8/4K3 b kq - 0 1", "O-O-O", "..kr...r/8/8/8/8/8/8/....K...", "Kb8@0 Kc8@1", "Ra8@0 Rd8@1"},
        {"1r4kr/8/8/8/8/8/8/4K3 b kq - 0 1", "O-O", ".r...rk./8/8/8/8/8/8/....K...", "Kg8@0", "Rh8@0 Rf8@1"},
    };
    for (const auto& c : cases) {
        // Adds the FEN and the token to each failure in this iteration, so the checks below need
        // no message of their own.
        SCOPED_TRACE(std::string(c.fen) + " " + c.token);
        Replay replay("", c.fen);
        // Read before the token is played, since the checks after it are about the side that
        // castles.
        const Side side = replay.toMove;
        // This too is asked before the move: kingSquare follows the history to its tail and would
        // name the destination afterwards.
        const std::string kingStart = squareName(replay.game.kingSquare(side));
        // Takes two characters from position 1 of the rook's history: "Ra1@0 Rd1@1" gives "a1".
        const std::string rookStart(c.rook, 1, 2);
        const MoveResult result = replay.play(c.token);
        // Fatal, unlike the comparisons after it: a refused castling leaves nothing to compare,
        // and the test ends here without trying the remaining rows.
        ASSERT_STREQ(statusName(result.status), "Applied") << result.reason;
        EXPECT_EQ(replay.game.dump(), board(c.board));
        EXPECT_EQ(historyOf(replay.game, kingStart), c.king);
        EXPECT_EQ(historyOf(replay.game, rookStart), c.rook);
        ASSERT_TRUE(result.played);
        EXPECT_EQ(result.played->kind, King);
        EXPECT_EQ(squareName(result.played->from), kingStart);
        // The fourth character tells the wings apart: it is a hyphen in O-O-O and the terminating
        // null in O-O. That gives file c or g, and the side gives the rank.
        EXPECT_EQ(squareName(result.played->to),
                  std::string(1, c.token[3] == '-' ? 'c' : 'g') + (side == White ? "1" : "8"));
        // Castling ends both rights and not just the one used, even when the king keeps its
        // square: with KQ in the FEN, O-O also ends the queenside right.
        EXPECT_EQ(replay.game.castlingRook(side, Kingside), -1);
        EXPECT_EQ(replay.game.castlingRook(side, Queenside), -1);
        EXPECT_TRUE(replay.game.consistent());
    }
}

TEST(ApplyMove, RefusedCastlingFromAnyStartSaysWhy) {
    // Castling tests the right first, then the squares, then check, so each row meets the earlier
    // conditions and fails the one it names. With the knight on d1 the king's way from b1 to c1 is
    // free; it is the rook's way from a1 to d1 that is blocked. With the black rook on e8, the
    // king on its way from b1 to g1 crosses the attacked square e1.
    const struct {
        const char* fen;
        const char* token;
        const char* reason;
    } cases[] = {
        {"4k3/8/8/8/8/8/8/RKB4R w KQ - 0 1", "O-O-O", "the white bishop on c1 stands in the way of castling queenside"},
        {"4k3/8/8/8/8/8/8/RK1N3R w KQ - 0 1", "O-O-O",
         "the white knight on d1 stands in the way of castling queenside"},
        {"4k3/8/8/8/8/8/8/RK4NR w KQ - 0 1", "O-O", "the white knight on g1 stands in the way of castling kingside"},
        {"4r1k1/8/8/8/8/8/8/1K5R w K - 0 1", "O-O", "the white king would castle through or into check on e1"},
        {"2r3k1/8/8/8/8/8/8/R3K3 w Q - 0 1", "O-O-O", "the white king would castle through or into check on c1"},
        // The rook would block the check, but the king may not castle out of it.
        {"6k1/8/8/8/8/8/8/r5KR w K - 0 1", "O-O", "the white king would castle out of check"},
        {"4k3/8/8/8/8/8/8/R3K2R w K - 0 1", "O-O-O", "the white king has no right to castle queenside"},
        {"4k3/8/8/8/8/8/8/R3K2R w - - 0 1", "O-O", "the white king has no right to castle kingside"},
    };
    for (const auto& c : cases) {
        Replay replay("", c.fen);
        const std::string before = snapshot(replay.game);
        const MoveResult result = replay.play(c.token);
        EXPECT_STREQ(statusName(result.status), "Illegal") << c.fen;
        EXPECT_EQ(result.reason, c.reason) << c.fen;
        EXPECT_EQ(snapshot(replay.game), before) << c.fen;
    }
}

// A right is lost when the king or that rook moves, or the rook is taken;
// the other side's rights stay.
TEST(ApplyMove, CastlingRightsFollowTheKingAndTheRooks) {
    // In the third row the rook from a1 takes the one on a8. The first loses its right by leaving
    // its square, the second by being taken, so both queenside files go and "h- h-" is left. The
    // fourth row has rooks on the b and g files, and the letters follow them.
    const struct {
        const char* fen;
        const char* moves;
        const char* rights;  // White's kingside and queenside rook files, then Black's
    } cases[] = {
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "1. Rh2", "-a ha"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "1. Kd1", "-- ha"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "1. Rxa8+", "h- h-"},
        {"1r2k1r1/8/8/8/8/8/8/1R2K1R1 w GBgb - 0 1", "1. Rb2 Rg7", "g- -b"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "1. O-O", "-- ha"},
    };
    for (const auto& c : cases) {
        Replay replay(c.moves, c.fen);
        std::string rights;
        for (Side side : {White, Black}) {
            if (side == Black) rights += ' ';
            // Kingside comes first, so a full set of rights with the rooks in the corners reads
            // "ha ha".
            for (CastlingSide wing : {Kingside, Queenside}) {
                const int file = replay.game.castlingRook(side, wing);
                // A lost right is -1 and becomes a hyphen; otherwise file 7 gives h and file 0
                // gives a.
                rights += file < 0 ? '-' : static_cast<char>('a' + file);
            }
        }
        EXPECT_EQ(rights, c.rights) << c.fen << " " << c.moves;
    }
}

// En passant from the FEN's square on the first half-move, and not after it.
TEST(ApplyMove, EnPassantFromTheStart) {
    // The FEN names d6, the square behind the black pawn on d5, so the white pawn on e5 may take
    // at once although no two-square advance has been replayed.
    Replay fromFen("", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1");
    const MoveResult taken = fromFen.play("exd6");
    EXPECT_STREQ(statusName(taken.status), "Applied") << taken.reason;
    // White's pawn stands on d6, and d5, where the taken pawn stood, is empty.
    EXPECT_EQ(fromFen.game.dump(), board("....k.../8/...P..../8/8/8/8/....K..."));

    // The same start two half-moves later. The pawns stand as before, but Kd2 has cleared the
    // square, as movePiece does on each call, and Kd8 sets no new one.
    Replay later("1. Kd2 Kd8", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1");
    EXPECT_EQ(later.play("exd6").reason, "there is nothing for a white pawn to take on d6");
    // The same pieces with a hyphen for the square. The pawns alone give no right to take, since
    // the board does not show how the one on d5 got there.
    Replay withoutSquare("", "4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1");
    EXPECT_EQ(withoutSquare.play("exd6").reason, "there is nothing for a white pawn to take on d6");
}

}  // namespace
}  // namespace kelvast
