#include "cli/command_line.h"

#include <getopt.h>

#include <climits>
#include <cstdlib>
#include <string_view>

#include "input/utf8_text.h"
#include "scan/chunk_reader.h"

namespace kelvast {

const char* const kVersion = "kelvast 0.1.0";

namespace {

// The decimal integer at the start of `text` (after white space and a sign),
// 0 when there is none, clamped to the range of int.
int readInteger(const char* text) {
    // On overflow strtoll returns the nearest long long limit, so the clamps still hold:
    // -g99999999999 gives 2147483647.
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// The decimal real number at the start of `text` (after white space and a
// sign, with an optional fraction and exponent), 0.0 when there is none.
double readReal(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    // Scanning the number by hand keeps strtod from seeing the other forms it accepts, such as
    // hexadecimal, inf and nan: "0x10" gives 0, not 16.
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    const auto digits = [&p] {
        const char* from = p;
        while (*p >= '0' && *p <= '9') ++p;
        return p != from;
    };
    bool any = digits();
    if (*p == '.') {
        ++p;
        // Digits on one side of the point are enough, so "5." and ".5" are numbers and "." alone
        // is not.
        any |= digits();
    }
    if (!any) return 0.0;
    if (*p == 'e' || *p == 'E') {
        const char* mark = p++;
        if (*p == '+' || *p == '-') ++p;
        // An exponent mark without digits is not part of the number: "5e+" steps back to the 'e'
        // and reads as 5.
        if (!digits()) p = mark;
    }
    return std::strtod(std::string(start, p).c_str(), nullptr);
}

// A thread count: decimal digits alone, 1 or more, within int; else 0.
int readThreadCount(std::string_view text) {
    if (text.empty()) return 0;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
        if (value > INT_MAX) return 0;
    }
    return static_cast<int>(value);
}

// The long options, each with the letter of its short form, or a number
// above the letters where it has none.
enum : int { kForce = 256, kGames, kHelp, kList, kPrefix, kVersionOption };
constexpr option kLongOptions[] = {
    {"game", required_argument, nullptr, 'g'},
    {"games", required_argument, nullptr, kGames},
    {"moves", required_argument, nullptr, 'm'},
    {"extended", no_argument, nullptr, 'e'},
    {"jobs", required_argument, nullptr, 'j'},
    {"list", no_argument, nullptr, kList},
    {"output", required_argument, nullptr, 'o'},
    {"prefix", required_argument, nullptr, kPrefix},
    {"quiet", no_argument, nullptr, 'q'},
    {"force", no_argument, nullptr, kForce},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersionOption},
    {nullptr, 0, nullptr, 0},
};

class Parser {
public:
    Parser(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

    ParsedCommandLine parse() {
        if (argc_ < 2) return usage();
        int i = 1;
        // The first argument is the input path, as it always was, unless it
        // is a long option or "--".
        if (!std::string_view(argv_[1]).starts_with("--")) {
            paths_.push_back(argv_[1]);
            i = 2;
        }
        while (i < argc_ && !parsed_.exitNow) i = step(i);
        if (parsed_.exitNow) return std::move(parsed_);
        return settle();
    }

private:
    // Reads the argument at `i` (and its value, if it takes the next one);
    // returns the index of the next.
    int step(int i) {
        const std::string_view arg = argv_[i];
        if (optionsEnded_ || arg.size() < 2 || arg[0] != '-') {
            path(arg);
            return i + 1;
        }
        if (arg == "--") {
            optionsEnded_ = true;
            return i + 1;
        }
        if (arg[1] == '-') return i + longOption(i);
        flagSeen_ = true;
        return i + shortFlag(i);
    }

    // A path, or "-". After the single-dash flags only "-" may come, as the
    // output path; a path beyond the input and output paths is refused.
    void path(std::string_view arg) {
        if ((flagSeen_ && !optionsEnded_ && arg != kStandardStream) || paths_.size() + output_.has_value() >= 2)
            return invalidFlag(arg);
        paths_.emplace_back(arg);
    }

    // A single-dash flag, as it always was read: the letter after the dash
    // decides, the text after it is its value. A flag that takes a value and
    // has none takes the next argument: -o any, -g, -m and -j one that begins
    // with a digit. Returns the arguments used.
    int shortFlag(int i) {
        const char* arg = argv_[i];
        const char* value = arg + 2;
        int used = 1;
        const auto takeNext = [&](bool numberOnly) {
            if (*value != '\0' || i + 1 >= argc_) return;
            const char first = argv_[i + 1][0];
            if (numberOnly && (first < '0' || first > '9')) return;
            value = argv_[i + 1];
            used = 2;
        };
        switch (arg[1]) {
            case 'g':
            case 'G': takeNext(true), option('g', value); break;
            case 'm':
            case 'M': takeNext(true), option('m', value); break;
            case 'j':
            case 'J': takeNext(true), option('j', value); break;
            case 'e':
            case 'E': option('e', nullptr); break;
            case 'q': option('q', nullptr); break;
            case 'o':
                takeNext(false);
                if (*value == '\0')
                    refuse("\nOption -o needs a file name", kStatusInvalidFlag);
                else
                    option('o', value);
                break;
            default: warn("\nIgnoring unknown flag " + escapedForMessage(arg)); break;
        }
        return used;
    }

    // A long option, read by getopt_long on its own (with the next argument,
    // which it may take as its value). Returns the arguments used.
    int longOption(int i) {
        char* args[] = {const_cast<char*>(argv_[0]), const_cast<char*>(argv_[i]),
                        i + 1 < argc_ ? const_cast<char*>(argv_[i + 1]) : nullptr, nullptr};
        const int count = i + 1 < argc_ ? 3 : 2;
        optind = 0;  // a fresh scan of these arguments
        opterr = 0;
        const int c = ::getopt_long(count, args, "-:", kLongOptions, nullptr);
        const std::string text = argv_[i];
        const std::string name = text.substr(0, text.find('='));
        if (c == '?' && optopt == 0)
            refuse("\nUnknown option " + escapedForMessage(text), kStatusInvalidFlag);
        else if (c == '?')
            refuse("\nOption " + escapedForMessage(name) + " takes no value", kStatusInvalidFlag);
        else if (c == ':')
            missingValue(optopt, name);
        else
            option(c, optarg);
        return optind > 2 ? 2 : 1;
    }

    void missingValue(int c, const std::string& name) {
        // As the short form without its number.
        if (c == 'g' || c == 'm' || c == 'j')
            option(c, "");
        else
            refuse("\nOption " + escapedForMessage(name) + " needs a value", kStatusInvalidFlag);
    }

    // Applies the option `c` with its value.
    void option(int c, const char* value) {
        RunSettings& s = parsed_.settings;
        switch (c) {
            case 'g':
                s.gameNumber = readInteger(value);
                if (s.gameNumber < 1)
                    refuse("\nInvalid game number " + std::to_string(s.gameNumber), kStatusInvalidGame);
                break;
            case 'm':
                s.limit = (readReal(value) + 1.0 + 1.0) * 0.5;
                s.limitGiven = true;
                break;
            case 'j':
                s.threads = readThreadCount(value);
                if (s.threads < 1)
                    refuse("\nInvalid thread count " + escapedForMessage(value) +
                               ": -j takes a whole number of threads, 1 or more (at most " +
                               std::to_string(kMaxThreads) + " are used)",
                           kStatusInvalidThreads);
                break;
            case 'e': s.extended = true; break;
            case 'q': s.quiet = true; break;
            case 'o':
                if (output_ || paths_.size() >= 2) return invalidFlag(value);
                output_ = value;
                break;
            case kList: s.list = true; break;
            case kGames: s.gamesList = value; break;
            case kPrefix: s.prefix = value; break;
            case kForce: s.force = true; break;
            case kHelp: show(ParsedCommandLine::Show::Help); break;
            case kVersionOption: show(ParsedCommandLine::Show::Version); break;
        }
    }

    // The paths and the output option, once every argument is read.
    ParsedCommandLine settle() {
        RunSettings& s = parsed_.settings;
        if (paths_.empty()) return usage();
        s.inputPath = paths_[0];
        if (s.list) {
            if (paths_.size() > 1 || output_) invalidFlag(output_ ? *output_ : paths_[1]);
            return std::move(parsed_);
        }
        if (output_)
            s.outputPath = *output_;
        else if (paths_.size() > 1)
            s.outputPath = paths_[1];
        else if (s.inputPath == kStandardStream)
            return usage();  // standard input has no name to derive the output path from
        else
            s.outputPath = s.inputPath + ".inc";
        return std::move(parsed_);
    }

    ParsedCommandLine usage() {
        show(ParsedCommandLine::Show::Usage);
        parsed_.exitNow = kStatusUsage;
        return std::move(parsed_);
    }
    void show(ParsedCommandLine::Show what) {
        parsed_.show = what;
        parsed_.exitNow = 0;
    }
    void warn(std::string text) { parsed_.notices.push_back({std::move(text), false}); }
    void refuse(std::string text, int status) {
        parsed_.notices.push_back({std::move(text), true});
        parsed_.exitNow = status;
    }
    void invalidFlag(std::string_view arg) {
        refuse("\nInvalid flag " + escapedForMessage(arg) + "\nAborting...", kStatusInvalidFlag);
    }

    int argc_;
    const char* const* argv_;
    ParsedCommandLine parsed_;
    std::vector<std::string> paths_;
    std::optional<std::string> output_;  // from -o or --output
    bool optionsEnded_ = false;          // after "--"
    bool flagSeen_ = false;              // a single-dash flag has come
};

}  // namespace

std::string usageText() {
    return "\nUsage:\n\tkelvast inputFile [outputFile] [-gn] [-mn]"
           "\n\t\t-gn\tconvert game #n"
           "\n\t\t-mn\tstop after parsing move #n"
           "\n\t\t-e\talso declare the moves, tags and promotions for a scene"
           "\n\t\t-jn\tscan the file on n threads (default: one per CPU it may use, at most " +
           std::to_string(kMaxThreads) +
           ")"
           "\n\tkelvast --list inputFile [-jn]"
           "\n\t\tlist the games: Game White Black Result Date Event Round Plies Start"
           "\n\t- as inputFile reads standard input, as outputFile writes standard output"
           "\n\tkelvast --help shows every option";
}

std::string helpText() {
    return "Usage: kelvast inputFile [outputFile] [options]\n"
           "       kelvast inputFile --games=LIST [-o PATTERN] [options]\n"
           "       kelvast --list inputFile [options]\n"
           "Replays one chess game of a PGN file (plain, gzip, zstd, bzip2 or xz) and writes\n"
           "a POV-Ray include file that declares one spline per piece.\n"
           "\n"
           "  inputFile              the PGN file, always the first argument; - reads standard input\n"
           "  outputFile             where to write (default: inputFile.inc); - writes standard output\n"
           "  -gN, --game=N          convert game N of the file (counted from 1; default 1)\n"
           "  -mN, --moves=N         apply only the first N half-moves of the game\n"
           "  -e, --extended         also declare the moves, tags and promotions for a scene\n"
           "  -jN, --jobs=N          scan a plain file on N threads (default: one per CPU it may use;\n"
           "                         at most " +
           std::to_string(kMaxThreads) +
           " are used)\n"
           "  -o FILE, --output=FILE write to FILE, as outputFile does; with --games, the names'\n"
           "                         pattern: {n} is the game number, {n:5} it padded to 5 digits\n"
           "                         (default: inputFile.N.inc)\n"
           "  --games=LIST           convert the listed games in one scan, one file each: all, or\n"
           "                         numbers and ranges such as 1-100,205,300-\n"
           "  --prefix=P             begin every declared name with P instead of S_ (a letter,\n"
           "                         then letters, digits and _, with an upper-case letter)\n"
           "  --force                replace an output file that is not an include file kelvast wrote\n"
           "  -q, --quiet            print no banner, warnings or progress; errors go to standard error\n"
           "  --list                 list the games instead: Game White Black Result Date Event Round\n"
           "                         Plies Start, tab-separated, one line per game\n"
           "  --help, --version      this text, or the version\n"
           "  --                     ends the options: what follows are paths\n"
           "\n"
           "The number of -g, -m and -j may also follow after a space. Paths come before the\n"
           "single-dash flags; a later flag overrides an earlier one; an unknown single-dash\n"
           "flag is reported and skipped. Exit status: 0 when the game was written; see the\n"
           "manual (man kelvast) for the others.\n";
}

ParsedCommandLine parseCommandLine(int argc, const char* const* argv) { return Parser(argc, argv).parse(); }

}  // namespace kelvast
