// The command line and the run sequence, through the real program: messages,
// exit codes, and what is left on disk.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "program_runner.h"

namespace kelvast {
namespace {

using testing::exists;
using testing::readFile;
using testing::runProgram;
using testing::TempDir;
using testing::writeFile;

// Five games, each told apart by White's first move.
constexpr const char* kGames =
    "[Event \"one\"]\n\n1. e4 *\n\n"
    "[Event \"two\"]\n\n1. d4 *\n\n"
    "[Event \"three\"]\n\n1. c4 *\n\n"
    "[Event \"four\"]\n\n1. Nf3 *\n\n"
    "[Event \"five\"]\n\n1. b3 *\n";

// Which of the games above a spline file holds, by the first piece moved; 0
// for the initial position.
int gameIn(const std::string& splines) {
    const char* moved[] = {"<4, 0, 3>", "<3, 0, 3>", "<2, 0, 3>", "<5, 0, 2>", "<1, 0, 2>"};
    for (int g = 0; g < 5; ++g)
        if (splines.find(moved[g]) != std::string::npos) return g + 1;
    return 0;
}

std::string banner(const std::string& in, const std::string& out, const std::string& game, const std::string& move) {
    return "\nConverting " + in + " to " + out + ", game #" + game + ", through move " + move;
}

const std::string kUsage =
    "\nUsage:\n\tkelvast inputFile [outputFile] [-gn] [-mn]\n\t\t-gn\tconvert game #n\n\t\t-mn\tstop after parsing "
    "move #n\n\t\t-e\talso declare the moves, tags and promotions for a scene\n\t\t-jn\tscan the file on n threads "
    "(default: one per CPU it may use, at most 16)\n\tkelvast --list inputFile [-jn]\n\t\tlist the games: Game White Black "
    "Result Date Event Round Plies Start\n\t- as inputFile reads standard input, as outputFile writes standard output";

struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string output;
    std::string written;  // the file that holds the splines, or "" for none
    int game;             // the game it holds (0: the initial position)
};

class CommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, PrintsExitsAndWrites) {
    const CommandCase& c = GetParam();
    TempDir dir;
    writeFile(dir / "game.pgn", kGames);
    writeFile(dir / "out.inc", "previous output");
    const auto run = runProgram(c.args, dir.path());
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(readFile(dir / "game.pgn"), kGames);
    if (!c.written.empty()) {
        EXPECT_EQ(gameIn(readFile(dir / c.written)), c.game);
    }
    if (c.written != "out.inc") {
        EXPECT_EQ(readFile(dir / "out.inc"), "previous output");
    }
    if (c.written != "game.pgn.inc") {
        EXPECT_FALSE(exists(dir / "game.pgn.inc"));
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".kelvast-", 0), std::string::npos) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    ::testing::ValuesIn(std::vector<CommandCase>{
        {"NoArguments", {}, 16, kUsage, "", 0},
        {"Help", {"--help"}, 0, kUsage + "\n", "", 0},
        {"Version", {"--version"}, 0, "kelvast 0.1.0\n", "", 0},
        {"StandardInputNeedsAnOutputPath", {"-"}, 16, kUsage, "", 0},
        {"StandardInputWithFlagsOnly", {"-", "-g2"}, 16, kUsage, "", 0},
        {"DefaultOutputAndLimit", {"game.pgn"}, 0, banner("game.pgn", "game.pgn.inc", "1", "999.0"), "game.pgn.inc", 1},
        {"FirstArgumentIsAlwaysTheInput",
         {"-g2", "game.pgn"},
         254,
         banner("-g2", "game.pgn", "1", "999.0") + "\nInput file -g2 could not be opened for read",
         "",
         0},
        {"GameAndMoves", {"game.pgn", "-g2", "-m10"}, 0, banner("game.pgn", "game.pgn.inc", "2", "5.0"), "game.pgn.inc", 2},
        {"OutputAndUpperCaseFlag", {"game.pgn", "out.inc", "-G3"}, 0, banner("game.pgn", "out.inc", "3", "999.0"), "out.inc", 3},
        {"ExtraPath", {"game.pgn", "out.inc", "extra"}, 17, "\nInvalid flag extra\nAborting...", "", 0},
        {"UnknownFlag",
         {"game.pgn", "-x"},
         0,
         "\nIgnoring unknown flag -x" + banner("game.pgn", "game.pgn.inc", "1", "999.0"),
         "game.pgn.inc",
         1},
        {"BareDashAmongFlags",
         {"game.pgn", "out.inc", "-", "-g4"},
         0,
         "\nIgnoring unknown flag -" + banner("game.pgn", "out.inc", "4", "999.0"),
         "out.inc",
         4},
        {"NoticeBeforeError", {"game.pgn", "-q", "-g0"}, 18, "\nIgnoring unknown flag -q\nInvalid game number 0", "", 0},
        {"GameZero", {"game.pgn", "-g0"}, 18, "\nInvalid game number 0", "", 0},
        {"GameWithoutNumber", {"game.pgn", "-g"}, 18, "\nInvalid game number 0", "", 0},
        {"NegativeGameClamped", {"game.pgn", "-g-99999999999"}, 18, "\nInvalid game number -2147483648", "", 0},
        {"OneThread", {"game.pgn", "-g2", "-j1"}, 0, banner("game.pgn", "game.pgn.inc", "2", "999.0"), "game.pgn.inc", 2},
        {"ManyThreads", {"game.pgn", "-g3", "-j64"}, 0, banner("game.pgn", "game.pgn.inc", "3", "999.0"), "game.pgn.inc", 3},
        {"NoThreads", {"game.pgn", "-j0"}, 19, "\nInvalid thread count 0", "", 0},
        {"LaterFlagWins", {"game.pgn", "-g2", "-g5"}, 0, banner("game.pgn", "game.pgn.inc", "5", "999.0"), "game.pgn.inc", 5},
        {"MissingInput",
         {"missing.pgn"},
         254,
         banner("missing.pgn", "missing.pgn.inc", "1", "999.0") + "\nInput file missing.pgn could not be opened for read",
         "",
         0},
        {"DirectoryAsInput",
         {".", "out.inc"},
         254,
         banner(".", "out.inc", "1", "999.0") + "\nInput file . could not be opened for read",
         "",
         0},
        {"NegativeLimit", {"game.pgn", "-m-2"}, 0, banner("game.pgn", "game.pgn.inc", "1", "-1.0"), "game.pgn.inc", 0},
        {"LimitWithoutNumber", {"game.pgn", "-m"}, 0, banner("game.pgn", "game.pgn.inc", "1", "0.0"), "game.pgn.inc", 0},
        {"HugeGameNumber",
         {"game.pgn", "out.inc", "-g99999999999"},
         3,
         banner("game.pgn", "out.inc", "2147483647", "999.0") + "\nGame #2147483647 does not exist in this file",
         "",
         0},
        {"MissingGameKeepsOldOutput",
         {"game.pgn", "out.inc", "-g6"},
         3,
         banner("game.pgn", "out.inc", "6", "999.0") + "\nGame #6 does not exist in this file",
         "",
         0},
        {"OutputIsInput",
         {"game.pgn", "game.pgn"},
         252,
         banner("game.pgn", "game.pgn", "1", "999.0") + "\nOutput file game.pgn is the input file; nothing was written",
         "",
         0},
        {"OutputIsInputOtherwiseSpelled",
         {"game.pgn", "./game.pgn"},
         252,
         banner("game.pgn", "./game.pgn", "1", "999.0") +
             "\nOutput file ./game.pgn is the input file; nothing was written",
         "",
         0},
        {"OutputInMissingDirectory",
         {"game.pgn", "nowhere/out.inc"},
         253,
         banner("game.pgn", "nowhere/out.inc", "1", "999.0") +
             "\nOutput file nowhere/out.inc could not be opened for write: No such file or directory",
         "",
         0},
        {"OutputIsDirectory",
         {"game.pgn", "."},
         253,
         banner("game.pgn", ".", "1", "999.0") + "\nOutput file . could not be opened for write: Is a directory",
         "",
         0},
        {"FullDisk",
         {"game.pgn", "/dev/full"},
         253,
         banner("game.pgn", "/dev/full", "1", "999.0") +
             "\nOutput file /dev/full could not be written: No space left on device",
         "",
         0},
        {"DeviceWrittenDirectly", {"game.pgn", "/dev/null"}, 0, banner("game.pgn", "/dev/null", "1", "999.0"), "", 0},
    }),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST(OutputFile, HardLinkToTheInputIsRefused) {
    TempDir dir;
    writeFile(dir / "game.pgn", kGames);
    ASSERT_EQ(link((dir / "game.pgn").c_str(), (dir / "alias.pgn").c_str()), 0);
    const auto run = runProgram({"game.pgn", "alias.pgn"}, dir.path());
    EXPECT_EQ(run.exitCode, 252);
    EXPECT_EQ(readFile(dir / "game.pgn"), kGames);
}

TEST(OutputFile, NewFileGetsTheUsualModeAndReplacedFileKeepsItsOwn) {
    TempDir dir;
    writeFile(dir / "game.pgn", kGames);
    const mode_t mask = umask(022);
    EXPECT_EQ(runProgram({"game.pgn", "new.inc"}, dir.path()).exitCode, 0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat((dir / "new.inc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    writeFile(dir / "kept.inc", "old");
    ASSERT_EQ(chmod((dir / "kept.inc").c_str(), 0640), 0);
    EXPECT_EQ(runProgram({"game.pgn", "kept.inc"}, dir.path()).exitCode, 0);
    ASSERT_EQ(stat((dir / "kept.inc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(gameIn(readFile(dir / "kept.inc")), 1);
}

TEST(OutputFile, SymbolicLinkIsFollowed) {
    TempDir dir;
    writeFile(dir / "game.pgn", kGames);
    std::filesystem::create_directory(dir.path() / "real");
    writeFile(dir / "real/target.inc", "old");
    std::filesystem::create_symlink("real/target.inc", dir.path() / "link.inc");
    EXPECT_EQ(runProgram({"game.pgn", "link.inc", "-g2"}, dir.path()).exitCode, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.inc"));
    EXPECT_EQ(gameIn(readFile(dir / "real/target.inc")), 2);
}

TEST(OutputFile, LongPathsAreAccepted) {
    TempDir dir;
    std::filesystem::path deep = dir.path();
    for (int i = 0; i < 3; ++i) deep /= std::string(120, static_cast<char>('a' + i));
    std::filesystem::create_directories(deep);
    writeFile((deep / "game.pgn").string(), kGames);
    const std::string input = (deep / "game.pgn").string();
    ASSERT_GT(input.size(), 300u);
    const auto run = runProgram({input, "-g3"}, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(gameIn(readFile(input + ".inc")), 3);
}

// /dev/stdout names the pipe the messages go to, through a link of /proc:
// the splines are written into it.
TEST(OutputFile, StandardOutputIsWrittenDirectly) {
    TempDir dir;
    writeFile(dir / "game.pgn", kGames);
    ASSERT_EQ(runProgram({"game.pgn", "expected.inc", "-g3"}, dir.path()).exitCode, 0);
    const auto run = runProgram({"game.pgn", "/dev/stdout", "-g3"}, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(readFile(dir / "expected.inc")), std::string::npos) << run.output;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"expected.inc", "game.pgn"}));
}

// With standard output a pipe nobody reads, the messages are lost but the
// conversion goes on; an output that is that pipe fails as any output does.
TEST(ClosedStandardOutput, MessagesAreLostButTheOutputIsNot) {
    TempDir dir;
    // A move number warning per move: more messages than one buffer holds.
    std::string game = "[Event \"renumbered\"]\n\n";
    for (int k = 1; k <= 400; ++k) game += std::string("7. ") + (k % 2 ? "Nf3 Nf6 " : "Ng1 Ng8 ");
    writeFile(dir / "game.pgn", game + "*\n");
    writeFile(dir / "out.inc", "previous output");
    const testing::RunLimits closed{.closedOutput = true};

    EXPECT_EQ(runProgram({"game.pgn", "new.inc"}, dir.path(), closed).exitCode, 0);
    ASSERT_EQ(runProgram({"game.pgn", "expected.inc"}, dir.path()).exitCode, 0);
    EXPECT_TRUE(readFile(dir / "new.inc") == readFile(dir / "expected.inc")) << "new.inc differs";

    EXPECT_EQ(runProgram({"game.pgn", "/dev/stdout"}, dir.path(), closed).exitCode, 253);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"expected.inc", "game.pgn", "new.inc", "out.inc"}));
    EXPECT_EQ(readFile(dir / "out.inc"), "previous output");
}

// Without -m the conversion stops after Black's move 999 and says so when
// the game goes on; a limit given with -m stops it silently.
struct LimitCase {
    const char* name;
    int moves;  // full moves of knights going back and forth, then "*"
    std::vector<std::string> flags;
    long long plies;  // the half-moves converted
    bool warned;
};

class DefaultLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(DefaultLimit, WarnsOnlyWhenItStopsAGameThatGoesOn) {
    const LimitCase& c = GetParam();
    std::string game = "[Event \"long\"]\n\n";
    for (int k = 1; k <= c.moves; ++k) game += std::to_string(k) + (k % 2 ? ". Nf3 Nf6 " : ". Ng1 Ng8 ");
    TempDir dir;
    writeFile(dir / "long.pgn", game + "*\n");
    std::vector<std::string> args{"long.pgn", "out.inc", "-e"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const auto run = runProgram(args, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string warning =
        "\nThe default limit of 1998 half-moves stopped game #1 before its end; give -m with a larger number to "
        "convert more";
    EXPECT_EQ(run.output.ends_with(warning), c.warned) << run.output;
    EXPECT_NE(readFile(dir / "out.inc").find("\n#declare S_Plies=" + std::to_string(c.plies) + ";"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Games, DefaultLimit,
                         ::testing::ValuesIn(std::vector<LimitCase>{
                             {"LongerGameIsStoppedWithAWarning", 1001, {}, 1998, true},
                             {"GameOfExactly999Moves", 999, {}, 1998, false},
                             {"LargerLimitConvertsAll", 1001, {"-m2002"}, 2002, false},
                             {"GivenLimitStopsSilently", 1001, {"-m1998"}, 1998, false},
                         }),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

// A run ended by a signal during the conversion, even one that cannot be
// caught, leaves neither a temporary file nor a changed output.
class Interrupted : public ::testing::TestWithParam<int> {};

TEST_P(Interrupted, LeavesNothingBehind) {
    TempDir dir;
    const std::string fifo = dir / "slow.pgn";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    writeFile(dir / "out.inc", "previous output");
    // Holding the FIFO open for both directions lets the program open it and
    // then wait for input that never comes.
    const int hold = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(hold, 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        execl(KELVAST_BINARY, KELVAST_BINARY, "slow.pgn", "out.inc", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The program holds its new output open: a file in the directory other
    // than the input, named or not.
    const auto holdsOutput = [&] {
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            const std::string file = std::filesystem::read_symlink(fd.path(), error).string();
            if (file.starts_with(dir.path().string() + "/") && file != fifo) return true;
        }
        return false;
    };
    for (int i = 0; i < 500 && !holdsOutput(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(holdsOutput());
    kill(pid, GetParam());
    int status = 0;
    waitpid(pid, &status, 0);
    ::close(hold);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << status;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"out.inc", "slow.pgn"}));
    EXPECT_EQ(readFile(dir / "out.inc"), "previous output");
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

}  // namespace
}  // namespace kelvast
