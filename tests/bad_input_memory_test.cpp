// Bad inputs that must cost no memory, and a game read the same however the
// input arrives in reads.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bad_input_scratch.h"
#include "chess/game_state.h"
#include "input/input_buffer.h"
#include "replay/game_reader.h"

namespace kelvast {
namespace {

using namespace bad_input;

// Passing over what is not replayed costs no memory: with a fraction of the
// input's size in address space, the program converts a large file as it
// converts the bare game. (A sanitized program maps terabytes of shadow memory,
// so there it runs without the limit.)
class BadInputMemory : public ::testing::Test {
protected:
    static constexpr std::size_t kAddressSpace = 64 * kMegabyte;
#if defined(__SANITIZE_ADDRESS__)
    static constexpr bool kSanitized = true;
#elif defined(__has_feature)
    static constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
    static constexpr bool kSanitized = false;
#endif
    static constexpr const char* kMoves = "1. e4 e5 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7# 1-0\n";

    // Converts the input `write` makes with `args` and expects the splines of
    // the bare game.
    void expectBareGame(const std::function<void(std::ofstream&)>& write, const std::vector<std::string>& args) {
        const RunLimits limits{.addressSpace = kSanitized ? 0 : kAddressSpace};
        Scratch small;
        writeFile(small.run() / "in.pgn", std::string("[Event \"bare\"]\n\n") + kMoves);
        const ProgramRun bare = runProgram(small, {"in.pgn", "out.inc"}, limits);
        ASSERT_EQ(bare.exitCode, 0) << bare.output << bare.errors;

        Scratch large;
        {
            std::ofstream in(large.run() / "in.pgn", std::ios::binary);
            write(in);
            ASSERT_TRUE(in.flush());
        }
        const ProgramRun big = runProgram(large, args, limits);
        ASSERT_EQ(big.exitCode, 0) << big.output << big.errors;
        EXPECT_EQ(readFile(large.run() / "out.inc"), readFile(small.run() / "out.inc"));
    }
};

TEST_F(BadInputMemory, CommentsVariationsAndSkippedGamesAreNotKept) {
    std::string variations;
    for (int i = 0; i < 100'000; ++i) variations += "( 1... c5 ";
    for (int i = 0; i < 100'000; ++i) variations += ") ";
    expectBareGame(
        [&](std::ofstream& in) {
            // 30 MB of moves in a skipped game, then a 50 MB comment and
            // 100,000 nested variations in the game replayed.
            in << "[Event \"skipped\"]\n\n1. e4 e5 ";
            appendRepeated(in, "2. Nf3 Nc6 ", 30 * kMegabyte / 11);
            in << "*\n\n[Event \"replayed\"]\n\n1. e4 {";
            appendRepeated(in, "c", 50 * kMegabyte);
            in << "} e5 " << variations << std::string(kMoves).substr(9);
        },
        {"in.pgn", "out.inc", "-g2"});
}

// A header of 40 MB costs no memory either, whatever its tag lines name: at
// most one of them can decide whether the game is replayed.
TEST_F(BadInputMemory, TagLinesAreNotKept) {
    for (const char* tag : {"[Annotator \"x\"]\n", "[Variant \"Standard\"]\n", "[SetUp \"0\"]\n"}) {
        SCOPED_TRACE(tag);
        expectBareGame(
            [&](std::ofstream& in) {
                appendRepeated(in, tag, 40 * kMegabyte / std::strlen(tag));
                in << "\n" << kMoves;
            },
            {"in.pgn", "out.inc"});
    }
}

// However the input arrives in reads, the same game is read: chunk boundaries
// (and a pipe's short reads) may fall anywhere, also inside a byte order mark.
struct ChunkedGame {
    int status = 0;
    std::string messages;
    std::string board;
    long long plies = 0;
    bool operator==(const ChunkedGame&) const = default;
};

void PrintTo(const ChunkedGame& g, std::ostream* out) {
    *out << "status " << g.status << ", " << g.plies << " plies, messages \"" << g.messages << "\", board\n" << g.board;
}

ChunkedGame readInChunks(const std::string& text, std::uint64_t gameNumber, std::size_t capacity) {
    const int fd = ::memfd_create("kelvast-chunks", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::lseek(fd, 0, SEEK_SET) != 0)
        throw std::runtime_error("cannot make the input file");
    GameState game;
    game.setupInitialPosition();
    InputBuffer in(fd, capacity);
    ReadSettings settings;
    settings.gameNumber = gameNumber;
    ::testing::internal::CaptureStdout();
    ChunkedGame result;
    result.status = readGame(game, in, settings);
    result.messages = ::testing::internal::GetCapturedStdout();
    result.board = game.dump();
    result.plies = game.ply();
    ::close(fd);
    return result;
}

TEST(BadInputChunks, TheGameReadDoesNotDependOnWhereReadsEnd) {
    const struct {
        const char* name;
        std::string text;
        std::uint64_t gameNumber;
    } inputs[] = {
        {"byte order mark", "\xEF\xBB\xBF" + kGame, 1},
        {"comments, variations and CRLF",
         "[Event \"x\"]\r\n\r\n1. e4 {a comment\r\n[not a tag]} e5 (1... c5 (1... d5)) 2. Qh5 $1 Nc6 ; rest\r\n"
         "%escaped\r\n3. Bc4 Nf6 4. Qxf7# 1-0\r\n",
         1},
        {"second game", kGame + "\n[Event \"two\"]\n\n1. d4 d5 2. c4 dxc4 *\n", 2},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        const ChunkedGame whole = readInChunks(input.text, input.gameNumber, input.text.size() + 1);
        EXPECT_EQ(whole.status, 0) << whole.messages;
        for (std::size_t capacity : {1, 2, 3, 4, 7, 63, 64, 65})
            EXPECT_EQ(readInChunks(input.text, input.gameNumber, capacity), whole) << "chunks of " << capacity;
    }
}

}  // namespace
}  // namespace kelvast
