#include "cli/command_line.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace kelvast {

namespace {

constexpr const char* kVersion = "kelvast 0.1.0";

// The decimal integer at the start of `text` (after white space and a sign),
// 0 when there is none, clamped to the range of int.
int readInteger(const char* text) {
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
        any |= digits();
    }
    if (!any) return 0.0;
    if (*p == 'e' || *p == 'E') {
        const char* mark = p++;
        if (*p == '+' || *p == '-') ++p;
        if (!digits()) p = mark;
    }
    return std::strtod(std::string(start, p).c_str(), nullptr);
}

// Ends the parse with `status` after printing `message` with the value read.
ParsedCommandLine& refuse(ParsedCommandLine& parsed, std::FILE* notices, const char* message, int value, int status) {
    std::fprintf(notices, message, value);
    parsed.exitNow = status;
    return parsed;
}

// The options of a run over many games and of the output path: --games=LIST,
// --prefix=P, --output=FILE, -o FILE and -oFILE, stored as given. Returns how
// many arguments from argv[i] on it took, 0 when argv[i] is none of them.
int takeValueOption(int argc, const char* const* argv, int i, RunSettings& s) {
    const std::string_view arg = argv[i];
    for (const auto& [name, field] :
         {std::pair{std::string_view("--games="), &s.gamesList}, std::pair{std::string_view("--prefix="), &s.prefix},
          std::pair{std::string_view("--output="), &s.outputPath}}) {
        if (arg.starts_with(name)) {
            *field = arg.substr(name.size());
            return 1;
        }
    }
    if (!arg.starts_with("-o")) return 0;
    if (arg.size() > 2) {
        s.outputPath = arg.substr(2);
        return 1;
    }
    if (i + 1 >= argc) return 0;
    s.outputPath = argv[i + 1];
    return 2;
}

}  // namespace

void printUsage() {
    std::printf("\nUsage:\n\tkelvast inputFile [outputFile] [-gn] [-mn]");
    std::printf("\n\t\t-gn\tconvert game #n");
    std::printf("\n\t\t-mn\tstop after parsing move #n");
    std::printf("\n\t\t-e\talso declare the moves, tags and promotions for a scene");
    std::printf("\n\t\t-jn\tscan the file on n threads (default: one per core, at most 16)");
    std::printf("\n\tkelvast --list inputFile [-jn]");
    std::printf("\n\t\tlist the games: Game White Black Result Date Event Round Plies Start");
    std::printf("\n\t- as inputFile reads standard input, as outputFile writes standard output");
}

bool namesStandardOutput(int argc, const char* const* argv) {
    if (argc > 2 && std::strcmp(argv[1], "--list") != 0 && std::strcmp(argv[2], kStandardStream) == 0) return true;
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "--output=-") == 0 || std::strcmp(argv[i], "-o-") == 0 ||
            (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc && std::strcmp(argv[i + 1], kStandardStream) == 0))
            return true;
    return false;
}

ParsedCommandLine parseCommandLine(int argc, const char* const* argv) {
    ParsedCommandLine parsed;
    RunSettings& s = parsed.settings;
    if (argc < 2) {
        printUsage();
        parsed.exitNow = kStatusUsage;
        return parsed;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        if (argv[1][2] == 'h')
            printUsage();
        else
            std::printf("%s", kVersion);
        std::printf("\n");
        parsed.exitNow = 0;
        return parsed;
    }
    s.inputPath = argv[1];
    int flags = 2;
    if (std::strcmp(argv[1], "--list") == 0) {
        if (argc < 3) {
            printUsage();
            parsed.exitNow = kStatusUsage;
            return parsed;
        }
        s.list = true;
        s.inputPath = argv[2];
        flags = 3;
    } else if (argc > 2 && (argv[2][0] != '-' || std::strcmp(argv[2], kStandardStream) == 0)) {
        s.outputPath = argv[2];
        flags = 3;
    }
    std::FILE* notices = s.list ? stderr : stdout;
    for (int i = flags; i < argc; ++i) {
        const char* arg = argv[i];
        if (const int taken = takeValueOption(argc, argv, i, s)) {
            i += taken - 1;
            continue;
        }
        if (arg[0] != '-') {
            std::fprintf(notices, "\nInvalid flag %s\nAborting...", arg);
            parsed.exitNow = kStatusInvalidFlag;
            return parsed;
        }
        switch (arg[1]) {
            case 'g':
            case 'G':
                s.gameNumber = readInteger(arg + 2);
                if (s.gameNumber < 1)
                    return refuse(parsed, notices, "\nInvalid game number %i", s.gameNumber, kStatusInvalidGame);
                break;
            case 'm':
            case 'M':
                s.limit = (readReal(arg + 2) + 1.0 + 1.0) * 0.5;
                s.limitGiven = true;
                break;
            case 'e':
            case 'E':
                s.extended = true;
                break;
            case 'j':
            case 'J':
                s.threads = readInteger(arg + 2);
                if (s.threads < 1)
                    return refuse(parsed, notices, "\nInvalid thread count %i", s.threads, kStatusInvalidThreads);
                break;
            default:
                std::fprintf(notices, "\nIgnoring unknown flag %s", arg);
                break;
        }
    }
    if (s.outputPath.empty() && !s.list) {
        if (s.inputPath == kStandardStream) {
            // Standard input has no name to derive the output path from.
            printUsage();
            parsed.exitNow = kStatusUsage;
            return parsed;
        }
        s.outputPath = s.inputPath + ".inc";
    }
    return parsed;
}

}  // namespace kelvast
