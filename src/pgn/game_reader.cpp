/*
 * Finds one numbered game in the input and replays its main line onto the game state, one
 * half-move at a time. readGame locates the game, by streaming through `in` or on several threads,
 * checks its tags and hands over to Walk. Walk pulls tokens from a lexer on the same buffer, so
 * that buffer must stand at the start of the movetext by then. Problems are printed where they are
 * found and travel up as a status.
 */
#include "pgn/game_reader.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "pgn/move_interpreter.h"
#include "pgn/movetext_lexer.h"
#include "pgn/san.h"

namespace kelvast {

namespace {

// A token as it may be shown: control characters escaped, a cut token marked.
std::string printable(std::string_view text, bool truncated = false) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            // Room for a backslash, an x, two hex digits and the terminating NUL: a tab becomes
            // \x09. The loop reads unsigned bytes, so those from 0x80 up compare above 0x20 and
            // pass through unchanged.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (truncated) out += "...";
    return out;
}

bool isMoveNumber(std::string_view token) {
    if (token.empty()) return false;
    for (char c : token)
        if (c < '0' || c > '9') return false;
    return true;
}

// Matches only a whole token, so a mark standing apart, as in "e4 !", is dropped, while the one in
// "e4!" stays attached to the move and reaches applyMove.
bool isAnnotation(std::string_view t) {
    static constexpr std::string_view kAnnotations[] = {"!",  "?",   "!!",  "??",  "!?",  "?!", "+-",
                                                        "-+", "+/-", "-/+", "+/=", "=/+", "="};
    for (std::string_view a : kAnnotations)
        if (t == a) return true;
    return false;
}

// Refuses a game that does not start from the standard initial position.
int refuse(const std::vector<Tag>& tags, std::uint64_t g) {
    switch (refusal(tags)) {
        case Refusal::None: return 0;
        case Refusal::SetUpPosition:
            std::printf("\nGame #%llu starts from a set-up position, which is not supported",
                        static_cast<unsigned long long>(g));
            break;
        // Relies on refusal() giving this answer only when the tags hold a Variant entry, since
        // the result of findTag is dereferenced.
        case Refusal::Variant:
            std::printf("\nGame #%llu is a variant game (%s), which is not supported",
                        static_cast<unsigned long long>(g), printable(*findTag(tags, "Variant")).c_str());
            break;
    }
    return kStatusNotReplayable;
}

// Walks the movetext: move numbers, White's and Black's moves.
class Walk {
public:
    Walk(GameState& game, InputBuffer& in, const ReadSettings& settings, bool atLineStart)
        : game_(game), in_(in), settings_(settings), lexer_(in, atLineStart) {}

    int run() {
        // k_ counts full moves by itself from 1; the numbers written in the file are compared with
        // it but never change it.
        for (k_ = 1;; ++k_) {
            // Number position: a move number, or else already White's move.
            MovetextLexer::Kind kind = take();
            if (kind != MovetextLexer::Kind::Token) return stopAt(kind);
            if (isResult(lexer_.text())) return 0;
            if (isMoveNumber(lexer_.text())) {
                checkNumber();
                if ((kind = take()) != MovetextLexer::Kind::Token) return stopAt(kind);
            }
            // A status of 0 also ends the walk, so the test is against kContinue and not against
            // zero.
            if (int status = play(White); status != kContinue) return status;
            // Black's move, perhaps after its own number ("12...").
            while ((kind = take()) == MovetextLexer::Kind::Token && isMoveNumber(lexer_.text())) checkNumber();
            if (kind != MovetextLexer::Kind::Token) return stopAt(kind);
            if (int status = play(Black); status != kContinue) return status;
        }
    }

private:
    static constexpr int kContinue = -1;

    // The next token that is not an annotation glyph.
    MovetextLexer::Kind take() {
        MovetextLexer::Kind kind;
        while ((kind = lexer_.next()) == MovetextLexer::Kind::Token && isAnnotation(lexer_.text())) {
        }
        return kind;
    }

    void checkNumber() {
        const std::string& t = lexer_.text();
        unsigned long long value = 0;
        // Stops growing once above 10^12, so a token of 64 digits cannot wrap round to the
        // expected number. A mismatch is only a warning: "7" where 5 is due prints a line and the
        // game goes on as move 5.
        for (char c : t) value = value > 1'000'000'000'000ULL ? value : value * 10 + static_cast<unsigned>(c - '0');
        if (value != static_cast<unsigned long long>(k_))
            std::printf("\nMove %s found, expecting %lld", printable(t, lexer_.truncated()).c_str(), k_);
    }

    int stopAt(MovetextLexer::Kind kind) {
        if (kind == MovetextLexer::Kind::NextGame) {
            std::printf("\nGame #%llu has no result; it ends where the next game begins",
                        static_cast<unsigned long long>(settings_.gameNumber));
            return 0;
        }
        // The lexer gives End both for a finished input and for a failed read, so the buffer has
        // to be asked which it was.
        if (in_.failed()) return kStatusReadError;
        std::printf("\nUnexpected end-of-file found");
        return kStatusEndOfFile;
    }

    int play(Side side) {
        // With a limit of 12.5, White's move 12 has time 12.0 and is played; Black's has 12.5 and
        // ends the walk with 0.
        const double moveTime = static_cast<double>(k_) + (side == White ? 0.0 : 0.5);
        const std::string& token = lexer_.text();
        // Returns before nextPly(), so a result token or a move past the limit does not advance
        // the ply counter.
        if (!(moveTime < settings_.limit) || isResult(token)) return 0;
        game_.nextPly();
        // A cut token never reaches applyMove, because its first 64 characters alone could read as
        // something the file does not say.
        const MoveResult r = lexer_.truncated()
                                 ? MoveResult{MoveResult::Status::Illegal, "not a move in algebraic notation",
                                              std::nullopt, std::nullopt}
                                 : applyMove(game_, token, side);
        const char* dots = side == White ? "." : "...";
        const std::string shown = printable(token, lexer_.truncated());
        switch (r.status) {
            case MoveResult::Status::Illegal:
                std::printf("\nMove %lld%s %s cannot be played: %s", k_, dots, shown.c_str(), r.reason.c_str());
                return kStatusNotReplayable;
            case MoveResult::Status::GameOver: return 0;
            case MoveResult::Status::Applied: break;
        }
        if (r.ambiguousFrom)
            std::printf("\nMove %lld%s %s is ambiguous; the piece on %s moves", k_, dots, shown.c_str(),
                        squareName(*r.ambiguousFrom).c_str());
        return kContinue;
    }

    GameState& game_;
    InputBuffer& in_;
    const ReadSettings& settings_;
    MovetextLexer lexer_;
    long long k_ = 1;
};

}  // namespace

int readGame(GameState& game, InputBuffer& in, const ReadSettings& settings) {
    // The threaded search gets the descriptor instead of `in`, so the file offset is afterwards
    // set to the movetext. That works only while `in` holds no buffered bytes.
    const bool parallel = settings.file >= 0 && settings.threads > 1;
    const GameLocation where = parallel
                                   ? locateGameInFile(settings.file, settings.gameNumber, settings.threads,
                                                      settings.progress, settings.progressContext)
                                   : locateGame(in, settings.gameNumber, settings.progress, settings.progressContext);
    switch (where.status) {
        case GameLocation::Status::ReadError: return kStatusReadError;
        case GameLocation::Status::Missing:
            std::printf("\nGame #%llu does not exist in this file",
                        static_cast<unsigned long long>(settings.gameNumber));
            return kStatusGameMissing;
        case GameLocation::Status::Found: break;
    }
    // `in` goes on from the start of the movetext.
    if (parallel && ::lseek(settings.file, static_cast<off_t>(where.movetextOffset), SEEK_SET) < 0)
        return kStatusReadError;
    if (int status = refuse(where.tags, settings.gameNumber)) return status;
    return Walk(game, in, settings, where.atLineStart).run();
}

}  // namespace kelvast
