#include "cli/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "cli/batch_run.h"
#include "cli/command_line.h"
#include "cli/game_selection.h"
#include "cli/output_file.h"
#include "cli/run_steps.h"
#include "cli/standard_streams.h"
#include "chess/game_state.h"
#include "input/byte_source.h"
#include "output/spline_writer.h"
#include "scan/game_list.h"
#include "replay/game_reader.h"

namespace kelvast {

// Shows how far a long scan has got, on standard error when it is a terminal:
// the bytes of the file read (compressed bytes for a compressed file).
struct ScanMeter {
    const ByteSource* source = nullptr;
    std::uint64_t fileSize = 0;
    double nextShow = now() + 1.0;  // nothing is shown during the first second
    bool shown = false;

    static double now() {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }

    static void report(std::uint64_t scanned, std::uint64_t games, void* context) {
        auto* meter = static_cast<ScanMeter*>(context);
        // Bytes scanned of a plain file, or those a source has read.
        const std::uint64_t bytes = meter->source ? meter->source->fileBytesRead() : scanned;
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

// How a path is named in messages.
std::string shownName(const std::string& path, const char* stream) { return path == kStandardStream ? stream : path; }

// The message (on `messages`) and status of an input that stopped short:
// damaged compressed data, or a file that could not be read.
int inputFailure(std::FILE* messages, const std::string& name, const ByteSource* source) {
    const std::string problem = source ? source->problem() : std::string();
    if (problem.empty()) {
        std::fprintf(messages, "\nInput file %s could not be read", name.c_str());
        return kStatusReadError;
    }
    std::fprintf(messages, "\nInput file %s %s", name.c_str(), problem.c_str());
    return kStatusInputDamaged;
}

// Whether `input` is a regular file of plain text, which the scan may cut
// into chunks and read on several threads. Standard input and compressed
// files are read as one stream.
bool scansInChunks(const RunSettings& s, int input, const struct stat& inputStat, unsigned threads) {
    if (threads < 2 || s.inputPath == kStandardStream || !S_ISREG(inputStat.st_mode)) return false;
    unsigned char head[kMagicBytes];
    const ssize_t n = ::pread(input, head, sizeof head, 0);
    return n >= 0 && detectCompression(head, static_cast<std::size_t>(n)) == Compression::None;
}

unsigned threadsFor(const RunSettings& s) {
    return s.threads > 0 ? static_cast<unsigned>(std::min<int>(s.threads, kMaxThreads)) : defaultThreads();
}

// Opens the input for reading (standard input for "-"); prints why it cannot
// be and returns -1.
int openInput(const RunSettings& s, const StandardStreams& streams, std::FILE* messages, const std::string& inputName,
              struct stat& inputStat) {
    const bool fromStandardInput = s.inputPath == kStandardStream;
    // A closed standard input is not read as the empty /dev/null put in its place.
    const int input = !fromStandardInput        ? ::open(s.inputPath.c_str(), O_RDONLY | O_CLOEXEC)
                      : streams.inputClosed ? -1
                                                : STDIN_FILENO;
    if (input < 0 || fstat(input, &inputStat) != 0 || S_ISDIR(inputStat.st_mode)) {
        if (input >= 0 && !fromStandardInput) ::close(input);
        std::fprintf(messages, "\nInput file %s could not be opened for read", inputName.c_str());
        return -1;
    }
    return input;
}

void closeInput(const RunSettings& s, int input) {
    if (s.inputPath != kStandardStream) ::close(input);
}

namespace {

// Runs one step of the run, turning a lack of memory or of threads into its
// status with a message on `messages`.
template <class Step>
int guarded(std::FILE* messages, Step step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        std::fprintf(messages, "\nOut of memory");
    } catch (const std::system_error& e) {
        // A decompression thread could not be started.
        std::fprintf(messages, "\nOut of resources: %s", e.what());
    }
    return kStatusOutOfMemory;
}

// --list: the list goes to standard output, messages to standard error. A
// reader that goes away (| head) ends the list: writes then fail with EPIPE.
int list(const RunSettings& s, const StandardStreams& streams) {
    if (streams.outputClosed) {
        std::fprintf(stderr, "\nThe list could not be written: %s", std::strerror(EBADF));
        return kStatusOutputOpen;
    }
    const std::string inputName = shownName(s.inputPath, "standard input");
    struct stat inputStat {};
    const int input = openInput(s, streams, stderr, inputName, inputStat);
    if (input < 0) return kStatusInputOpen;
    const unsigned threads = threadsFor(s);
    ListStatus status = ListStatus::Done;
    int failure = 0;
    if (scansInChunks(s, input, inputStat, threads)) {
        status = listGamesInFile(input, stdout, threads);
    } else {
        // The source's thread, if it has one, ends before the file is closed.
        const std::unique_ptr<ByteSource> source = openByteSource(input);
        if (source) {
            InputBuffer in(*source);
            status = listGames(in, stdout);
        } else {
            status = ListStatus::ReadError;
        }
        if (status == ListStatus::ReadError) failure = inputFailure(stderr, inputName, source.get());
    }
    if (status == ListStatus::Done && std::fflush(stdout) != 0 && errno != EPIPE) status = ListStatus::WriteError;
    const int writeError = errno;
    closeInput(s, input);
    switch (status) {
        case ListStatus::Done: return 0;
        case ListStatus::ReadError: return failure ? failure : inputFailure(stderr, inputName, nullptr);
        case ListStatus::WriteError:
            std::fprintf(stderr, "\nThe list could not be written: %s", std::strerror(writeError));
            return kStatusOutputOpen;
    }
    return 0;
}

int convert(const RunSettings& s, int input, const struct stat& inputStat, const std::string& inputName,
            OutputFile& output) {
    GameState game;
    int status = game.setupInitialPosition();
    ScanMeter meter;
    ReadSettings reading;
    reading.gameNumber = static_cast<std::uint64_t>(s.gameNumber);
    reading.limit = s.limit;
    GameRecord record;
    if (s.extended) reading.record = &record;
    reading.warnAtLimit = !s.limitGiven;
    if (isatty(STDERR_FILENO)) {
        if (S_ISREG(inputStat.st_mode)) meter.fileSize = static_cast<std::uint64_t>(inputStat.st_size);
        reading.progress = ScanMeter::report;
        reading.progressContext = &meter;
    }
    const unsigned threads = threadsFor(s);
    if (status == 0) {
        // A plain regular file is located in on several threads and then read
        // from the game's movetext on; anything else comes through a source
        // that may decompress it.
        const bool inChunks = scansInChunks(s, input, inputStat, threads);
        if (inChunks) reading.threads = threads;
        const std::unique_ptr<ByteSource> source = inChunks ? nullptr : openByteSource(input);
        if (!inChunks && !source) {
            std::printf("\nInput file %s could not be read", inputName.c_str());
            return kStatusReadError;
        }
        meter.source = source.get();
        InputBuffer in = source ? InputBuffer(*source) : InputBuffer(input);
        status = readGame(game, in, reading);
        // What was read of compressed data is known good only once the
        // checksum of each member, frame or block it came from matched: a
        // game, or a move that cannot be played, may be damaged data.
        if ((status == 0 || status == kStatusNotReplayable) && source) {
            // The reader has looked no further than a block's load past what it consumed.
            const ByteSource::Verification verified = source->verifyRead(in.offset() + InputBuffer::kPadding);
            if (verified == ByteSource::Verification::Damaged) status = kStatusReadError;
            if (verified == ByteSource::Verification::Unchecked)
                std::printf("\nInput file %s %s", inputName.c_str(), source->uncheckedWarning().c_str());
        }
        meter.finish();
        if (status == kStatusReadError) status = inputFailure(stdout, inputName, source.get());
    }
    if (status == 0) {
        // A failed write leaves the stream in error, which commit reports with its reason.
        writeSplines(game, output.stream(), reading.record, s.prefix.c_str());
        status = output.commit();
    }
    return status;
}

// The run with the include file for standard output going to `include`.
int runWith(int argc, const char* const* argv, const StandardStreams& streams, int include) {
    const ParsedCommandLine parsed = parseCommandLine(argc, argv);
    if (parsed.exitNow) return *parsed.exitNow;
    const RunSettings& s = parsed.settings;
    if (s.list) return guarded(stderr, [&] { return list(s, streams); });
    if (!s.gamesList.empty()) return guarded(stdout, [&] { return runGames(s, streams); });
    if (std::string message; checkPrefix(s.prefix, message) != 0) {
        std::printf("\n%s", message.c_str());
        return kStatusInvalidFlag;
    }
    const std::string inputName = shownName(s.inputPath, "standard input");
    const std::string outputName = shownName(s.outputPath, "standard output");
    std::printf("\nConverting %s to %s, game #%i, through move %.1f", inputName.c_str(), outputName.c_str(),
                s.gameNumber, s.limit - 1.0);

    struct stat inputStat {};
    const int input = openInput(s, streams, stdout, inputName, inputStat);
    if (input < 0) return kStatusInputOpen;
    OutputFile output;
    // Standard input redirected from the output file itself is refused too.
    int status = s.outputPath == kStandardStream ? output.openDescriptor(include, outputName)
                                                 : output.open(s.outputPath, inputStat);
    if (status == 0) status = guarded(stdout, [&] { return convert(s, input, inputStat, inputName, output); });
    output.discard();
    closeInput(s, input);
    return status;
}

}  // namespace

int run(int argc, const char* const* argv) {
    // Before anything is opened: no file may take the number of a closed
    // standard stream. Where /dev/null cannot be opened in its place, the
    // run would risk writing messages into the output: it stops, silent.
    const StandardStreams streams = openClosedStandardStreams();
    if (!streams.ready) return kStatusOutputOpen;
    // A closed pipe or the file size limit then fails the write with a reason
    // instead of killing the process: a message that cannot be written does
    // not stop the conversion, an output that cannot be written is status 253.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // With standard output as the output path it carries the include file
    // alone: the file goes to a copy of it, and everything printed goes to
    // standard error.
    int include = -1;
    if (namesStandardOutput(argc, argv)) {
        // A closed standard output cannot take the include file.
        if (!streams.outputClosed) include = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    const int status = runWith(argc, argv, streams, include);
    if (include >= 0) ::close(include);
    return status;
}

int exitCode(int status) {
    switch (status) {
        case 0: return 0;
        case kStatusNotReplayable: return 1;
        case kStatusEndOfFile: return 2;
        case kStatusGameMissing: return 3;
        case kStatusInputDamaged: return 4;
        case kStatusOutOfMemory: return 251;
        case kStatusOutputIsInput: return 252;
        case kStatusOutputOpen: return 253;
        case kStatusInputOpen: return 254;
        default: return status;  // 16, 17 and 18 as they are
    }
}

}  // namespace kelvast
