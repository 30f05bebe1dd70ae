// Writes the 32 position histories as POV-Ray linear splines, one #declare
// per piece, with the ply number as the spline's time.
#pragma once

#include <cstdio>

#include "game/game_state.h"

namespace kelvast {

// Writes the declarations of all 32 pieces, White's slots 0-15 then Black's,
// to `out`. With `extended`, the number of plies applied and the ply and kind
// of each promotion follow as further declarations. Returns 0, or -3 when a
// write failed.
int writeSplines(const GameState& game, std::FILE* out, bool extended = false);

}  // namespace kelvast
