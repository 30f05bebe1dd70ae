/*
 * Keeps the board and the per-piece histories in step while a game is replayed. Setup points each
 * starting cell at a history head; moves and captures then append an entry through appendEntry and
 * update the cells, while consistent() and dump() only read the result. setupInitialPosition comes
 * first, since the cells are null until then.
 */
#include "game/game_state.h"

namespace kelvast {

namespace {

constexpr std::array<PieceKind, kFiles> kBackRank = {Rook, Knight, Bishop, Queen, King, Bishop, Knight, Rook};

// One character per kind for the board dump; upper case for White.
constexpr char kKindLetters[] = ".PNBRQKx";

}  // namespace

const char* kindName(PieceKind k) {
    static constexpr const char* kNames[] = {"", "pawn", "knight", "bishop", "rook", "queen", "king", "captured piece"};
    return kNames[k];
}

// Valid only for a square on the board: {4, 3} gives "e4".
std::string squareName(Square s) {
    return {static_cast<char>('a' + s.file), static_cast<char>('1' + s.rank)};
}

int GameState::setupInitialPosition() {
    for (int f = 0; f < kFiles; ++f) {
        for (Side side : {White, Black}) {
            HistoryEntry& piece = head(f, side);
            piece.side_ = side;
            piece.kind_ = kBackRank[f];
            piece.file_ = f;
            piece.rank_ = side == White ? 0 : 7;
            HistoryEntry& pawn = head(8 + f, side);
            pawn.side_ = side;
            pawn.kind_ = Pawn;
            pawn.file_ = f;
            pawn.rank_ = side == White ? 1 : 6;
            board_[f][piece.rank_] = &piece;
            board_[f][pawn.rank_] = &pawn;
        }
    }
    return 0;
}

// Walks to the tail first, so any entry of the piece will do. Growing a deque at its end leaves
// existing elements in place, which keeps the pointers in cells and next links valid.
HistoryEntry* GameState::appendEntry(HistoryEntry* entry) {
    while (entry->next_) entry = entry->next_;
    HistoryEntry& added = entries_.emplace_back();
    added.side_ = entry->side_;
    added.stamp_ = static_cast<std::uint32_t>(ply_);
    entry->next_ = &added;
    return &added;
}

// Whatever stands on `to` is overwritten without an entry, so a capture must be recorded with
// capturePiece first.
HistoryEntry* GameState::movePiece(HistoryEntry* entry, Square to) {
    HistoryEntry* added = appendEntry(entry);
    added->file_ = to.file;
    added->rank_ = to.rank;
    added->kind_ = entry->kind_;
    board_[entry->file_][entry->rank_] = nullptr;
    board_[to.file][to.rank] = added;
    return added;
}

// The square must be occupied, as its entry is dereferenced.
void GameState::capturePiece(Square at) {
    HistoryEntry* added = appendEntry(board_[at.file][at.rank]);
    added->file_ = at.file;
    added->rank_ = at.rank;
    added->kind_ = Captured;
    board_[at.file][at.rank] = nullptr;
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
    // Equal counts rule out a cell whose entry belongs to no history: 32 each at the start, 31
    // after one capture.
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
