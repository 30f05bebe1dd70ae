// Drives one whole conversion from arbitrary bytes: locating the game,
// replaying it and writing its splines, and checks that what comes out does not
// depend on where the input's chunks end.
//
// The first four bytes set up the run, the rest is the PGN input:
//   byte 0: the game number, 1 + (byte 0 - '1') mod 4 ('1' to '4' select games 1 to 4);
//   byte 1: the move limit: '*' or any byte from 0x80 means none, any other
//           byte n applies at most n half-moves (as -m n does);
//   byte 2: the input buffer's capacity, one of kCapacities by its low four
//           bits less one ('a' to 'p'), so that chunk boundaries fall
//           everywhere; an upper-case letter (bit 5 clear) also asks for the
//           extended declarations;
//   byte 3: unused, so that a seed keeps its settings on a line of their own.
// The input goes through a memory file descriptor, as a file would. The run is
// repeated with the whole input in one chunk; status, messages, board and
// splines must be the same.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "game/game_state.h"
#include "output/spline_writer.h"
#include "pgn/game_reader.h"
#include "pgn/input_buffer.h"

namespace {

constexpr std::size_t kCapacities[16] = {1, 2, 3, 4, 5, 7, 8, 15, 16, 31, 63, 64, 65, 127, 255, 4096};
constexpr std::size_t kSettingsBytes = 4;

int inputFd = -1;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "convert_fuzzer: %s\n", what);
    std::abort();
}

void writeInput(const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(inputFd, 0) != 0 || ::lseek(inputFd, 0, SEEK_SET) != 0) fail("cannot reset the input file");
    while (size > 0) {
        const ssize_t n = ::write(inputFd, data, size);
        if (n <= 0) fail("cannot write the input file");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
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
    // With -e, 45 declarations for a scene follow the splines; no tag value
    // may add one.
    const std::size_t extension = text.find("\nglobal_settings");
    if (extension != std::string_view::npos && count(text.substr(extension), "\n#declare ") != 45)
        fail("the declarations after the splines are not the 45 expected");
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    inputFd = ::memfd_create("convert_fuzzer_input", MFD_CLOEXEC);
    const int messages = ::memfd_create("convert_fuzzer_messages", MFD_CLOEXEC);
    if (inputFd < 0 || messages < 0) fail("cannot create the memory files");
    const std::string path = "/proc/self/fd/" + std::to_string(messages);
    if (!std::freopen(path.c_str(), "w+", stdout)) fail("cannot send standard output to memory");
    ::close(messages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kSettingsBytes) return 0;
    kelvast::ReadSettings settings;
    settings.gameNumber = 1 + (data[0] + 3u) % 4u;
    if (data[1] != '*' && data[1] < 0x80) settings.limit = (data[1] + 1.0 + 1.0) * 0.5;
    const std::size_t capacity = kCapacities[(data[2] - 1u) & 15u];
    const bool extended = (data[2] & 0x20) == 0;
    writeInput(data + kSettingsBytes, size - kSettingsBytes);

    const Outcome chunked = convert(settings, capacity, extended);
    if (chunked.messages.size() > 64 * size + 4096) fail("more messages than the input can explain");
    const Outcome whole = convert(settings, size + 1, extended);
    if (!(chunked == whole)) fail("the outcome depends on where the input's chunks end");
    return 0;
}
