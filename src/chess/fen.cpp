/*
 * Turns FEN text into a start position or a reason for refusing it. readFen splits the text into
 * fields and fills one StartPosition step by step; the helpers that can refuse return a string,
 * and the first non-empty one becomes the error. The order of steps matters: castling and en
 * passant are judged against the board and the side to move, so these must be read first. Castling
 * rights that do not fit the board are dropped with a warning, an en passant square that does not
 * fit is dropped silently.
 */
#include "chess/fen.h"

#include <array>
#include <climits>

namespace kelvast {

namespace {

// One letter per kind, as the placement writes White's pieces.
constexpr std::string_view kKindLetters = ".PNBRQK";

// Tab to carriage return are the codes 9 to 13, so line breaks part fields too. Unlike
// std::isspace, this ignores the locale and accepts a negative char.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The views point into the storage behind `text` and must not outlive it. No field is ever empty:
// a run of white space is one gap, and trailing white space adds nothing.
std::vector<std::string_view> fieldsOf(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !isSpace(text[i])) ++i;
        if (i > start) fields.push_back(text.substr(start, i - start));
    }
    return fields;
}

std::string quoted(std::string_view field) { return "\"" + std::string(field) + "\""; }

std::string sideWord(Side s, bool capital) { return capital ? sideName(s) : s == White ? "white" : "black"; }

// "no fields", "two kings", "17 pieces".
std::string count(int n, const char* one, const char* many) {
    // n indexes the words, so it must not be negative; from 9 on digits are used. Zero takes the
    // plural, as in "no fields".
    static constexpr const char* kWords[] = {"no", "one", "two", "three", "four", "five", "six", "seven", "eight"};
    const std::string number = n < 9 ? kWords[n] : std::to_string(n);
    return number + " " + (n == 1 ? one : many);
}

// The placement field into `board`; an empty string or why it cannot be read.
std::string readPlacement(std::string_view field, StartPosition& start) {
    // FEN lists rank 8 first, so the index runs down from 7 to 0, while `file` counts the squares
    // filled in the current rank.
    int rank = kRanks - 1;
    int file = 0;
    for (char c : field) {
        if (c == '/') {
            // A short rank leaves the loop with `file` below 8, so the check after the loop names
            // this rank.
            if (file != kFiles) break;
            if (--rank < 0) return "the piece placement has more than 8 ranks";
            file = 0;
        } else if (c >= '1' && c <= '8') {
            // A digit can overshoot: "4K4" reaches 4 + 1 + 4 = 9, which ends the loop below before
            // another square is written.
            file += c - '0';
        } else {
            const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            // The index found is cast to PieceKind, so the order of kKindLetters must match the
            // enum. The '.' only fills index 0, and a '.' in the text is refused like any other
            // unknown character.
            const std::size_t kind = kKindLetters.find(upper);
            if (kind == std::string_view::npos || kind == 0)
                return std::string("the piece placement holds '") + c + "', which is no piece";
            if (file >= kFiles) break;
            start.board[file][rank] = Piece{static_cast<PieceKind>(kind), upper == c ? White : Black};
            ++file;
        }
        if (file > kFiles) break;
    }
    if (file != kFiles) return "rank " + std::to_string(rank + 1) + " of the piece placement does not hold 8 squares";
    // With seven ranks the last one read has index 1, so the message says 8 - 1 = 7.
    if (rank != 0) return "the piece placement has " + std::to_string(kRanks - rank) + " ranks, not 8";
    return {};
}

// Kings, piece and pawn counts, and pawns on the first or last rank.
std::string checkMaterial(const StartPosition& start) {
    for (Side side : {White, Black}) {
        int kings = 0, pieces = 0, pawns = 0;
        for (const auto& rank : start.board)
            for (const auto& p : rank)
                if (p && p->side == side) {
                    ++pieces;
                    kings += p->kind == King;
                    pawns += p->kind == Pawn;
                }
        const std::string who = sideWord(side, true);
        if (kings != 1) return who + " has " + (kings == 0 ? "no king" : count(kings, "king", "kings"));
        // King and pawns are part of this count, so 16 is a full starting set.
        if (pieces > 16) return who + " has " + std::to_string(pieces) + " pieces, more than 16";
        if (pawns > 8) return who + " has " + std::to_string(pawns) + " pawns, more than 8";
    }
    for (int f = 0; f < kFiles; ++f)
        for (int r : {0, kRanks - 1})
            if (const auto& p = start.board[f][r]; p && p->kind == Pawn)
                return "a " + sideWord(p->side, false) + " pawn stands on " + squareName({f, r});
    return {};
}

bool rookOf(const StartPosition& start, Side side, int file) {
    const auto& p = start.board[file][firstRank(side)];
    return p && p->kind == Rook && p->side == side;
}

// The castling field: which rooks each side may castle with. Returns why the
// field cannot be read, or an empty string; dropped rights go to `warnings`.
std::string readCastling(std::string_view field, StartPosition& start, std::vector<std::string>& warnings) {
    if (field == "-") return {};
    // The rook file each letter names, as chess libraries read it: K and Q
    // the outermost rook on that side of the king (or the corner), a file
    // letter that file.
    struct Right {
        char letter;
        Side side;
        int file;
    };
    // Filled from the whole field before start.castling is touched, so a refused field sets no
    // rights.
    std::vector<Right> rights;
    for (char c : field) {
        const Side side = c >= 'a' && c <= 'z' ? Black : White;
        // Whatever is not a lower-case letter is shifted as if it were a capital. Digits and signs
        // then match neither branch below, so the field is refused.
        const char lower = side == White ? static_cast<char>(c - 'A' + 'a') : c;
        int file = -1;
        if (lower >= 'a' && lower <= 'h') {
            file = lower - 'a';
        } else if (lower == 'k' || lower == 'q') {
            const int rank = firstRank(side);
            const bool kingside = lower == 'k';
            // Walks from the corner inwards and stops at the side's first rook or king. On
            // "RR2K2R", K gives file 7 and Q file 0. If the king comes first there is no rook
            // beyond it, and the corner is taken so that the later warning can name h1 or a1.
            for (int f = kingside ? kFiles - 1 : 0; f >= 0 && f < kFiles; f += kingside ? -1 : 1) {
                const auto& p = start.board[f][rank];
                if (p && p->side == side && (p->kind == Rook || p->kind == King)) {
                    if (p->kind == Rook) file = f;
                    break;
                }
            }
            if (file < 0) file = kingside ? kFiles - 1 : 0;
        } else {
            return "the castling field " + quoted(field) + " cannot be read";
        }
        bool repeated = false;
        // K and H may name the same rook. It must count once, or it would use up two of the side's
        // two places and could be warned about twice.
        for (const Right& r : rights) repeated |= r.side == side && r.file == file;
        if (!repeated) rights.push_back({c, side, file});
    }
    for (Side side : {White, Black}) {
        int named = 0;
        for (const Right& r : rights) named += r.side == side;
        if (named > 2)
            return "the castling field " + quoted(field) + " names more than two " + sideWord(side, false) + " rooks";
    }
    for (Side side : {White, Black}) {
        const int rank = firstRank(side);
        int king = -1;
        for (int f = 0; f < kFiles; ++f)
            if (const auto& p = start.board[f][rank]; p && p->kind == King && p->side == side) king = f;
        // Of the rights' rooks, the outermost on each side of the king counts.
        for (const Right& r : rights) {
            if (r.side != side || king < 0 || !rookOf(start, side, r.file)) continue;
            // A negative entry means no right yet. With the king on e1 and rooks on f1 and h1,
            // "FH" first stores 5, then 7 replaces it because it is further out.
            int& file = start.castling[side][r.file > king ? Kingside : Queenside];
            if (file < 0 || (r.file > king ? r.file > file : r.file < file)) file = r.file;
        }
        // Needs a second pass, because only after all rights are seen is it known which rook won:
        // in "FH", F loses to a letter that comes after it. The reasons are tested in order, since
        // the last one means something only when king and rook are in place.
        for (const Right& r : rights) {
            if (r.side != side) continue;
            const std::string rook = sideWord(side, false) + " rook";
            std::string why;
            if (king < 0)
                why = "the " + sideWord(side, false) + " king is not on its first rank";
            else if (!rookOf(start, side, r.file))
                why = "no " + rook + " stands on " + squareName({r.file, rank});
            else if (start.castling[side][r.file > king ? Kingside : Queenside] != r.file)
                why = "the " + rook + " further out on that side holds the right";
            else
                continue;
            warnings.push_back(std::string("castling right ") + r.letter + " of its FEN is dropped: " + why);
        }
    }
    return {};
}

// An en passant square that a two-square advance of the side not to move can
// have made: on that side's third rank, empty, with the pawn just beyond it
// and the square it came from empty.
std::optional<Square> enPassantSquare(const StartPosition& start, std::string_view field) {
    if (field == "-") return std::nullopt;
    // readFen has already checked that the field is a letter a to h and a digit 1 to 8, and has
    // set toMove.
    const Square s{field[0] - 'a', field[1] - '1'};
    const Side mover = opponent(start.toMove);
    const int dir = direction(mover);
    // For d6 with White to move, the mover is Black: d6 and d7 must be empty and a black pawn must
    // stand on d5. The rank test comes first and keeps the neighbouring ranks on the board.
    if (s.rank != (mover == White ? 2 : 5) || start.board[s.file][s.rank] || start.board[s.file][s.rank - dir])
        return std::nullopt;
    const auto& pawn = start.board[s.file][s.rank + dir];
    if (!pawn || pawn->kind != Pawn || pawn->side != mover) return std::nullopt;
    return s;
}

bool allDigits(std::string_view field) {
    for (char c : field)
        if (c < '0' || c > '9') return false;
    return !field.empty();
}

}  // namespace

FenReading readFen(std::string_view text) {
    FenReading reading;
    // Moves `reading` out, so it is only fit for use in a return statement. The position is still
    // unset then, as it is assigned only at the very end.
    const auto refuse = [&reading](std::string why) {
        reading.error = std::move(why);
        reading.warnings.clear();
        return std::move(reading);
    };
    const std::vector<std::string_view> fields = fieldsOf(text);
    if (fields.size() < 4 || fields.size() > 6)
        return refuse("it has " + count(static_cast<int>(fields.size()), "field", "fields") + ", not 4 to 6");
    StartPosition start;
    if (std::string why = readPlacement(fields[0], start); !why.empty()) return refuse(why);
    if (fields[1] != "w" && fields[1] != "b") return refuse("the side to move " + quoted(fields[1]) + " is not w or b");
    start.toMove = fields[1] == "w" ? White : Black;
    const std::string_view ep = fields[3];
    // Checks the form only; whether the square fits the board is decided once the position is
    // filled in.
    if (ep != "-" && (ep.size() != 2 || ep[0] < 'a' || ep[0] > 'h' || ep[1] < '1' || ep[1] > '8'))
        return refuse("the en passant field " + quoted(ep) + " is not - or a square");
    if (fields.size() > 4 && !allDigits(fields[4]))
        return refuse("the halfmove clock " + quoted(fields[4]) + " is not a number");
    if (fields.size() > 5 && !allDigits(fields[5]))
        return refuse("the fullmove number " + quoted(fields[5]) + " is not a number");
    // Must precede readCastling, which looks for a single king per side.
    if (std::string why = checkMaterial(start); !why.empty()) return refuse(why);
    if (std::string why = readCastling(fields[2], start, reading.warnings); !why.empty()) return refuse(why);
    start.enPassant = enPassantSquare(start, ep);
    if (fields.size() > 5) {
        long long n = 0;
        // Stops growing once past INT_MAX, so n stays below about 2.2e10 and cannot overflow
        // however many digits follow. 99999999999 ends as INT_MAX, and 0 becomes 1.
        for (char c : fields[5]) n = n > INT_MAX ? n : n * 10 + (c - '0');
        start.moveNumber = n < 1 ? 1 : n > INT_MAX ? INT_MAX : static_cast<int>(n);
    }
    reading.position = start;
    return reading;
}

}  // namespace kelvast
