// The declarations that follow the splines with -e, for a scene's captions
// and highlights: the plies applied, each half-move's SAN and squares, the
// players and event from the tags, and every pawn's promotion.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "chess/game_state.h"
#include "replay/game_record.h"

namespace kelvast {

// `text` as a POV-Ray string literal, quotes included, that POV-Ray reads as
// UTF-8 (the declarations set its charset): text that is not valid UTF-8 is
// read as Latin-1 (0x80-0x9f as Windows-1252), quotes and backslashes are
// escaped, tabs become spaces and other control characters are dropped, and
// the string is cut at a character boundary to the 255 bytes POV-Ray takes.
std::string povString(std::string_view text);

// Writes the declarations to `out`, each on a line of its own after a line
// feed, every name beginning with `prefix`. Returns whether every write
// succeeded.
bool writeDeclarations(std::FILE* out, const GameState& game, const GameRecord& record, const char* prefix = "S_");

}  // namespace kelvast
