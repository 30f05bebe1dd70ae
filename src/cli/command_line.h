// Turning the command line into run settings.
#pragma once

#include <optional>

#include "cli/run_settings.h"

namespace kelvast {

constexpr int kStatusUsage = 16;        // no input path
constexpr int kStatusInvalidFlag = 17;  // an argument in flag position without '-'
constexpr int kStatusInvalidGame = 18;  // a game number below 1
constexpr int kStatusInvalidThreads = 19;  // a thread count below 1

struct ParsedCommandLine {
    RunSettings settings;
    std::optional<int> exitNow;  // set when the run ends here, with this status
};

// kelvast inputFile [outputFile] [-gn] [-mn] [-e] [-jn], or kelvast --list
// inputFile [-jn]. Prints the usage text, notices about unknown flags and
// argument errors on standard output (on standard error with --list, whose
// standard output is the list). "-" as inputFile is standard input, which
// needs an outputFile when converting; "-" as outputFile is standard output.
ParsedCommandLine parseCommandLine(int argc, const char* const* argv);

// The path that stands for standard input or standard output.
constexpr const char* kStandardStream = "-";

// Whether the command line names standard output as the output path (known
// before it is parsed, so that nothing printed reaches standard output).
bool namesStandardOutput(int argc, const char* const* argv);

void printUsage();

}  // namespace kelvast
