// Drives the whole program from arbitrary bytes: the command line, locating
// the game, replaying it and writing its splines into a directory that already
// holds an output file. A failing run must leave every file there as it was, a
// successful one must write exactly what a straight conversion in memory
// writes, and neither may leave anything else behind. The conversion in memory
// is also checked not to depend on where the input's chunks end, and the scan
// of the input in chunks on several threads (list and locate) to give what the
// scan of it in one stream gives.
//
// The first four bytes set up the run, the rest is the PGN input:
//   byte 0: the game number, 1 + (byte 0 - '1') mod 4 ('1' to '4' select games 1 to 4);
//   byte 1: the move limit: '*' or any byte from 0x80 means none, any other
//           byte n applies at most n half-moves (as -m n does);
//   byte 2: the input buffer's capacity, one of kCapacities by its low four
//           bits less one ('a' to 'p'), so that chunk boundaries fall
//           everywhere; an upper-case letter (bit 5 clear) also asks for the
//           extended declarations;
//   byte 3: how the output is named, as bits of byte 3 XOR '\n' (so that a
//           line feed, which keeps the settings on a line of their own, is the
//           plain case 0):
//             bits 0-1: 0 the explicit path out.inc, 1 the default path
//                       in.pgn.inc, 2 a symbolic link to out.inc, 3 a hard
//                       link to the input (refused);
//             bit 2:    the flags in upper case, after an unknown one;
//             bit 3:    no output file exists before the run;
//             bit 4:    standard output and standard error are closed during
//                       the run (the output file must still hold the
//                       include alone; the messages are lost);
//             bit 5:    with bit 4, standard input too (the input file and
//                       the output file then get the numbers of the closed
//                       ones, unless the run prevents it).
// The input goes through a memory file descriptor, as a file would, for the
// conversion in memory, and through a file in the directory for the program.

#include <dirent.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "chess/game_state.h"
#include "cli/output_file.h"
#include "cli/run.h"
#include "input/byte_source.h"
#include "input/input_buffer.h"
#include "input/utf8_text.h"
#include "output/spline_writer.h"
#include "replay/game_reader.h"
#include "scan/game_list.h"
#include "scan/game_locator.h"

namespace {

constexpr std::size_t kCapacities[16] = {1, 2, 3, 4, 5, 7, 8, 15, 16, 31, 63, 64, 65, 127, 255, 4096};
constexpr std::size_t kSettingsBytes = 4;
constexpr std::string_view kPreviousOutput = "#declare S_Previous=1;  // the output of an earlier run\n";

int inputFd = -1;
std::string directory;  // where the program runs, on a memory file system where there is one

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "convert_fuzzer: %s\n", what);
    std::abort();
}

void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) fail("cannot write an input file");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void writeInput(const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(inputFd, 0) != 0 || ::lseek(inputFd, 0, SEEK_SET) != 0) fail("cannot reset the input file");
    writeAll(inputFd, data, size);
}

std::string inDirectory(const char* name) { return directory + "/" + name; }

void writeFile(const char* name, const void* data, std::size_t size) {
    const int fd = ::open(inDirectory(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot create a file in the run directory");
    writeAll(fd, static_cast<const std::uint8_t*>(data), size);
    ::close(fd);
}

// The entries of the run directory: a file by its bytes, a link by its target.
std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> entries;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) fail("cannot read the run directory");
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = inDirectory(name.c_str());
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n >= 0) {
            entries[name] = "link to " + std::string(target, static_cast<std::size_t>(n));
            continue;
        }
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) fail("cannot read a file of the run directory");
        std::string text;
        char chunk[65536];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, got);
        std::fclose(f);
        entries[name] = "file " + text;
    }
    ::closedir(dir);
    return entries;
}

void emptyDirectory() {
    for (const auto& [name, _] : snapshot())
        if (::unlink(inDirectory(name.c_str()).c_str()) != 0) fail("cannot empty the run directory");
}

// Standard output goes to a memory file, emptied before each run.
void clearMessages() {
    std::rewind(stdout);
    if (::ftruncate(::fileno(stdout), 0) != 0) fail("cannot empty standard output");
}

std::string takeMessages() {
    if (std::fflush(stdout) != 0) fail("cannot flush standard output");
    const long size = std::ftell(stdout);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (::pread(::fileno(stdout), text.data(), text.size(), 0) != size) fail("cannot read standard output back");
    return text;
}

std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// What every written file holds, whatever the game: 32 spline declarations,
// each closed.
void checkSplines(std::string_view text) {
    // With -e, 60 declarations for a scene follow the splines (45 of the
    // moves, tags and promotions, 15 of the annotations); no tag value or
    // comment may add one.
    const std::size_t extension = text.find("\nglobal_settings");
    if (extension != std::string_view::npos && count(text.substr(extension), "\n#declare ") != 60)
        fail("the declarations after the splines are not the 60 expected");
    text = text.substr(0, extension);
    if (count(text, "=spline {\n\tlinear_spline") != kelvast::kPieces) fail("not 32 spline declarations");
    if (count(text, "\n}") != kelvast::kPieces) fail("a spline declaration is not closed");
    if (text.substr(0, 29) != "\n#declare S_QR_White=spline {") fail("the splines do not begin with White's QR");
}

struct Outcome {
    int status = 0;
    std::string messages;
    std::string board;
    std::string splines;  // when the status is 0
    bool operator==(const Outcome&) const = default;
};

Outcome convert(const kelvast::ReadSettings& settings, std::size_t capacity, bool extended) {
    if (::lseek(inputFd, 0, SEEK_SET) != 0) fail("cannot rewind the input file");
    clearMessages();
    kelvast::GameState game;
    if (game.setupInitialPosition() != 0) fail("the initial position cannot be set up");
    kelvast::InputBuffer in(inputFd, capacity);
    Outcome result;
    kelvast::GameRecord record;
    kelvast::ReadSettings reading = settings;
    if (extended) reading.record = &record;
    result.status = kelvast::readGame(game, in, reading);
    result.messages = takeMessages();
    if (!game.consistent()) fail("board and histories disagree after reading");
    result.board = game.dump();
    switch (result.status) {
        case 0: break;
        case kelvast::kStatusGameMissing:
        case kelvast::kStatusNotReplayable:
        case kelvast::kStatusEndOfFile: return result;
        default: fail("reading returned an unknown status");
    }
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* out = ::open_memstream(&text, &length);
    if (!out) fail("cannot open the output stream");
    const int written = kelvast::writeSplines(game, out, reading.record);
    std::fclose(out);
    if (written != 0) fail("writing to memory failed");
    result.splines.assign(text, length);
    std::free(text);
    checkSplines(result.splines);
    return result;
}

// The list of the input, in one stream (threads 0) or in chunks of
// `chunkSize` bytes on `threads` threads.
std::string listOf(unsigned threads, std::size_t chunkSize) {
    if (::lseek(inputFd, 0, SEEK_SET) != 0) fail("cannot rewind the input file");
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* out = ::open_memstream(&text, &length);
    if (!out) fail("cannot open the list stream");
    kelvast::InputBuffer in(inputFd);
    const kelvast::ListStatus status =
        threads ? kelvast::listGamesInFile(inputFd, out, threads, chunkSize) : kelvast::listGames(in, out);
    std::fclose(out);
    std::string list(text, length);
    std::free(text);
    if (status != kelvast::ListStatus::Done) fail("the list failed");
    return list;
}

std::string located(const kelvast::GameLocation& where) {
    std::string text = std::to_string(static_cast<int>(where.status)) + " " + std::to_string(where.gamesPassed);
    if (where.status != kelvast::GameLocation::Status::Found) return text;
    text += " " + std::to_string(where.movetextOffset) + (where.atLineStart ? " l" : " m");
    for (const kelvast::Tag& t : where.tags) text += " " + t.name + "=" + t.value;
    return text;
}

// The scan in chunks of 64 to 1087 bytes (as byte 2 picks, so that they end
// everywhere) on several threads gives the list and the last game of the scan
// in one stream, and the list numbers the games as locating does.
void checkChunkedScan(const std::uint8_t* data) {
    const std::size_t chunkSize = 64 + (data[2] * 37u) % 1024u;
    const std::string list = listOf(0, 0);
    if (listOf(3, chunkSize) != list) fail("the list in chunks differs from the list in one stream");
    std::uint64_t games = 0;
    for (char c : list) games += c == '\n';
    games -= 1;  // the header line
    for (std::uint64_t g : {games, games + 1}) {
        if (g == 0) continue;
        if (::lseek(inputFd, 0, SEEK_SET) != 0) fail("cannot rewind the input file");
        kelvast::InputBuffer in(inputFd);
        const std::string whole = located(kelvast::locateGame(in, g));
        // In chunks for the last game only: threads cost the fuzzer runs.
        if (g == games && located(kelvast::locateGameInFile(inputFd, g, 3, nullptr, nullptr, chunkSize)) != whole)
            fail("locating a game in chunks differs from locating it in one stream");
        // An input of nothing but empty lines lists no game, while -g1 finds
        // its (empty) first game.
        const bool found = whole.rfind("0 ", 0) == 0;
        if (games > 0 && found != (g <= games)) fail("the list numbers the games otherwise than locating them");
    }
}

// Runs the program with descriptors 1 and 2 (and 0 if `input`) closed, as
// `>&- 2>&-` starts it, and gives them back afterwards. What the program
// prints is lost; a sanitizer's report still goes to standard error.
int runWithStreamsClosed(std::size_t argc, const char* const* argv, bool input) {
    std::fflush(stdout);
    const int in = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    const int output = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int errors = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (in < 0 || output < 0 || errors < 0) fail("cannot keep the standard descriptors");
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(errors)));
#endif
#endif
    if (input) ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    // Unbuffered, so that each message is written to whatever descriptor 1
    // is at that moment, as a long run's messages are.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const int status = kelvast::run(static_cast<int>(argc), argv);
    std::fflush(stderr);
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(errors, STDERR_FILENO) < 0)
        fail("cannot restore the descriptors");
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(STDERR_FILENO)));
#endif
#endif
    ::close(in);
    ::close(output);
    ::close(errors);
    clearMessages();
    return status;
}

// Runs the program as its command line would, in the run directory, and
// checks what it leaves there against the conversion in memory.
void runProgram(const std::uint8_t* data, std::size_t size, const Outcome& expected) {
    const unsigned naming = data[3] ^ '\n';
    const unsigned arrangement = naming & 3;
    const bool upperCase = naming & 4;
    const bool outputExists = !(naming & 8);

    emptyDirectory();
    writeFile("in.pgn", data + kSettingsBytes, size - kSettingsBytes);
    const char* output = arrangement == 1 ? "in.pgn.inc" : "out.inc";
    if (outputExists) writeFile(output, kPreviousOutput.data(), kPreviousOutput.size());
    if (arrangement == 2 && ::symlink("out.inc", inDirectory("link.inc").c_str()) != 0) fail("cannot make a link");
    if (arrangement == 3 && ::link(inDirectory("in.pgn").c_str(), inDirectory("same.pgn").c_str()) != 0)
        fail("cannot make a hard link");

    std::vector<std::string> args{"kelvast", inDirectory("in.pgn")};
    static const char* const kNamed[] = {"out.inc", nullptr, "link.inc", "same.pgn"};
    if (kNamed[arrangement]) args.push_back(inDirectory(kNamed[arrangement]));
    if (upperCase) args.emplace_back("-x");
    const std::string g = upperCase ? "-G" : "-g";
    args.push_back(g + std::to_string(1 + (data[0] + 3u) % 4u));
    if (data[1] != '*' && data[1] < 0x80) args.push_back((upperCase ? "-M" : "-m") + std::to_string(data[1]));
    if ((data[2] & 0x20) == 0) args.emplace_back(upperCase ? "-E" : "-e");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    auto files = snapshot();
    clearMessages();
    const bool streamsClosed = naming & 16;
    const int status = streamsClosed ? runWithStreamsClosed(args.size(), argv.data(), naming & 32)
                                     : kelvast::run(static_cast<int>(args.size()), argv.data());
    const std::string messages = takeMessages();

    // Input whose first bytes show a compressed format goes through its
    // decoder, which the conversion in memory does not: the run must still
    // leave the files as they were when it fails, and write splines when not.
    const std::size_t head = std::min(size - kSettingsBytes, kelvast::kMagicBytes);
    if (kelvast::detectCompression(data + kSettingsBytes, head) != kelvast::Compression::None) {
        const auto after = snapshot();
        if (status != 0 && after != files) fail("a failed run on compressed input changed the files in its directory");
        if (status == 0) {
            const auto written = after.find(output);
            if (written == after.end() || !written->second.starts_with("file ")) fail("no output was written");
            checkSplines(std::string_view(written->second).substr(5));
        }
        return;
    }
    // UTF-16 and UTF-32 text is refused before it is read; the conversion in
    // memory reads it as any bytes.
    if (arrangement != 3 && kelvast::wideTextEncoding(data + kSettingsBytes, size - kSettingsBytes)) {
        if (status != kelvast::kStatusInputOpen) fail("UTF-16 or UTF-32 text was not refused");
        if (snapshot() != files) fail("a run on UTF-16 or UTF-32 text changed the files in its directory");
        return;
    }
    const int expectedStatus = arrangement == 3 ? kelvast::kStatusOutputIsInput : expected.status;
    if (status != expectedStatus) fail("the program's status differs from the conversion in memory");
    if (arrangement != 3 && !streamsClosed && !messages.ends_with(expected.messages))
        fail("the program's messages differ from the conversion in memory");
    if (status == 0) files[output] = "file " + expected.splines;
    if (snapshot() != files)
        fail(status == 0 ? "the program wrote something else than the conversion in memory"
                         : "a failed run changed the files in its directory");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    inputFd = ::memfd_create("convert_fuzzer_input", MFD_CLOEXEC);
    const int messages = ::memfd_create("convert_fuzzer_messages", MFD_CLOEXEC);
    if (inputFd < 0 || messages < 0) fail("cannot create the memory files");
    const std::string path = "/proc/self/fd/" + std::to_string(messages);
    if (!std::freopen(path.c_str(), "w+", stdout)) fail("cannot send standard output to memory");
    ::close(messages);
    // One directory per process, named by its id, so that one an interrupted
    // run left behind is recognised and removed by the next.
    struct stat shm {};
    const std::string parent = ::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm" : "/tmp";
    if (DIR* dir = ::opendir(parent.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            int pid = 0;
            if (std::sscanf(e->d_name, "convert_fuzzer-%d", &pid) != 1 || pid <= 0) continue;
            if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
            directory = parent + "/" + e->d_name;
            emptyDirectory();
            ::rmdir(directory.c_str());
        }
        ::closedir(dir);
    }
    directory = parent + "/convert_fuzzer-" + std::to_string(::getpid());
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create the run directory");
    emptyDirectory();  // left by an earlier process of the same id
    std::atexit([] {
        emptyDirectory();
        ::rmdir(directory.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kSettingsBytes) return 0;
    kelvast::ReadSettings settings;
    settings.gameNumber = 1 + (data[0] + 3u) % 4u;
    if (data[1] != '*' && data[1] < 0x80)
        settings.limit = (data[1] + 1.0 + 1.0) * 0.5;
    else
        settings.warnAtLimit = true;
    const std::size_t capacity = kCapacities[(data[2] - 1u) & 15u];
    const bool extended = (data[2] & 0x20) == 0;
    writeInput(data + kSettingsBytes, size - kSettingsBytes);

    const Outcome chunked = convert(settings, capacity, extended);
    if (chunked.messages.size() > 64 * size + 4096) fail("more messages than the input can explain");
    const Outcome whole = convert(settings, size + 1, extended);
    if (!(chunked == whole)) fail("the outcome depends on where the input's chunks end");
    runProgram(data, size, whole);
    checkChunkedScan(data);
    return 0;
}
