#include "replay/game_reader.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "chess/fen.h"
#include "chess/move_interpreter.h"
#include "chess/piece_search.h"
#include "chess/san_writer.h"
#include "input/messages.h"
#include "input/utf8_text.h"
#include "pgn/annotation_glyphs.h"
#include "pgn/comment_commands.h"
#include "pgn/movetext_lexer.h"
#include "pgn/san.h"

namespace kelvast {

namespace {

// Text of the input as it may be shown: control characters and bytes that
// are not UTF-8 escaped, a cut token marked.
std::string printable(std::string_view text, bool truncated = false) {
    return escapedForMessage(text) + (truncated ? "..." : "");
}

// "no games", "1 game", "347 games".
std::string gamesHeld(std::uint64_t games) {
    if (games == 0) return "no games";
    return std::to_string(games) + (games == 1 ? " game" : " games");
}

// The move mark a move token ends with ("!?" of "Nf3!?", also before or
// after a check mark), as a glyph number; 0 for none.
int markOf(std::string_view token) {
    std::string mark;
    while (!token.empty() && std::string_view("!?+#").find(token.back()) != std::string_view::npos) {
        if (token.back() == '!' || token.back() == '?') mark.insert(mark.begin(), token.back());
        token.remove_suffix(1);
    }
    const std::optional<Annotation> a = annotationOf(mark);
    return a && a->classic ? a->nag : 0;
}

bool isMoveNumber(std::string_view token) {
    if (token.empty() || isNullMove(token)) return false;
    for (char c : token)
        if (c < '0' || c > '9') return false;
    return true;
}

// Sets up the position the game starts from, or refuses the game: a variant
// other than standard chess and Chess960, or a FEN that is no position.
int setUpStart(GameState& game, const std::vector<Tag>& tags, std::uint64_t g) {
    const auto n = static_cast<unsigned long long>(g);
    const GameStart start = gameStart(tags);
    if (start.rules == Rules::Other) {
        printError("\nGame #%llu is a variant game (%s), which is not supported", n,
                   printable(*findTag(tags, "Variant")).c_str());
        return kStatusNotReplayable;
    }
    if (!start.fen) return 0;
    FenReading fen = readFen(*start.fen);
    if (fen.position) {
        const Side toMove = fen.position->toMove;
        game.setUp(*fen.position);
        if (attacked(game, game.kingSquare(opponent(toMove)), toMove))
            fen.error = std::string(sideName(opponent(toMove))) + ", who is not to move, is in check";
    }
    if (!fen.error.empty()) {
        printError("\nGame #%llu has an invalid FEN: %s", n, printable(fen.error).c_str());
        return kStatusNotReplayable;
    }
    for (const std::string& warning : fen.warnings) printWarning("\nGame #%llu: %s", n, printable(warning).c_str());
    return 0;
}

// Walks the movetext: move numbers, White's and Black's moves.
class Walk : private MovetextLexer::NoteSink {
public:
    Walk(GameState& game, InputBuffer& in, const ReadSettings& settings, bool atLineStart)
        : game_(game), in_(in), settings_(settings), lexer_(in, atLineStart) {
        if (settings.record) lexer_.collectNotes(this);
    }

    int run() {
        // When Black moves first, the movetext begins at Black's move.
        bool blackFirst = game_.firstSide() == Black;
        for (k_ = game_.firstMoveNumber();; ++k_, blackFirst = false) {
            MovetextLexer::Kind kind;
            if (!blackFirst) {
                // Number position: a move number, or else already White's move.
                if ((kind = take()) != MovetextLexer::Kind::Token) return stopAt(kind);
                if (endsGame()) return finish();
                if (isMoveNumber(token_)) {
                    checkNumber();
                    if ((kind = take()) != MovetextLexer::Kind::Token) return stopAt(kind);
                }
                if (int status = play(White); status != kContinue) return status;
            }
            // Black's move, perhaps after its own number ("12...").
            while ((kind = take()) == MovetextLexer::Kind::Token && isMoveNumber(token_)) checkNumber();
            if (kind != MovetextLexer::Kind::Token) return stopAt(kind);
            if (int status = play(Black); status != kContinue) return status;
        }
    }

private:
    static constexpr int kContinue = -1;

    // Forms that are read with a warning, once per game each.
    enum Form : unsigned {
        LongAlgebraic = 1 << 0,
        Coordinate = 1 << 1,
        EnPassantMark = 1 << 2,
        UnicodeNotation = 1 << 3,
        AnnotationGlyph = 1 << 4,
        ByteOrderMark = 1 << 5,
        StrayParenthesis = 1 << 6,
        NullMove = 1 << 7,
        MalformedCommand = 1 << 8,
    };

    void warnOnce(Form form, const std::string& text) {
        if (warned_ & form) return;
        warned_ |= form;
        printWarning("\n%s", text.c_str());
    }

    // Where the current token stands: its game, and its line when known.
    std::string where() const {
        std::string text = "game #" + std::to_string(settings_.gameNumber);
        const std::uint64_t offset = lexer_.tokenOffset();
        const std::uint64_t line =
            settings_.lineOf ? settings_.lineOf(offset, settings_.lineContext) : in_.lineOf(offset);
        if (line) text += ", line " + std::to_string(line);
        return text;
    }

    // Where something between the moves stands.
    std::string afterLastMove() const { return lastMove_.empty() ? "before move 1" : "after move " + lastMove_; }

    // The next token that is not an annotation, an en passant mark after a
    // pawn's capture or a stray ')'; token_ holds it with Unicode dashes and
    // '½' read as ASCII.
    MovetextLexer::Kind take() {
        for (;;) {
            const MovetextLexer::Kind kind = lexer_.next();
            if (kind != MovetextLexer::Kind::Token) return kind;
            if (lexer_.skippedByteOrderMark())
                warnOnce(ByteOrderMark, "A byte-order mark " + afterLastMove() + " is skipped");
            const std::string& raw = lexer_.text();
            std::optional<std::string> ascii = asciiNotation(raw);
            unicode_ = ascii.has_value();
            token_ = ascii ? std::move(*ascii) : raw;
            const auto shown = [&] { return printable(raw, lexer_.truncated()); };
            if (const std::optional<Annotation> a = annotationOf(token_)) {
                noteGlyph(a->nag);
                if (!a->classic || unicode_)
                    warnOnce(AnnotationGlyph, "The annotation glyph " + shown() + " " + afterLastMove() +
                                                  " is read as $" + std::to_string(a->nag) + " and skipped");
            } else if (token_ == ")") {
                warnOnce(StrayParenthesis,
                         "A closing parenthesis without an opening one " + afterLastMove() + " is skipped");
            } else if (isEnPassantMark(token_) && lastWasPawnCapture_) {
                lastWasPawnCapture_ = false;  // one mark per capture
                warnOnce(EnPassantMark,
                         "Move " + lastMove_ + " " + shown() + " is marked en passant; read as " + lastSan_);
            } else {
                return kind;
            }
        }
    }

    // Whether the token is a result; one written with Unicode dashes or '½'
    // is named.
    bool endsGame() {
        if (!isResult(token_)) return false;
        if (unicode_)
            warnOnce(UnicodeNotation, "The result " + printable(lexer_.text()) +
                                          " is written with Unicode characters; read as " + token_);
        return true;
    }

    // Warns of each form the applied move `shown` was written in.
    void noteForms(const std::string& shown, const MoveResult& r) {
        const std::string move = "Move " + shown;
        if (r.played->type == PlayedMove::Type::Null) warnOnce(NullMove, move + " is a null move; read as a pass");
        if (r.notation == SanMove::Notation::LongAlgebraic)
            warnOnce(LongAlgebraic, move + " is in long algebraic notation; read as " + r.readAs);
        if (r.notation == SanMove::Notation::Coordinate)
            warnOnce(Coordinate, move + " is in coordinate notation; read as " + r.readAs);
        if (r.enPassantMark) warnOnce(EnPassantMark, move + " is marked en passant; read as " + r.readAs);
        if (unicode_)
            warnOnce(UnicodeNotation,
                     move + " is written with Unicode characters; read as " + (r.readAs.empty() ? token_ : r.readAs));
    }

    void checkNumber() {
        const std::string& t = lexer_.text();
        unsigned long long value = 0;
        for (char c : t) value = value > 1'000'000'000'000ULL ? value : value * 10 + static_cast<unsigned>(c - '0');
        if (value != static_cast<unsigned long long>(k_))
            printWarning("\nMove %s found, expecting %lld", printable(t, lexer_.truncated()).c_str(), k_);
    }

    int stopAt(MovetextLexer::Kind kind) {
        if (kind == MovetextLexer::Kind::NextGame) {
            printWarning("\nGame #%llu has no result; it ends where the next game begins",
                         static_cast<unsigned long long>(settings_.gameNumber));
            return 0;
        }
        if (in_.failed()) return kStatusReadError;
        printError("\nUnexpected end-of-file found");
        return kStatusEndOfFile;
    }

    int play(Side side) {
        // Ply p is applied while (p + 1) / 2 is below the limit.
        const double moveTime = static_cast<double>(game_.ply() + 2) * 0.5;
        if (settings_.warnAtLimit && !(moveTime < settings_.limit) && !isResult(token_))
            printWarning(
                "\nThe default limit of %lld half-moves stopped game #%llu before its end; give -m "
                "with a larger number to convert more",
                game_.ply(), static_cast<unsigned long long>(settings_.gameNumber));
        if (!(moveTime < settings_.limit)) return 0;
        if (endsGame()) return finish();
        game_.nextPly();
        const std::optional<Position> before = settings_.record ? std::optional<Position>(game_) : std::nullopt;
        const MoveResult r = lexer_.truncated()
                                 ? MoveResult{MoveResult::Status::Illegal, "not a move in algebraic notation",
                                              std::nullopt, std::nullopt}
                                 : applyMove(game_, token_, side);
        if (before && r.played) record(*before, *r.played);
        const char* dots = side == White ? "." : "...";
        const std::string shown = printable(lexer_.text(), lexer_.truncated());
        if (r.status == MoveResult::Status::Illegal) {
            printError("\nMove %lld%s %s cannot be played: %s (%s)", k_, dots, shown.c_str(), r.reason.c_str(),
                       where().c_str());
            return kStatusNotReplayable;
        }
        if (!r.played) return 0;  // a result
        lastMove_ = std::to_string(k_) + dots + " " + shown;
        lastSan_ = r.readAs.empty() ? token_ : r.readAs;
        lastWasPawnCapture_ = r.played->kind == Pawn && r.played->capture;
        noteForms(lastMove_, r);
        noteGlyph(markOf(token_));
        if (r.status == MoveResult::Status::GameOver) return finish();
        if (r.ambiguousFrom)
            printWarning("\nMove %lld%s %s is ambiguous; the piece on %s moves", k_, dots, shown.c_str(),
                         squareName(*r.ambiguousFrom).c_str());
        return kContinue;
    }

    // The notes of the last applied ply (or of the start, before ply 1).
    PlyNotes* notes() {
        if (!settings_.record) return nullptr;
        std::vector<PlyNotes>& all = settings_.record->notes;
        const std::size_t ply = settings_.record->plies.size();
        if (all.size() <= ply) all.resize(ply + 1);
        return &all[ply];
    }

    // A comment the lexer skips follows the last applied ply.
    void comment(std::string_view text) override {
        PlyNotes* n = notes();
        readComment(text, n->comments);
        if (n->comments.malformed.empty()) return;
        warnOnce(MalformedCommand, "The command " + printable(n->comments.malformed) + " " + afterLastMove() +
                                       " cannot be read and is dropped");
        n->comments.malformed.clear();
    }
    void glyph(int nag) override { noteGlyph(nag); }

    // The game has ended at a result or a mate: the comments and marks that
    // follow, on the mate and after the result, are the last ply's.
    int finish() {
        if (!settings_.record) return 0;
        bool afterResult = isResult(token_);
        while (lexer_.next() == MovetextLexer::Kind::Token) {
            const std::optional<std::string> ascii = asciiNotation(lexer_.text());
            const std::string_view token = ascii ? *ascii : lexer_.text();
            if (const std::optional<Annotation> a = annotationOf(token); a && !afterResult) {
                noteGlyph(a->nag);
            } else if (afterResult || !isResult(token)) {
                break;
            } else {
                afterResult = true;
            }
        }
        return 0;
    }

    // The first move mark ($1 to $6) a ply is given is its own.
    void noteGlyph(int nag) {
        PlyNotes* n = notes();
        if (n && n->glyph == 0 && nag >= 1 && nag <= 6) n->glyph = nag;
    }

    void record(const Position& before, const PlayedMove& m) {
        settings_.record->plies.push_back({writeSan(before, m), m.from, m.to, m.type == PlayedMove::Type::Null});
    }

    GameState& game_;
    InputBuffer& in_;
    const ReadSettings& settings_;
    MovetextLexer lexer_;
    long long k_ = 1;
    std::string token_;     // the current token, dashes and '½' read as ASCII
    bool unicode_ = false;  // whether token_ was read so
    std::string lastMove_;  // the last applied move as written, "12. Nf3"
    std::string lastSan_;   // the same in SAN
    bool lastWasPawnCapture_ = false;
    unsigned warned_ = 0;  // the Forms warned of
};

}  // namespace

int readGame(GameState& game, InputBuffer& in, const ReadSettings& settings) {
    const bool parallel = in.file() >= 0 && settings.threads > 1;
    const std::uint64_t located = settings.inputIsTheGame ? 1 : settings.gameNumber;
    const GameLocation where =
        parallel ? locateGameInFile(in.file(), located, settings.threads, settings.progress, settings.progressContext)
                 : locateGame(in, located, settings.progress, settings.progressContext);
    switch (where.status) {
        case GameLocation::Status::ReadError: return kStatusReadError;
        case GameLocation::Status::Missing:
            printError("\nGame #%llu does not exist in this file, which holds %s",
                       static_cast<unsigned long long>(settings.gameNumber), gamesHeld(where.gamesHeld).c_str());
            return kStatusGameMissing;
        case GameLocation::Status::Found: break;
    }
    if (parallel && !in.seek(where.movetextOffset)) return kStatusReadError;
    if (where.tagsDropped)
        printWarning("\nGame #%llu has more than %zu tag pairs; those after the %zuth are ignored",
                     static_cast<unsigned long long>(settings.gameNumber), kMaxTags, kMaxTags);
    if (int status = setUpStart(game, where.tags, settings.gameNumber)) return status;
    if (settings.record) settings.record->tags = where.tags;
    return Walk(game, in, settings, where.atLineStart).run();
}

}  // namespace kelvast
