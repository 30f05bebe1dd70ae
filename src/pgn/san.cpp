#include "pgn/san.h"

namespace kelvast {

namespace {

std::optional<PieceKind> pieceLetter(char c) {
    switch (c) {
        case 'N': return Knight;
        case 'B': return Bishop;
        case 'R': return Rook;
        case 'Q': return Queen;
        case 'K': return King;
        default: return std::nullopt;
    }
}

// A promotion letter; coordinate and long algebraic moves may write it in
// lower case (e7e8q).
std::optional<PieceKind> promotionLetter(char c, bool anyCase) {
    if (anyCase && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const std::optional<PieceKind> kind = pieceLetter(c);
    if (kind == King) return std::nullopt;
    return kind;
}

bool isFile(char c) { return c >= 'a' && c <= 'h'; }
bool isRank(char c) { return c >= '1' && c <= '8'; }
bool isCastleLetter(char c) { return c == 'O' || c == 'o' || c == '0'; }
bool isSquare(std::string_view s) { return s.size() >= 2 && isFile(s[0]) && isRank(s[1]); }
Square squareAt(std::string_view s) { return {s[0] - 'a', s[1] - '1'}; }

// Removes an en passant mark at the end of `core`.
bool removeEnPassantMark(std::string_view& core) {
    for (std::string_view mark : {"e.p.", "e.p", "ep"}) {
        if (core.size() > mark.size() && core.ends_with(mark)) {
            core.remove_suffix(mark.size());
            return true;
        }
    }
    return false;
}

// A move that names both squares (after any piece letter, which `move`
// already holds): <square> ('-' | 'x') <square> ['='] [QRBN] in long
// algebraic form, or <square> <square> [QRBN] in coordinate form; the
// promotion letter may be in lower case. A piece letter with no '-' (Qh4e1,
// Qh4xe1) is SAN with a full source square, read by the caller.
std::optional<SanMove> parseSquares(std::string_view core, SanMove move, bool pieceGiven) {
    if (!isSquare(core)) return std::nullopt;
    const Square from = squareAt(core);
    core.remove_prefix(2);
    const char separator = !core.empty() && (core[0] == '-' || core[0] == 'x') ? core[0] : 0;
    if (separator) core.remove_prefix(1);
    if (pieceGiven && separator != '-') return std::nullopt;
    if (!isSquare(core)) return std::nullopt;
    move.to = squareAt(core);
    core.remove_prefix(2);
    if (separator && !core.empty() && core[0] == '=') core.remove_prefix(1);
    if (core.size() == 1) {
        move.promotion = promotionLetter(core[0], true);
        if (!move.promotion) return std::nullopt;
        core.remove_prefix(1);
    }
    if (!core.empty()) return std::nullopt;
    move.notation = separator ? SanMove::Notation::LongAlgebraic : SanMove::Notation::Coordinate;
    move.kindFromSource = !pieceGiven;
    move.fromFile = from.file;
    move.fromRank = from.rank;
    move.capture = separator == 'x';
    return move;
}

// SAN after any piece letter: [a-h][1-8][x]<square>[[=]QRBN].
std::optional<SanMove> parseRest(std::string_view core, SanMove move) {
    if (!core.empty()) {
        if (auto promotion = promotionLetter(core.back(), false)) {
            move.promotion = promotion;
            core.remove_suffix(1);
            if (!core.empty() && core.back() == '=') core.remove_suffix(1);
        }
    }
    if (core.size() < 2 || !isFile(core[core.size() - 2]) || !isRank(core.back())) return std::nullopt;
    move.to = {core[core.size() - 2] - 'a', core.back() - '1'};
    core.remove_suffix(2);
    if (!core.empty() && core.back() == 'x') {
        move.capture = true;
        core.remove_suffix(1);
    }
    // What is left is the source hint: a file, a rank, or both.
    if (!core.empty() && isFile(core.front())) {
        move.fromFile = core.front() - 'a';
        core.remove_prefix(1);
    }
    if (!core.empty() && isRank(core.front())) {
        move.fromRank = core.front() - '1';
        core.remove_prefix(1);
    }
    if (!core.empty()) return std::nullopt;
    return move;
}

}  // namespace

bool isResult(std::string_view token) {
    return token == "1-0" || token == "0-1" || token == "1/2-1/2" || token == "1/2" || token == "*";
}

bool isNullMove(std::string_view token) { return token == "--" || token == "Z0" || token == "0000"; }

bool isEnPassantMark(std::string_view token) { return token == "e.p." || token == "e.p" || token == "ep"; }

char sanLetter(PieceKind kind) {
    switch (kind) {
        case Knight: return 'N';
        case Bishop: return 'B';
        case Rook: return 'R';
        case Queen: return 'Q';
        case King: return 'K';
        default: return 0;
    }
}

std::optional<SanMove> parseSan(std::string_view token) {
    SanMove move;
    if (isResult(token)) {
        move.type = SanMove::Type::GameEnd;
        return move;
    }
    if (isNullMove(token)) {
        move.type = SanMove::Type::Null;
        return move;
    }
    // Trailing check, mate and annotation marks.
    std::string_view core = token;
    while (!core.empty() && std::string_view("+#!?").find(core.back()) != std::string_view::npos) {
        if (core.back() == '#') move.mates = true;
        core.remove_suffix(1);
    }

    if (core.size() == 3 || core.size() == 5) {
        bool castle = true;
        for (std::size_t i = 0; i < core.size(); ++i)
            castle &= i % 2 ? core[i] == '-' : isCastleLetter(core[i]);
        if (castle) {
            move.type = core.size() == 3 ? SanMove::Type::CastleKingside : SanMove::Type::CastleQueenside;
            move.kind = King;
            return move;
        }
    }

    move.enPassantMark = removeEnPassantMark(core);
    bool pieceGiven = false;
    if (!core.empty()) {
        if (auto kind = pieceLetter(core.front())) {
            move.kind = *kind;
            pieceGiven = true;
            core.remove_prefix(1);
        }
    }
    std::optional<SanMove> read = parseSquares(core, move, pieceGiven);
    if (!read) read = parseRest(core, move);
    // An en passant mark stands only after a pawn capture.
    if (read && read->enPassantMark &&
        (read->kind != Pawn || read->fromFile < 0 || read->fromFile == read->to.file || read->promotion))
        return std::nullopt;
    return read;
}

}  // namespace kelvast
