#include "cli/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>

#include "cli/command_line.h"
#include "cli/output_file.h"
#include "game/game_state.h"
#include "output/spline_writer.h"
#include "pgn/game_list.h"
#include "pgn/game_reader.h"

namespace kelvast {

namespace {

// Shows how far a long scan has got, on standard error when it is a terminal.
struct ScanMeter {
    std::uint64_t fileSize = 0;
    double nextShow = now() + 1.0;  // nothing is shown during the first second
    bool shown = false;

    static double now() {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }

    static void report(std::uint64_t bytes, std::uint64_t games, void* context) {
        auto* meter = static_cast<ScanMeter*>(context);
        const double time = now();
        if (time < meter->nextShow) return;
        meter->nextShow = time + 0.25;
        char size[32] = "";
        if (meter->fileSize)
            std::snprintf(size, sizeof size, " of %llu", static_cast<unsigned long long>(meter->fileSize >> 20));
        std::fprintf(stderr, "\rkelvast: %llu%s MB scanned, %llu games passed",
                     static_cast<unsigned long long>(bytes >> 20), size, static_cast<unsigned long long>(games));
        meter->shown = true;
    }

    void finish() const {
        if (shown) std::fprintf(stderr, "\r\033[K");
    }
};

unsigned threadsFor(const RunSettings& s) {
    return s.threads > 0 ? static_cast<unsigned>(std::min<int>(s.threads, kMaxThreads)) : defaultThreads();
}

// Opens the input for reading; prints why it cannot be and returns -1.
int openInput(const RunSettings& s, std::FILE* messages, struct stat& inputStat) {
    const int input = ::open(s.inputPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0 || fstat(input, &inputStat) != 0 || S_ISDIR(inputStat.st_mode)) {
        if (input >= 0) ::close(input);
        std::fprintf(messages, "\nInput file %s could not be opened for read", s.inputPath.c_str());
        return -1;
    }
    return input;
}

// --list: the list goes to standard output, messages to standard error.
int list(const RunSettings& s) {
    struct stat inputStat {};
    const int input = openInput(s, stderr, inputStat);
    if (input < 0) return kStatusInputOpen;
    // A reader that goes away (| head) ends the list: writes then fail with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    const unsigned threads = threadsFor(s);
    ListStatus status = ListStatus::Done;
    if (S_ISREG(inputStat.st_mode) && threads > 1) {
        status = listGamesInFile(input, stdout, threads);
    } else {
        InputBuffer in(input);
        status = listGames(in, stdout);
    }
    ::close(input);
    if (status == ListStatus::Done && std::fflush(stdout) != 0 && errno != EPIPE) status = ListStatus::WriteError;
    switch (status) {
        case ListStatus::Done: return 0;
        case ListStatus::ReadError:
            std::fprintf(stderr, "\nInput file %s could not be read\n", s.inputPath.c_str());
            return kStatusInputOpen;
        case ListStatus::WriteError:
            std::fprintf(stderr, "\nThe list could not be written\n");
            return kStatusOutputOpen;
    }
    return 0;
}

int convert(const RunSettings& s, int input, OutputFile& output) {
    GameState game;
    int status = game.setupInitialPosition();
    ScanMeter meter;
    ReadSettings reading;
    reading.gameNumber = static_cast<std::uint64_t>(s.gameNumber);
    reading.limit = s.limit;
    struct stat st {};
    const bool regular = fstat(input, &st) == 0 && S_ISREG(st.st_mode);
    if (isatty(STDERR_FILENO)) {
        if (regular) meter.fileSize = static_cast<std::uint64_t>(st.st_size);
        reading.progress = ScanMeter::report;
        reading.progressContext = &meter;
    }
    if (regular) {
        reading.file = input;
        reading.threads = threadsFor(s);
    }
    if (status == 0) {
        InputBuffer in(input);
        status = readGame(game, in, reading);
        meter.finish();
        if (status == kStatusReadError) std::printf("\nInput file %s could not be read", s.inputPath.c_str());
    }
    if (status == 0) {
        status = writeSplines(game, output.stream(), s.extended);
        if (status == 0) status = output.commit();
        if (status != 0) std::printf("\nOutput file %s could not be written", s.outputPath.c_str());
    }
    return status;
}

}  // namespace

int run(int argc, const char* const* argv) {
    const ParsedCommandLine parsed = parseCommandLine(argc, argv);
    if (parsed.exitNow) return *parsed.exitNow;
    const RunSettings& s = parsed.settings;
    if (s.list) return list(s);
    std::printf("\nConverting %s to %s, game #%i, through move %.1f", s.inputPath.c_str(), s.outputPath.c_str(),
                s.gameNumber, s.limit - 1.0);

    struct stat inputStat {};
    const int input = openInput(s, stdout, inputStat);
    if (input < 0) return kStatusInputOpen;
    OutputFile output;
    int status = output.open(s.outputPath, inputStat);
    if (status == 0) {
        try {
            status = convert(s, input, output);
        } catch (const std::bad_alloc&) {
            std::printf("\nOut of memory");
            status = kStatusOutOfMemory;
        }
    }
    output.discard();
    ::close(input);
    return status;
}

int exitCode(int status) {
    switch (status) {
        case 0: return 0;
        case kStatusNotReplayable: return 1;
        case kStatusEndOfFile: return 2;
        case kStatusGameMissing: return 3;
        case kStatusOutOfMemory: return 251;
        case kStatusOutputIsInput: return 252;
        case kStatusOutputOpen: return 253;
        case kStatusInputOpen: return 254;
        default: return status;  // 16, 17 and 18 as they are
    }
}

}  // namespace kelvast
