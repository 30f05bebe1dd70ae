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

bool isFile(char c) { return c >= 'a' && c <= 'h'; }
bool isRank(char c) { return c >= '1' && c <= '8'; }
bool isCastleLetter(char c) { return c == 'O' || c == 'o' || c == '0'; }

}  // namespace

bool isResult(std::string_view token) {
    return token == "1-0" || token == "0-1" || token == "1/2-1/2" || token == "1/2" || token == "*";
}

std::optional<SanMove> parseSan(std::string_view token) {
    SanMove move;
    if (isResult(token)) {
        move.type = SanMove::Type::GameEnd;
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

    if (!core.empty()) {
        if (auto kind = pieceLetter(core.front())) {
            move.kind = *kind;
            core.remove_prefix(1);
        }
    }
    if (!core.empty()) {
        if (auto promotion = pieceLetter(core.back()); promotion && *promotion != King) {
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

}  // namespace kelvast
