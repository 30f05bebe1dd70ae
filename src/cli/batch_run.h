// A run over many games of one input (--games=LIST): the input is scanned
// once, and the listed games are replayed and written on every thread, one
// file each, named by the output pattern.
#pragma once

#include "cli/run_settings.h"
#include "cli/standard_streams.h"

namespace kelvast {

// Converts the games s.gamesList lists into the files s.outputPath names (a
// pattern with {n}; by default INPUT.N.inc). A game that cannot be converted
// prints its message and writes no file; the others go on. Prints a summary
// line at the end. Returns 0 when every listed game in the file was written,
// else the status of the first game by number that failed; kStatusGameMissing
// when no game was written; a status of its own for a refused argument or an
// input that could not be read.
int runGames(const RunSettings& s, const StandardStreams& streams);

}  // namespace kelvast
