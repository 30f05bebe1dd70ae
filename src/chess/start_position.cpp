/*
 * Builds the standard start and matches the pieces of any start to the 16 slots of their side.
 * Each side is handled on its own, in two passes: first every kind fills its own slots, nearest
 * pair first, then the pieces left over take what is still free. Ties are settled by order alone,
 * so the piece lists are kept sorted, the slot lists ascending, and comparisons strict.
 */
#include "chess/start_position.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace kelvast {

namespace {

constexpr std::array<PieceKind, kFiles> kBackRank = {Rook, Knight, Bishop, Queen, King, Bishop, Knight, Rook};

constexpr int kPawnSlots[] = {8, 9, 10, 11, 12, 13, 14, 15};

// The slots of each kind, by slot number.
std::vector<int> slotsOf(PieceKind kind) {
    // Each list is ascending, which is what sends a tie to the lower slot. The king gets no list
    // because assignSlots places it directly.
    switch (kind) {
        case Queen: return {3};
        case Rook: return {0, 7};
        case Bishop: return {2, 5};
        case Knight: return {1, 6};
        case Pawn: return {std::begin(kPawnSlots), std::end(kPawnSlots)};
        default: return {};
    }
}

// The sum is even on a1 (0 + 0), a dark square, and odd on b1 (1 + 0), a light one.
bool dark(Square s) { return (s.file + s.rank) % 2 == 0; }

struct Candidate {
    Square square;
    int fromFirst;  // ranks from its side's first rank

    // Lower file first, then nearer its own first rank.
    bool before(const Candidate& other) const {
        return square.file != other.square.file ? square.file < other.square.file : fromFirst < other.fromFirst;
    }
};

int distance(const Candidate& piece, int slot, Side side, bool bishopColours) {
    const Square home = slotHome(slot, side);
    const int d = std::abs(piece.square.file - home.file) + std::abs(piece.square.rank - home.rank);
    // The plain distance is at most 7 + 7 = 14, so 16 more puts any slot of the wrong colour
    // behind both the right ones. A bishop on c2 is 1 from c1 but of the other colour, 17 in all,
    // and so prefers f1 at 3 + 1 = 4.
    return bishopColours && dark(piece.square) != dark(home) ? d + 16 : d;
}

// The free slot in `choices` (ascending) nearest to `piece`, or -1.
int nearestSlot(const Candidate& piece, Side side, const std::vector<int>& choices) {
    int best = -1;
    // The strict comparison keeps the earlier slot on a tie.
    for (int slot : choices)
        if (best < 0 || distance(piece, slot, side, false) < distance(piece, best, side, false)) best = slot;
    return best;
}

}  // namespace

StartPosition standardStart() {
    StartPosition start;
    for (int f = 0; f < kFiles; ++f) {
        start.board[f][0] = Piece{kBackRank[f], White};
        start.board[f][1] = Piece{Pawn, White};
        start.board[f][6] = Piece{Pawn, Black};
        start.board[f][7] = Piece{kBackRank[f], Black};
    }
    start.castling = {{{kFiles - 1, 0}, {kFiles - 1, 0}}};  // the rooks on the h- and a-files
    return start;
}

std::array<std::optional<Square>, kPieces> assignSlots(const StartPosition& start) {
    std::array<std::optional<Square>, kPieces> squares{};
    for (Side side : {White, Black}) {
        std::array<bool, kSlots> taken{};
        const auto take = [&](int slot, Square s) {
            squares[pieceIndex(slot, side)] = s;
            taken[slot] = true;
        };
        // Collected over all kinds and placed only after the loop, so that a spare queen can't
        // take a pawn slot before the pawns have chosen.
        std::vector<Candidate> leftovers;
        for (PieceKind kind : {King, Queen, Rook, Bishop, Knight, Pawn}) {
            std::vector<Candidate> pieces;
            for (int f = 0; f < kFiles; ++f)
                for (int r = 0; r < kRanks; ++r)
                    if (const auto& p = start.board[f][r]; p && p->kind == kind && p->side == side)
                        pieces.push_back({{f, r}, side == White ? r : kRanks - 1 - r});
            // No two pieces share both file and rank, so the order is total and the result doesn't
            // depend on how the sort treats equals.
            std::sort(pieces.begin(), pieces.end(), [](const Candidate& a, const Candidate& b) { return a.before(b); });
            if (kind == King) {
                if (!pieces.empty()) take(kKingSlot, pieces.front().square);
                continue;
            }
            std::vector<int> slots = slotsOf(kind);
            // Each round fixes one pair and removes both, until pieces or slots run out. With
            // queens on c1 and d2, both are 1 from d1; c1 sorts first and takes the slot, and d2
            // is left over.
            while (!pieces.empty() && !slots.empty()) {
                std::size_t bestPiece = 0, bestSlot = 0;
                int best = -1;
                for (std::size_t i = 0; i < pieces.size(); ++i) {
                    for (std::size_t j = 0; j < slots.size(); ++j) {
                        // Pieces and slots are in the order of the ties, so
                        // the first pair of the smallest distance wins.
                        const int d = distance(pieces[i], slots[j], side, kind == Bishop);
                        if (best < 0 || d < best) {
                            best = d;
                            bestPiece = i;
                            bestSlot = j;
                        }
                    }
                }
                take(slots[bestSlot], pieces[bestPiece].square);
                // Erasing keeps the rest in order, which the tie rule needs in the next round;
                // swapping with the last element would break it.
                pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(bestPiece));
                slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(bestSlot));
            }
            // At most 8 pawns: only pieces are left over, in order.
            leftovers.insert(leftovers.end(), pieces.begin(), pieces.end());
        }
        for (const Candidate& piece : leftovers) {
            // Rebuilt for each piece, as the one before has just used up a slot.
            std::vector<int> freePawnSlots, freeSlots;
            for (int slot = 0; slot < kSlots; ++slot) {
                if (taken[slot]) continue;
                freeSlots.push_back(slot);
                if (slot >= kFiles) freePawnSlots.push_back(slot);
            }
            // A free pawn slot wins even when another is nearer: with only h2 free among them, a
            // spare queen on a8 goes there at 7 + 6 = 13, though a1 is 7 away. The result is -1
            // once all 16 slots are taken, and the piece then gets none.
            const int slot = nearestSlot(piece, side, freePawnSlots.empty() ? freeSlots : freePawnSlots);
            if (slot >= 0) take(slot, piece.square);
        }
    }
    return squares;
}

}  // namespace kelvast
