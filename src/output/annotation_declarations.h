// The declarations of -e that carry what the annotator wrote on the main
// line: comments, move marks, clocks, evaluations, arrows and circled squares.
#pragma once

#include <cstdio>
#include <string_view>

#include "replay/game_record.h"

namespace kelvast {

// Writes them to `out` for a game of `plies` plies, each name made of
// `prefix` and its own ("S_" gives S_Comment), each declaration after a line
// feed. Returns whether every write succeeded.
bool writeAnnotationDeclarations(std::FILE* out, long long plies, const GameRecord& record, std::string_view prefix);

}  // namespace kelvast
