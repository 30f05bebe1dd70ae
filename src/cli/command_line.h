// Turning the command line into run settings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/run_settings.h"

namespace kelvast {

constexpr int kStatusUsage = 16;           // no input path
constexpr int kStatusInvalidFlag = 17;     // an argument in flag position without '-', or an unknown long option
constexpr int kStatusInvalidGame = 18;     // a game number below 1
constexpr int kStatusInvalidThreads = 19;  // a thread count that is not a whole number of 1 or more

// A message about the command line, beginning with a line feed.
struct Notice {
    std::string text;
    bool error = false;  // else a warning, which --quiet drops
};

struct ParsedCommandLine {
    RunSettings settings;
    std::optional<int> exitNow;  // set when the run ends here, with this status
    // What to print before that: the usage text (on the way errors go, for
    // status 16), the help text or the version (on standard output).
    enum class Show { Nothing, Usage, Help, Version } show = Show::Nothing;
    std::vector<Notice> notices;  // in the order the arguments gave them
};

// kelvast inputFile [outputFile] [flags], or kelvast --list inputFile [flags].
// The first argument is the input path unless it begins with "--"; paths come
// before the single-dash flags (-gn, -mn, -e, -jn, -q, -o FILE), of which only
// the letter after the dash counts and whose number may follow after a space;
// long options (--game=N, --game N, ...) may stand anywhere, "--" ends the
// options. "-" as inputFile is standard input, which needs an outputFile when
// converting; "-" as outputFile is standard output. Prints nothing.
ParsedCommandLine parseCommandLine(int argc, const char* const* argv);

// The path that stands for standard input or standard output.
constexpr const char* kStandardStream = "-";

// The usage text, beginning with a line feed and not ending with one.
std::string usageText();
// The help text: the usage text and every option, ending with a line feed.
std::string helpText();
extern const char* const kVersion;

}  // namespace kelvast
