// Writes the 32 position histories as POV-Ray linear splines, one #declare
// per piece, with the ply number as the spline's time.
#pragma once

#include <cstdio>

#include "chess/game_state.h"
#include "replay/game_record.h"

namespace kelvast {

// The name of a slot in identifiers: "QR" ... "KR", "QRP" ... "KRP".
const char* slotName(int slot);

// Writes the declarations of all 32 pieces, White's slots 0-15 then Black's,
// to `out`. With a `record` of the game (-e), the declarations for a scene's
// captions and highlights follow (see output/declarations.h). Every declared
// name begins with `prefix`. Returns 0, or -3 when a write failed.
int writeSplines(const GameState& game, std::FILE* out, const GameRecord* record = nullptr, const char* prefix = "S_");

}  // namespace kelvast
