// Reading the selected game of a PGN file and replaying its main line.
#pragma once

#include <cstdint>

#include "game/game_state.h"
#include "pgn/game_locator.h"
#include "pgn/input_buffer.h"

namespace kelvast {

// Internal statuses of the reading stage.
constexpr int kStatusGameMissing = 256;    // game g is not in the file
constexpr int kStatusNotReplayable = 257;  // a move cannot be played, or a set-up or variant game
constexpr int kStatusEndOfFile = 258;      // the input ended before the game did
constexpr int kStatusReadError = -2;       // the input could not be read

struct ReadSettings {
    std::uint64_t gameNumber = 1;
    // A half-move is applied only while its move time is below the limit: k
    // for White's move number k, k + 0.5 for Black's.
    double limit = 1000.0;
    ScanProgress progress = nullptr;
    void* progressContext = nullptr;
    // A regular file that `in` reads and has not read yet, or -1; with more
    // than one thread, game g is located in it on that many threads.
    int file = -1;
    unsigned threads = 1;
};

// Finds the game and replays it onto `game` until a termination marker, a
// mate, the limit, the next game's tags or the end of the input. Prints
// warnings and errors on standard output; returns 0 or one of the statuses
// above.
int readGame(GameState& game, InputBuffer& in, const ReadSettings& settings);

}  // namespace kelvast
