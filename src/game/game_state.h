// The state of the game being replayed: the 32 position histories, the board
// that maps each square to the history tail of the piece standing there, and
// the ply counter that stamps new entries.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>

namespace kelvast {

constexpr int kFiles = 8;
constexpr int kRanks = 8;
constexpr int kSlots = 16;   // pieces per side, named by their starting square
constexpr int kPieces = 32;  // both sides

enum Side : std::uint8_t { White = 0, Black = 1 };

constexpr Side opponent(Side s) { return s == White ? Black : White; }
// The sense in which a side's pawns advance in rank.
constexpr int direction(Side s) { return s == White ? 1 : -1; }
constexpr const char* sideName(Side s) { return s == White ? "White" : "Black"; }

enum PieceKind : std::uint8_t {
    Pawn = 1,
    Knight = 2,
    Bishop = 3,
    Rook = 4,
    Queen = 5,
    King = 6,
    Captured = 7,  // the piece has been taken; the entry marks where
};

// Lower-case English name of a kind, for messages ("knight").
const char* kindName(PieceKind k);

struct Square {
    int file = 0;  // 0-7 for a-h
    int rank = 0;  // 0-7 for 1-8, White's side first
    constexpr bool onBoard() const { return file >= 0 && file < kFiles && rank >= 0 && rank < kRanks; }
    constexpr bool operator==(const Square&) const = default;
};

// Algebraic name of a square on the board ("e4").
std::string squareName(Square s);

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

class GameState {
public:
    GameState() = default;
    GameState(const GameState&) = delete;
    GameState& operator=(const GameState&) = delete;

    // Places the 32 pieces on their starting squares with stamp 0.
    int setupInitialPosition();

    // Appends an entry to the history that `entry` belongs to, stamped with
    // the ply counter; the caller fills in file, rank and kind.
    HistoryEntry* appendEntry(HistoryEntry* entry);
    // The piece whose current entry is `entry` now stands on `to`; the square
    // `entry` names is cleared. Returns the new entry.
    HistoryEntry* movePiece(HistoryEntry* entry, Square to);
    // The piece on `at` has been taken there.
    void capturePiece(Square at);
    // Changes the kind of a piece's current entry (promotion).
    void setKind(HistoryEntry* entry, PieceKind kind) { entry->kind_ = kind; }

    const HistoryEntry* cell(Square s) const { return board_[s.file][s.rank]; }
    HistoryEntry* cell(Square s) { return board_[s.file][s.rank]; }
    const HistoryEntry& head(int slot, Side side) const { return table_[pieceIndex(slot, side)]; }
    HistoryEntry& head(int slot, Side side) { return table_[pieceIndex(slot, side)]; }

    long long ply() const { return ply_; }
    void nextPly() { ++ply_; }
    // The move number and side of ply 1.
    int firstMoveNumber() const { return firstMoveNumber_; }
    Side firstSide() const { return firstSide_; }

    // Whether board and histories agree: every occupied cell holds the tail
    // of a piece on that square, and every piece not taken stands on its cell.
    bool consistent() const;
    // The board as eight lines of text, rank 8 first: "rnbqkbnr" for Black's
    // back rank, "PPPPPPPP" for White's pawns, '.' for an empty square.
    std::string dump() const;

private:
    PieceTable table_{};
    Board board_{};
    std::deque<HistoryEntry> entries_;  // every entry after the initial ones
    long long ply_ = 0;
    int firstMoveNumber_ = 1;
    Side firstSide_ = White;
};

}  // namespace kelvast
