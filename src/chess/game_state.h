// The state of the game being replayed: the 32 position histories, the board
// that maps each square to the history tail of the piece standing there, and
// the ply counter that stamps new entries.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "pgn/terms.h"

namespace kelvast {

constexpr int kSlots = 16;   // pieces per side, named by their starting square
constexpr int kPieces = 32;  // both sides

// One position of one piece.
//   word, from the least significant bit: side (1 bit), kind (4 bits),
//   file (4 bits), rank (4 bits); the other 19 bits are unused.
//   stamp: the ply at which the piece reached this entry (0 for the initial
//   entries); it holds the full ply count, so times never wrap.
//   next: the following entry of the same piece, or null at the tail.
class HistoryEntry {
public:
    Side side() const { return static_cast<Side>(side_); }
    PieceKind kind() const { return static_cast<PieceKind>(kind_); }
    int file() const { return file_; }
    int rank() const { return rank_; }
    Square square() const { return {file(), rank()}; }
    std::uint32_t stamp() const { return stamp_; }
    const HistoryEntry* next() const { return next_; }

private:
    friend class GameState;
    std::uint32_t side_ : 1 = 0;
    std::uint32_t kind_ : 4 = 0;
    std::uint32_t file_ : 4 = 0;
    std::uint32_t rank_ : 4 = 0;
    std::uint32_t stamp_ = 0;
    HistoryEntry* next_ = nullptr;
};

// The heads of the 32 histories, indexed by pieceIndex(slot, side).
using PieceTable = std::array<HistoryEntry, kPieces>;
// Cells indexed [file][rank]: null, or the tail entry of the piece there.
using Board = std::array<std::array<HistoryEntry*, kRanks>, kFiles>;

constexpr int pieceIndex(int slot, Side side) { return 2 * slot + side; }

// Slots 0-7: the back-rank pieces on files a-h; 8 + f: the pawn of file f.
constexpr int kQueenRookSlot = 0;
constexpr int kKingSlot = 4;
constexpr int kKingRookSlot = 7;

// The square a slot's piece starts on in the standard initial position.
constexpr Square slotHome(int slot, Side side) {
    return {slot % kFiles, slot < kFiles ? (side == White ? 0 : 7) : (side == White ? 1 : 6)};
}
// The rank a side's king and rooks start on.
constexpr int firstRank(Side side) { return side == White ? 0 : kRanks - 1; }

enum CastlingSide : std::uint8_t { Kingside = 0, Queenside = 1 };
// For each side and castling side, the file of the rook on the side's first
// rank that it may still castle with, or -1.
using CastlingRooks = std::array<std::array<int, 2>, 2>;

struct StartPosition;

class GameState {
public:
    GameState() = default;
    GameState(const GameState&) = delete;
    GameState& operator=(const GameState&) = delete;

    // Places the 32 pieces on their starting squares with stamp 0.
    int setupInitialPosition();
    // Replaces the position with `start`: each piece takes its slot by the
    // slot rule (assignSlots). A slot that no piece takes is absent for the
    // whole game: its head has kind Captured, names the slot's home square and
    // stands on no cell. Needs one king per side.
    int setUp(const StartPosition& start);

    // Appends an entry to the history that `entry` belongs to, stamped with
    // the ply counter; the caller fills in file, rank and kind.
    HistoryEntry* appendEntry(HistoryEntry* entry);
    // The piece whose current entry is `entry` now stands on `to`; the square
    // `entry` names is cleared. Returns the new entry.
    HistoryEntry* movePiece(HistoryEntry* entry, Square to);
    // The piece on `at` has been taken there.
    void capturePiece(Square at);
    // The king on `king` and the rook on `rook` castle to `kingTo` and
    // `rookTo`; a piece that keeps its square gets no new entry.
    void castle(Square king, Square kingTo, Square rook, Square rookTo);
    // Changes the kind of a piece's current entry (promotion).
    void setKind(HistoryEntry* entry, PieceKind kind) { entry->kind_ = kind; }

    const HistoryEntry* cell(Square s) const { return board_[s.file][s.rank]; }
    HistoryEntry* cell(Square s) { return board_[s.file][s.rank]; }
    const HistoryEntry& head(int slot, Side side) const { return table_[pieceIndex(slot, side)]; }
    HistoryEntry& head(int slot, Side side) { return table_[pieceIndex(slot, side)]; }

    long long ply() const { return ply_; }
    void nextPly() { ++ply_; }

    // The move number and the side of ply 1.
    int firstMoveNumber() const { return firstMoveNumber_; }
    Side firstSide() const { return firstSide_; }
    // The square of `side`'s king (slot K, which always holds the king).
    Square kingSquare(Side side) const;
    // The file of the rook `side` may still castle with toward `wing`, or -1.
    // A right is lost when the king or that rook moves, or the rook is taken.
    int castlingRook(Side side, CastlingSide wing) const { return castling_[side][wing]; }
    // The square a pawn passed over in a two-square advance on the last ply
    // (before ply 1, the en passant square of the start), where an enemy pawn
    // may take it en passant.
    std::optional<Square> enPassant() const { return enPassant_; }

    // Whether board and histories agree: every occupied cell holds the tail
    // of a piece on that square, and every piece not taken stands on its cell.
    bool consistent() const;
    // The board as eight lines of text, rank 8 first: "rnbqkbnr" for Black's
    // back rank, "PPPPPPPP" for White's pawns, '.' for an empty square.
    std::string dump() const;

private:
    // A new entry of the piece whose entry is `entry`, of the same kind, on `to`.
    HistoryEntry* appendMoved(HistoryEntry* entry, Square to);
    // The castling right of the rook on `s`, if any, is lost.
    void loseCastlingRook(Square s);

    PieceTable table_{};
    Board board_{};
    std::deque<HistoryEntry> entries_;  // every entry after the initial ones
    long long ply_ = 0;
    CastlingRooks castling_{{{-1, -1}, {-1, -1}}};
    std::optional<Square> enPassant_;
    int firstMoveNumber_ = 1;
    Side firstSide_ = White;
};

}  // namespace kelvast
