// Reading the selected game of a PGN file and replaying its main line.
#pragma once

#include <cstdint>
#include <cstdio>

#include "chess/game_state.h"
#include "input/input_buffer.h"
#include "replay/game_record.h"
#include "scan/game_locator.h"

namespace kelvast {

// Internal statuses of the reading stage.
constexpr int kStatusGameMissing = 256;    // game g is not in the file
constexpr int kStatusNotReplayable = 257;  // a move cannot be played, a FEN is refused, or another variant
constexpr int kStatusEndOfFile = 258;      // the input ended before the game did
constexpr int kStatusReadError = -2;       // the input could not be read

struct ReadSettings {
    std::uint64_t gameNumber = 1;
    // Ply p (the game's p-th half-move, whichever side makes it) is applied
    // only while (p + 1) / 2 is below the limit: p < N + 1 for -mN.
    double limit = 1000.0;
    bool warnAtLimit = false;  // say so when the limit stops a game that goes on
    ScanProgress progress = nullptr;
    void* progressContext = nullptr;
    // When set, gives the line (from 1, 0 when unknown) of an offset of the
    // input for messages, instead of the input buffer's own count.
    std::uint64_t (*lineOf)(std::uint64_t offset, void* context) = nullptr;
    void* lineContext = nullptr;
    // When set, receives the game's tags and each applied half-move.
    GameRecord* record = nullptr;
    // With more than one thread, and `in` reading a regular file by its
    // descriptor from its start, game g is located in the file on that many
    // threads and `in` then goes on from its movetext.
    unsigned threads = 1;
    // The input holds the game from its first byte on (its first tag line, or
    // the file's start for game 1), as a run over many games hands it on: it
    // is read as the input's first game, and messages still give gameNumber.
    bool inputIsTheGame = false;
};

// Finds the game, sets up the position it starts from (a FEN tag replaces
// the standard initial position in `game`) and replays it onto `game` until
// a termination marker, a mate, the limit, the next game's tags or the end of
// the input. Prints its warnings and errors (input/messages.h); returns 0 or one
// of the statuses above.
int readGame(GameState& game, InputBuffer& in, const ReadSettings& settings);

}  // namespace kelvast
