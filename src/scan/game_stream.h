// Handing on the games of a PGN input one after another in one pass of the
// scan, numbered as -g and --list number them. Each game's bytes run from
// its first byte (its first tag line, or the start of the input for the
// first game) to the first byte of the next game, a '[', which they include:
// a reader given those bytes alone stops where a reader of the whole input
// stops, at the end of the movetext or where the next game's tags begin.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/input_buffer.h"

namespace kelvast {

// Receives the games of the input in file order.
class GameSink {
public:
    // Whether the bytes of `game` are wanted; asked once, as it begins.
    virtual bool wants(std::uint64_t game) = 0;
    // The next bytes of the wanted game.
    virtual void bytes(const unsigned char* p, std::size_t n) = 0;
    // The wanted game's bytes are complete; `exists` is false for a last
    // game that does not count (begun on the input's last line, which has no
    // line feed, with no movetext). Returns false to end the stream.
    virtual bool ends(std::uint64_t game, bool exists) = 0;

protected:
    ~GameSink() = default;
};

struct GameStreamEnd {
    enum class Status {
        Done,       // the input ended; `games` is how many it holds
        Stopped,    // game `last` was complete, or the sink ended the stream
        ReadError,  // the input could not be read on
    };
    Status status = Status::Done;
    std::uint64_t games = 0;  // the games complete so far
};

constexpr std::uint64_t kToTheLastGame = UINT64_MAX;

// Streams the games of `in` to `sink` until the input ends, or game `last`
// is complete.
GameStreamEnd streamGames(InputBuffer& in, GameSink& sink, std::uint64_t last);

}  // namespace kelvast
