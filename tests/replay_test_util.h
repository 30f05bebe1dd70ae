// Helpers for the replay tests: positions reached by playing moves from the
// initial position or a FEN, and the position histories written out as text.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "chess/fen.h"
#include "chess/game_state.h"
#include "chess/move_interpreter.h"

namespace kelvast::replay_test {

// The half-moves of a movetext such as "1. e4 e5 2. Nf3", without the move
// numbers ("12." or "12...").
inline std::vector<std::string_view> halfMoves(std::string_view movetext) {
    std::vector<std::string_view> tokens;
    while (!movetext.empty()) {
        const std::size_t start = movetext.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        movetext.remove_prefix(start);
        const std::size_t end = std::min(movetext.find(' '), movetext.size());
        const std::string_view token = movetext.substr(0, end);
        movetext.remove_prefix(end);
        const std::string_view number = token.substr(0, token.find_last_not_of('.') + 1);
        const bool isMoveNumber = number.size() < token.size() && !number.empty() &&
                                  number.find_first_not_of("0123456789") == std::string_view::npos;
        if (!isMoveNumber) tokens.push_back(token);
    }
    return tokens;
}

inline const char* statusName(MoveResult::Status status) {
    switch (status) {
        case MoveResult::Status::Applied: return "Applied";
        case MoveResult::Status::GameOver: return "GameOver";
        case MoveResult::Status::Illegal: return "Illegal";
    }
    return "?";
}

// A game replayed from the initial position, one half-move at a time, with
// the ply counter advanced before each as the reader does.
class Replay {
public:
    // Plays `movetext`, from the position of `fen` where one is given; any
    // move that is not simply applied fails the test.
    explicit Replay(std::string_view movetext = {}, std::string_view fen = {}) {
        game.setupInitialPosition();
        if (!fen.empty()) {
            const FenReading start = readFen(fen);
            if (!start.position) {
                ADD_FAILURE() << "the FEN \"" << fen << "\" is refused: " << start.error;
                return;
            }
            game.setUp(*start.position);
            toMove = game.firstSide();
        }
        for (std::string_view token : halfMoves(movetext)) {
            const MoveResult result = play(token);
            if (result.status != MoveResult::Status::Applied) {
                ADD_FAILURE() << "setting up \"" << movetext << "\": " << token << " gave " << statusName(result.status)
                              << " " << result.reason;
                return;
            }
        }
    }

    MoveResult play(std::string_view token) {
        game.nextPly();
        const MoveResult result = applyMove(game, token, toMove);
        if (result.status != MoveResult::Status::Illegal) toMove = opponent(toMove);
        return result;
    }

    GameState game;
    Side toMove = White;
};

// One history as "Pe2@0 Pe4@1 xd5@5": the kind letter (upper case, 'x' for
// the entry of a capture), the square and the stamp of each entry.
inline std::string historyText(const HistoryEntry& head) {
    static constexpr char kLetters[] = ".PNBRQKx";
    std::string text;
    for (const HistoryEntry* e = &head; e; e = e->next()) {
        if (!text.empty()) text += ' ';
        text += kLetters[e->kind()];
        text += squareName(e->square());
        text += '@' + std::to_string(e->stamp());
    }
    return text;
}

// The history of the piece that started on `start` ("e2", "g8").
inline std::string historyOf(const GameState& game, std::string_view start) {
    for (int slot = 0; slot < kSlots; ++slot) {
        for (Side side : {White, Black}) {
            const HistoryEntry& head = game.head(slot, side);
            if (head.kind() != Captured && squareName(head.square()) == start) return historyText(head);
        }
    }
    return "";
}

// The board and all 32 histories: a move that fails must leave this as it was.
inline std::string snapshot(const GameState& game) {
    std::string text = game.dump();
    for (int slot = 0; slot < kSlots; ++slot)
        for (Side side : {White, Black}) text += historyText(game.head(slot, side)) + '\n';
    return text;
}

}  // namespace kelvast::replay_test
