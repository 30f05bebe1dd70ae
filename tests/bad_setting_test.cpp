// Runs that succeed, or fail cleanly, where the setting is hostile: closed
// standard descriptors, threads the system refuses, an include larger than
// the memory allowed, tag lines and headers past what is read of them, data
// without checksums. Each row is compared with the same conversion in a
// plain setting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "program_runner.h"

namespace kelvast {
namespace {

using testing::kCannotDropRoot;
using testing::ProgramRun;
using testing::readFile;
using testing::RunLimits;
using testing::TempDir;
using testing::writeFile;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

const std::string kThreeGames = readFile(KELVAST_TEST_DATA "/three_games.pgn");

// A game with a warning on every other move ("Move 1 found, expecting 2"):
// a page of messages.
std::string warningGame() {
    std::string pgn = "[Event \"warnings\"]\n\n";
    for (int i = 0; i < 150; ++i) pgn += "1. Nf3 Nf6 1. Ng1 Ng8 ";
    return pgn + "*\n";
}

// A game of knights going back and forth for `moves` moves, then a draw.
std::string shuffleGame(int moves) {
    std::string pgn = "[Event \"shuffle\"]\n\n";
    for (int k = 1; k <= moves; k += 2) pgn += std::to_string(k) + ". Nf3 Nf6 " + std::to_string(k + 1) + ". Ng1 Ng8\n";
    return pgn + "1/2-1/2\n";
}

// A zstd frame of one raw block, without a checksum.
std::string zstdFrameWithoutChecksum(const std::string& content) {
    std::string frame("\x28\xb5\x2f\xfd\x00", 5);        // magic, then no content size and no checksum
    frame += static_cast<char>((20 - 10) << 3);          // a window of 1 MiB
    const std::size_t header = content.size() << 3 | 1;  // the last block, raw
    for (int i = 0; i < 3; ++i) frame += static_cast<char>(header >> (8 * i) & 0xff);
    return frame + content;
}

struct BadSetting {
    const char* name;
    std::string input;  // written to in.pgn (or as `inputName`)
    std::vector<std::string> args;
    RunLimits limits;
    int exitCode;
    // Where the include goes: a file of the run directory, or "-".
    std::string output = "out.inc";
    // What standard error, standard output with the include taken out, ends
    // with; the include is compared with the plain conversion's.
    std::string lastMessage = {};
    std::string inputName = "in.pgn";
    // The arguments of the plain conversion to compare with, if not `args`
    // with the include to ref.inc.
    std::vector<std::string> plainArgs = {};
};

void PrintTo(const BadSetting& row, std::ostream* out) { *out << row.name; }

const std::vector<BadSetting>& badSettings() {
    const auto closed = [](std::vector<int> fds, std::string in = {}) {
        return RunLimits{.standardInput = std::move(in), .closedDescriptors = std::move(fds)};
    };
    static const std::vector<BadSetting> rows = {
        // kelvast - out.inc < in.pgn >&-: the output file would be descriptor 1.
        {"StandardOutputClosed",
         warningGame(),
         {"-", "out.inc"},
         closed({1}, "in.pgn"),
         0,
         "out.inc",
         "",
         "in.pgn",
         {"in.pgn", "ref.inc"}},
        // kelvast in.pgn out.inc <&- >&-
        {"StandardInputAndOutputClosed", warningGame(), {"in.pgn", "out.inc"}, closed({0, 1}), 0},
        {"AllThreeClosed", warningGame(), {"in.pgn", "out.inc"}, closed({0, 1, 2}), 0},
        // kelvast in.pgn - -g3 2>&-: the banner would go with the include.
        {"StandardErrorClosedWithTheIncludeOnStandardOutput", kThreeGames, {"in.pgn", "-", "-g3"}, closed({2}), 0, "-"},
        {"StandardOutputClosedWithTheIncludeForIt",
         kThreeGames,
         {"in.pgn", "-"},
         closed({1}),
         253,
         "",
         "\nOutput file standard output could not be opened for write: Bad file descriptor"},
        {"StandardInputClosedAndRead",
         kThreeGames,
         {"-", "out.inc"},
         closed({0}),
         254,
         "",
         "\nInput file standard input could not be opened for read: Bad file descriptor"},
        {"ListToAClosedStandardOutput",
         kThreeGames,
         {"--list", "in.pgn"},
         closed({1}),
         253,
         "",
         "\nThe list could not be written: Bad file descriptor"},
        // ulimit -u 1 as a user without privileges: no thread can start.
        {"NoThreadsForTheReadAhead",
         kThreeGames,
         {"in.pgn", "out.inc", "-g3", "-j1"},
         RunLimits{.asNobody = true, .processes = 1},
         0},
        {"NoThreadsForTheScan",
         kThreeGames,
         {"in.pgn", "out.inc", "-g3", "-j4"},
         RunLimits{.asNobody = true, .processes = 1},
         0},
        {"NoThreadsForTheDecompression",
         readFile(KELVAST_TEST_DATA "/three_games.pgn.gz"),
         {"in.pgn.gz", "out.inc", "-g3"},
         RunLimits{.asNobody = true, .processes = 1},
         0,
         "out.inc",
         "",
         "in.pgn.gz",
         {"in.pgn.gz", "ref.inc", "-g3"}},
        // 400,000 plies: an include of 27 MB, more than the memory allowed
        // would hold beside the game. (A sanitized program maps terabytes of
        // shadow memory: the limit cannot apply there.)
        {"IncludeLargerThanMemoryToStandardOutput",
         shuffleGame(200'000),
         {"in.pgn", "-", "-m400000"},
         RunLimits{.addressSpace = kSanitized ? 0 : rlim_t{64} << 20},
         0,
         "-"},
        {"TagLineOf5000Bytes",
         "[Event \"" + std::string(5000, 'e') + "\"]\n[White \"w\"]\n\n1. e4 *\n",
         {"in.pgn", "out.inc", "-e"},
         {},
         0,
         "out.inc",
         "\nConverting in.pgn to out.inc, game #1, through move 999.0"},
        {"MoreThan256TagPairs",
         [] {
             std::string pgn;
             for (int i = 0; i < 300; ++i) pgn += "[Note" + std::to_string(i) + " \"x\"]\n";
             return pgn + "[White \"late\"]\n\n1. e4 *\n";
         }(),
         {"in.pgn", "out.inc", "-e"},
         {},
         0,
         "out.inc",
         "\nGame #1 has more than 256 tag pairs; those after the 256th are ignored"},
        {"ZstdFrameWithoutAChecksum",
         zstdFrameWithoutChecksum(kThreeGames),
         {"in.zst", "out.inc", "-g2"},
         {},
         0,
         "out.inc",
         "\nInput file in.zst holds zstd data without a checksum: damage to it could not be detected",
         "in.zst",
         {"plain.pgn", "ref.inc", "-g2"}},
    };
    return rows;
}

class BadSettingTest : public ::testing::TestWithParam<BadSetting> {};

TEST_P(BadSettingTest, ConvertsAsInAPlainSettingOrFailsCleanly) {
    const BadSetting& row = GetParam();
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);  // for a run as nobody
    writeFile(dir / row.inputName, row.input);
    writeFile(dir / "plain.pgn", kThreeGames);
    writeFile(dir / "out.inc", "#declare S_Previous=1;  // previous output");
    ::chmod((dir / "out.inc").c_str(), 0666);

    // The leak check of a sanitized program needs a thread of its own at the end.
    if (row.limits.processes && kSanitized) GTEST_SKIP() << "a sanitized program needs threads";
    RunLimits limits = row.limits;
    if (!limits.standardInput.empty()) limits.standardInput = dir / limits.standardInput;
    const ProgramRun run = testing::runProgram(row.args, dir.path(), limits);
    if (row.limits.asNobody && run.exitCode == kCannotDropRoot)
        GTEST_SKIP() << "root cannot give up its privileges here";
    ASSERT_EQ(run.exitCode, row.exitCode) << run.output << run.errors;
    const std::string messages = row.output == "-" ? run.errors : run.errors + run.output;
    EXPECT_TRUE(messages.ends_with(row.lastMessage)) << messages.substr(0, 2000);
    if (row.exitCode != 0) {
        EXPECT_EQ(readFile(dir / "out.inc"), "#declare S_Previous=1;  // previous output");
        return;
    }
    std::vector<std::string> plain = row.plainArgs;
    if (plain.empty()) {
        plain = row.args;
        plain[1] = "ref.inc";
    }
    const ProgramRun reference = testing::runProgram(plain, dir.path());
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    const std::string include = row.output == "-" ? run.output : readFile(dir / row.output);
    EXPECT_TRUE(include == readFile(dir / "ref.inc")) << include.substr(0, 300);
    if (row.output == "-") {
        EXPECT_EQ(readFile(dir / "out.inc"), "#declare S_Previous=1;  // previous output");
    }
    if (std::string(row.name) == "TagLineOf5000Bytes") {
        EXPECT_NE(include.find("#declare S_Event=\"" + std::string(255, 'e') + "\";"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, BadSettingTest, ::testing::ValuesIn(badSettings()),
                         [](const ::testing::TestParamInfo<BadSetting>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvast
