// What one run converts, as the command line says it.
#pragma once

#include <string>

namespace kelvast {

struct RunSettings {
    std::string inputPath;
    // By default the input path with ".inc" appended; also -o/--output; with
    // --games, the pattern of the files' names.
    std::string outputPath;
    int gameNumber = 1;     // which game of the input to convert, counted from 1
    double limit = 1000.0;  // the move time a half-move must stay below (-m n gives n / 2 + 1)
    // -m was given: the limit then stops a game that goes on without a warning.
    bool limitGiven = false;
    bool extended = false;      // -e: also declare the plies applied and the promotions
    bool list = false;          // --list: list the input's games instead of converting one
    int threads = 0;            // -jn: threads that scan a regular file (0: defaultThreadCount())
    std::string gamesList;      // --games=LIST as given: convert these games, one file each ("" when absent)
    std::string prefix = "S_";  // --prefix=P: what every declared name begins with
    bool force = false;         // --force: replace an output file that kelvast did not write
    bool quiet = false;         // -q: no banner, warnings or progress; errors on standard error
};

}  // namespace kelvast
