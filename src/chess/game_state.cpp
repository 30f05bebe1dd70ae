/*
 * Keeps a chess position and the past of its pieces in step. Each piece owns a chain of entries
 * that starts in the table and grows at the tail, with the later entries stored in a deque, and
 * the board points at the tail of the piece on each square. A move or castling appends entries,
 * repoints the cells and updates the castling rights and the en passant square; a capture appends
 * a last entry and empties the cell. When a piece is taken, the capture has to run before the
 * move, because the move overwrites the destination cell.
 */
#include "chess/game_state.h"

#include <cstdlib>

#include "chess/start_position.h"

namespace kelvast {

namespace {

// One character per kind for the board dump; upper case for White.
constexpr char kKindLetters[] = ".PNBRQKx";

}  // namespace

int GameState::setupInitialPosition() { return setUp(standardStart()); }

int GameState::setUp(const StartPosition& start) {
    table_ = {};
    board_ = {};
    entries_.clear();
    const std::array<std::optional<Square>, kPieces> squares = assignSlots(start);
    for (Side side : {White, Black}) {
        for (int slot = 0; slot < kSlots; ++slot) {
            HistoryEntry& piece = head(slot, side);
            const std::optional<Square> at = squares[pieceIndex(slot, side)];
            const Square s = at ? *at : slotHome(slot, side);
            piece.side_ = side;
            piece.kind_ = at ? start.board[s.file][s.rank]->kind : Captured;
            piece.file_ = s.file;
            piece.rank_ = s.rank;
            if (at) board_[s.file][s.rank] = &piece;
        }
    }
    castling_ = start.castling;
    enPassant_ = start.enPassant;
    firstMoveNumber_ = start.moveNumber;
    firstSide_ = start.toMove;
    return 0;
}

HistoryEntry* GameState::appendEntry(HistoryEntry* entry) {
    while (entry->next_) entry = entry->next_;
    // The deque keeps its elements in place when it grows at the end, so the pointers held in
    // next_ and in the board stay valid; a vector could move them.
    HistoryEntry& added = entries_.emplace_back();
    added.side_ = entry->side_;
    added.stamp_ = static_cast<std::uint32_t>(ply_);
    entry->next_ = &added;
    return &added;
}

HistoryEntry* GameState::appendMoved(HistoryEntry* entry, Square to) {
    HistoryEntry* added = appendEntry(entry);
    added->file_ = to.file;
    added->rank_ = to.rank;
    added->kind_ = entry->kind_;
    return added;
}

HistoryEntry* GameState::movePiece(HistoryEntry* entry, Square to) {
    const Square from = entry->square();
    HistoryEntry* added = appendMoved(entry, to);
    board_[from.file][from.rank] = nullptr;
    board_[to.file][to.rank] = added;
    if (entry->kind_ == King) castling_[entry->side_] = {-1, -1};
    loseCastlingRook(from);
    enPassant_.reset();
    // The square passed over is the midpoint: e2 to e4 goes from rank 1 to rank 3, so the target
    // is rank 2, e3.
    if (entry->kind_ == Pawn && std::abs(to.rank - from.rank) == 2)
        enPassant_ = Square{from.file, (from.rank + to.rank) / 2};
    return added;
}

void GameState::capturePiece(Square at) {
    HistoryEntry* added = appendEntry(board_[at.file][at.rank]);
    added->file_ = at.file;
    added->rank_ = at.rank;
    added->kind_ = Captured;
    board_[at.file][at.rank] = nullptr;
    loseCastlingRook(at);
}

void GameState::castle(Square king, Square kingTo, Square rook, Square rookTo) {
    HistoryEntry* k = cell(king);
    HistoryEntry* r = cell(rook);
    // Both cells are emptied before either is filled, since one piece may land where the other
    // stood: a king on f1 and a rook on g1 trade squares.
    board_[king.file][king.rank] = nullptr;
    board_[rook.file][rook.rank] = nullptr;
    board_[kingTo.file][kingTo.rank] = kingTo == king ? k : appendMoved(k, kingTo);
    board_[rookTo.file][rookTo.rank] = rookTo == rook ? r : appendMoved(r, rookTo);
    castling_[k->side_] = {-1, -1};
    enPassant_.reset();
}

// A lost right holds file -1, which matches no square on the board, so repeated calls change
// nothing more.
void GameState::loseCastlingRook(Square s) {
    for (Side side : {White, Black})
        for (int& file : castling_[side])
            if (s == Square{file, firstRank(side)}) file = -1;
}

Square GameState::kingSquare(Side side) const {
    const HistoryEntry* king = &head(kKingSlot, side);
    while (king->next_) king = king->next_;
    return king->square();
}

bool GameState::consistent() const {
    int onBoard = 0;
    for (int f = 0; f < kFiles; ++f) {
        for (int r = 0; r < kRanks; ++r) {
            const HistoryEntry* e = board_[f][r];
            if (!e) continue;
            if (e->next_ || e->file_ != f || e->rank_ != r || e->kind_ == Captured) return false;
            ++onBoard;
        }
    }
    int standing = 0;
    for (const HistoryEntry& h : table_) {
        const HistoryEntry* tail = &h;
        while (tail->next_) tail = tail->next_;
        if (tail->kind_ == Captured) continue;
        if (board_[tail->file_][tail->rank_] != tail) return false;
        ++standing;
    }
    // The first loop proves that each occupied cell holds a tail naming that square, the second
    // that each standing piece is on its cell. Equal counts then rule out a cell whose entry
    // belongs to no history in the table.
    return onBoard == standing;
}

std::string GameState::dump() const {
    std::string out;
    for (int r = kRanks - 1; r >= 0; --r) {
        for (int f = 0; f < kFiles; ++f) {
            const HistoryEntry* e = board_[f][r];
            char c = kKindLetters[e ? e->kind_ : 0];
            if (e && e->side_ == Black) c = static_cast<char>(c - 'A' + 'a');
            out += c;
        }
        out += '\n';
    }
    return out;
}

}  // namespace kelvast
