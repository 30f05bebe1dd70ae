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

#include "chess/game_state.h"
#include "cli/batch_run.h"
#include "cli/command_line.h"
#include "cli/game_selection.h"
#include "cli/output_file.h"
#include "cli/run_steps.h"
#include "cli/standard_streams.h"
#include "input/byte_source.h"
#include "input/messages.h"
#include "input/utf8_text.h"
#include "output/spline_writer.h"
#include "replay/game_reader.h"
#include "scan/game_list.h"
#include "scan/thread_count.h"

namespace kelvast {

// Shows how far a long scan has got, on standard error when it is a terminal:
// the bytes of the file read (compressed bytes for a compressed file). The
// line is cleared before any message is printed and when the scan ends.
struct ScanMeter {
    const ByteSource* source = nullptr;
    std::uint64_t fileSize = 0;
    double nextShow = now() + 1.0;  // nothing is shown during the first second
    bool shown = false;
    bool below = false;  // shown on a line of its own below a message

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
        if (!meter->shown) {
            // The cursor stands at the end of the last message's line: the
            // progress goes on the next one, which is cleared again after.
            meter->below = messageOnTerminal();
            if (meter->below) std::fputc('\n', stderr);
            setBeforeMessage(clear, meter);
        }
        std::fprintf(stderr, "\rkelvast: %llu%s MB scanned, %llu games passed",
                     static_cast<unsigned long long>(bytes >> 20), size, static_cast<unsigned long long>(games));
        meter->shown = true;
    }

    static void clear(void* context) { static_cast<ScanMeter*>(context)->finish(); }

    void finish() {
        if (!shown) return;
        // Back to the start of the message's line, whose text stays: the
        // next message begins with a line feed.
        std::fputs(below ? "\r\033[K\033[A" : "\r\033[K", stderr);
        shown = false;
        setBeforeMessage(nullptr, nullptr);
    }

    ~ScanMeter() { finish(); }
};

// How a path is named in messages: as it is, but for control characters and
// bytes that are not UTF-8, which are escaped as in any text quoted.
std::string shownName(const std::string& path, const char* stream) {
    return path == kStandardStream ? stream : escapedForMessage(path);
}

// The message and status of an input that stopped short: damaged
// compressed data, or a file that could not be read.
int inputFailure(const std::string& name, const ByteSource* source) {
    const std::string problem = source ? source->problem() : std::string();
    if (problem.empty()) {
        printError("\nInput file %s could not be read", name.c_str());
        return kStatusReadError;
    }
    printError("\nInput file %s %s", name.c_str(), problem.c_str());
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
    return s.threads > 0 ? static_cast<unsigned>(std::min<int>(s.threads, kMaxThreads)) : defaultThreadCount();
}

// Opens the input for reading (standard input for "-"); prints why it cannot
// be and returns -1.
int openInput(const RunSettings& s, const StandardStreams& streams, const std::string& inputName,
              struct stat& inputStat) {
    const bool fromStandardInput = s.inputPath == kStandardStream;
    // A closed standard input is not read as the empty /dev/null put in its place.
    const int input = !fromStandardInput    ? ::open(s.inputPath.c_str(), O_RDONLY | O_CLOEXEC)
                      : streams.inputClosed ? -1
                                            : STDIN_FILENO;
    int error = input < 0 ? (fromStandardInput ? EBADF : errno) : 0;
    if (!error && fstat(input, &inputStat) != 0) error = errno;
    if (!error && S_ISDIR(inputStat.st_mode)) error = EISDIR;
    if (error) {
        if (input >= 0 && !fromStandardInput) ::close(input);
        printError("\nInput file %s could not be opened for read: %s", inputName.c_str(), std::strerror(error));
        return -1;
    }
    return input;
}

// Refuses text in UTF-16 or UTF-32, whose every ASCII character comes with
// zero bytes: read as PGN it would give a move of garbage.
bool wideText(const std::string& inputName, const unsigned char* head, std::size_t size) {
    const char* encoding = wideTextEncoding(head, size);
    if (!encoding) return false;
    printError(
        "\nInput file %s is %s text, which kelvast does not read; convert it to UTF-8 first (iconv -f %s -t "
        "UTF-8)",
        inputName.c_str(), encoding, encoding);
    return true;
}

// The same for an input buffer, before anything of it is consumed.
bool wideText(const std::string& inputName, InputBuffer& in) {
    in.fill(kWideTextHead);
    return wideText(inputName, in.data(), in.available());
}

// The same for a regular file, read where it begins.
bool wideText(const std::string& inputName, int input) {
    unsigned char head[kWideTextHead];
    const ssize_t n = ::pread(input, head, sizeof head, 0);
    return n > 0 && wideText(inputName, head, static_cast<std::size_t>(n));
}

void closeInput(const RunSettings& s, int input) {
    if (s.inputPath != kStandardStream) ::close(input);
}

namespace {
// A regular file read through a source, to be read again: its path, and
// where the run began reading it (standard input may come in part read).
struct ReadAgain {
    std::string path;
    off_t start = 0;
};

// The line of an offset of a regular file read through a source: the file
// is opened again and read from where the run began through a source of its
// own, only when a message needs it, so that the scan does not count lines.
std::uint64_t lineByReadingAgain(std::uint64_t offset, void* context) {
    const auto& again = *static_cast<const ReadAgain*>(context);
    const int fd = ::open(again.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    if (::lseek(fd, again.start, SEEK_SET) != again.start) {
        ::close(fd);
        return 0;
    }
    std::uint64_t line = 0;
    try {
        // The source's thread, if it has one, ends before the file is closed.
        if (const std::unique_ptr<ByteSource> source = openByteSource(fd)) {
            InputBuffer in(*source);
            in.countLines();
            while (in.refill()) {
                if (offset <= in.offset() + in.available()) {
                    line = in.lineOf(offset);
                    break;
                }
                in.consume(in.available());
            }
        }
    } catch (const std::exception&) {
        line = 0;  // the message goes without its line
    }
    ::close(fd);
    return line;
}

// Runs one step of the run, turning a lack of memory or of threads into its
// status with a message.
template <class Step>
int guarded(Step step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        printError("\nOut of memory");
    } catch (const std::system_error& e) {
        // A decompression thread could not be started.
        printError("\nOut of resources: %s", e.what());
    }
    return kStatusOutOfMemory;
}

// --list: the list goes to standard output, messages to standard error. A
// reader that goes away (| head) ends the list: writes then fail with EPIPE.
int list(const RunSettings& s, const StandardStreams& streams) {
    if (streams.outputClosed) {
        printError("\nThe list could not be written: %s", std::strerror(EBADF));
        return kStatusOutputOpen;
    }
    const std::string inputName = shownName(s.inputPath, "standard input");
    struct stat inputStat {};
    const int input = openInput(s, streams, inputName, inputStat);
    if (input < 0) return kStatusInputOpen;
    const unsigned threads = threadsFor(s);
    ListStatus status = ListStatus::Done;
    int failure = 0;
    if (scansInChunks(s, input, inputStat, threads)) {
        if (wideText(inputName, input)) failure = kStatusInputOpen;
        status = failure ? ListStatus::ReadError : listGamesInFile(input, stdout, threads);
    } else {
        // The source's thread, if it has one, ends before the file is closed.
        const std::unique_ptr<ByteSource> source = openByteSource(input);
        if (source) {
            InputBuffer in(*source);
            if (wideText(inputName, in)) failure = kStatusInputOpen;
            status = failure ? ListStatus::ReadError : listGames(in, stdout);
        } else {
            status = ListStatus::ReadError;
        }
        if (status == ListStatus::ReadError && !failure) failure = inputFailure(inputName, source.get());
    }
    if (status == ListStatus::Done && std::fflush(stdout) != 0 && errno != EPIPE) status = ListStatus::WriteError;
    const int writeError = errno;
    closeInput(s, input);
    switch (status) {
        case ListStatus::Done: return 0;
        case ListStatus::ReadError: return failure ? failure : inputFailure(inputName, nullptr);
        case ListStatus::WriteError:
            printError("\nThe list could not be written: %s", std::strerror(writeError));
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
    if (!s.quiet && isatty(STDERR_FILENO)) {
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
        ReadAgain again{s.inputPath == kStandardStream ? "/dev/stdin" : s.inputPath, ::lseek(input, 0, SEEK_CUR)};
        const std::unique_ptr<ByteSource> source = inChunks ? nullptr : openByteSource(input);
        if (!inChunks && !source) {
            printError("\nInput file %s could not be read", inputName.c_str());
            return kStatusReadError;
        }
        meter.source = source.get();
        InputBuffer in = source ? InputBuffer(*source) : InputBuffer(input);
        // The line of a move that cannot be played: a regular file is read
        // again for it, a stream that cannot be has its lines counted as it
        // is read.
        if (source && S_ISREG(inputStat.st_mode)) {
            reading.lineOf = lineByReadingAgain;
            reading.lineContext = &again;
        } else if (source) {
            in.countLines();
        }
        if (wideText(inputName, in)) return kStatusInputOpen;
        status = readGame(game, in, reading);
        // What was read of compressed data is known good only once the
        // checksum of each member, frame or block it came from matched: a
        // game, or a move that cannot be played, may be damaged data.
        if ((status == 0 || status == kStatusNotReplayable) && source) {
            // The reader has looked no further than a block's load past what it consumed.
            const ByteSource::Verification verified = source->verifyRead(in.offset() + InputBuffer::kPadding);
            if (verified == ByteSource::Verification::Damaged) status = kStatusReadError;
            if (verified == ByteSource::Verification::Unchecked)
                printWarning("\nInput file %s %s", inputName.c_str(), source->uncheckedWarning().c_str());
        }
        meter.finish();
        if (status == kStatusReadError) status = inputFailure(inputName, source.get());
    }
    if (status == 0) {
        // A failed write leaves the stream in error, which commit reports with its reason.
        writeSplines(game, output.stream(), reading.record, s.prefix.c_str());
        status = output.commit();
    }
    return status;
}

// Prints what the command line asked for or found wrong.
void printNotices(const ParsedCommandLine& parsed) {
    for (const Notice& notice : parsed.notices) {
        if (notice.error)
            printError("%s", notice.text.c_str());
        else
            printWarning("%s", notice.text.c_str());
    }
    switch (parsed.show) {
        case ParsedCommandLine::Show::Nothing: break;
        case ParsedCommandLine::Show::Usage: printError("%s", usageText().c_str()); break;
        case ParsedCommandLine::Show::Help: std::fputs(helpText().c_str(), stdout); break;
        case ParsedCommandLine::Show::Version: std::printf("%s\n", kVersion); break;
    }
}

// The conversion, with the include file for standard output going to `include`.
int convertGame(const RunSettings& s, const StandardStreams& streams, int include) {
    if (std::string message; checkPrefix(s.prefix, message) != 0) {
        printError("\n%s", message.c_str());
        return kStatusInvalidFlag;
    }
    const std::string inputName = shownName(s.inputPath, "standard input");
    const std::string outputName = shownName(s.outputPath, "standard output");
    printWarning("\nConverting %s to %s, game #%i, through move %.1f", inputName.c_str(), outputName.c_str(),
                 s.gameNumber, s.limit - 1.0);

    struct stat inputStat {};
    const int input = openInput(s, streams, inputName, inputStat);
    if (input < 0) return kStatusInputOpen;
    OutputFile output;
    output.setForce(s.force);
    // Standard input redirected from the output file itself is refused too.
    int status = s.outputPath == kStandardStream ? output.openDescriptor(include, outputName)
                                                 : output.open(s.outputPath, inputStat);
    if (status == 0) status = guarded([&] { return convert(s, input, inputStat, inputName, output); });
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
    const ParsedCommandLine parsed = parseCommandLine(argc, argv);
    const RunSettings& s = parsed.settings;
    // With standard output as the output path it carries the include file
    // alone: the file goes to a copy of it, and everything printed goes to
    // standard error, as with --list, whose standard output is the list.
    int include = -1;
    if (!parsed.exitNow && !s.list && s.outputPath == kStandardStream) {
        // A closed standard output cannot take the include file.
        if (!streams.outputClosed) include = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    std::FILE* messages = s.list ? stderr : stdout;
    if (s.quiet)
        setMessageStreams(nullptr, stderr);
    else
        setMessageStreams(messages, messages);
    printNotices(parsed);
    int status = 0;
    if (parsed.exitNow)
        status = *parsed.exitNow;
    else if (s.list)
        status = guarded([&] { return list(s, streams); });
    else if (!s.gamesList.empty())
        status = guarded([&] { return runGames(s, streams); });
    else
        status = convertGame(s, streams, include);
    if (include >= 0) ::close(include);
    endMessages();
    setMessageStreams(stdout, stdout);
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
