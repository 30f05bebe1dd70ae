// Listing the games of a PGN input, one tab-separated line per game in file
// order, numbered as -g numbers them:
//   Game White Black Result Date Event Round Plies Start
// Tag values are unescaped and converted to UTF-8 as -e converts them (see
// input/utf8_text.h), with tabs, line breaks and other control characters
// turned into spaces; a missing tag is an empty field. Plies counts
// the main line's half-moves (tokens outside comments and variations that
// begin with a letter, castling written 0-0 and the null move --), without
// replaying them. Start is empty for the standard start, "FEN" for a game with
// a FEN tag, and otherwise the Variant tag's value. An input of nothing but
// empty lines lists no game.
#pragma once

#include <cstdint>
#include <cstdio>

#include "input/input_buffer.h"
#include "scan/chunk_reader.h"

namespace kelvast {

enum class ListStatus {
    Done,        // also when the reader of `out` went away (a closed pipe)
    ReadError,   // the input could not be read
    WriteError,  // `out` could not be written
};

// Lists the games of `in` on `out`.
ListStatus listGames(InputBuffer& in, std::FILE* out);

// The same for the regular file `fd`, read with pread in chunks of
// `chunkSize` bytes on `threads` threads.
ListStatus listGamesInFile(int fd, std::FILE* out, unsigned threads, std::size_t chunkSize = kChunkSize);

}  // namespace kelvast
