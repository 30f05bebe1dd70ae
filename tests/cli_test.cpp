// The run sequence through the real program: the output file, signals, a
// closed standard output and the default limit (the table of command lines is
// in command_line_test.cpp).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
    // Each entry is the square White's first move lands on, as file, 0, rank, with file and rank
    // counted from 0. Move 1. Nf3 ends on f3, file 5 and rank 2, so "<5, 0, 2>" at index 3 means
    // game 4.
    const char* moved[] = {"<4, 0, 3>", "<3, 0, 3>", "<2, 0, 3>", "<5, 0, 2>", "<1, 0, 2>"};
    // The order of the entries must follow kGames, since the index plus one is the game number. No
    // piece starts on these squares, so a file in which nothing has moved falls through to 0.
    for (int g = 0; g < 5; ++g)
        if (splines.find(moved[g]) != std::string::npos) return g + 1;
    return 0;
}

// A hard link is a second name for the same file, with nothing in its path to tell so. A
// comparison of paths, even resolved ones, would miss it and the input would be overwritten.
TEST(OutputFile, HardLinkToTheInputIsRefused) {
    TempDir dir;
    writeFile(dir / "game.pgn", kGames);
    // Without the link, alias.pgn would be an ordinary new output and the run would rightly
    // succeed, so the test must stop here if it cannot be made.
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

    writeFile(dir / "kept.inc", "#declare S_Old=1;");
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
    writeFile(dir / "real/target.inc", "#declare S_Old=1;");
    std::filesystem::create_symlink("real/target.inc", dir.path() / "link.inc");
    EXPECT_EQ(runProgram({"game.pgn", "link.inc", "-g2"}, dir.path()).exitCode, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.inc"));
    EXPECT_EQ(gameIn(readFile(dir / "real/target.inc")), 2);
}

TEST(OutputFile, LongPathsAreAccepted) {
    TempDir dir;
    std::filesystem::path deep = dir.path();
    // Three names of 120 characters each stay below the usual limit of 255 for one name, while
    // together they make a path of more than 360.
    for (int i = 0; i < 3; ++i) deep /= std::string(120, static_cast<char>('a' + i));
    std::filesystem::create_directories(deep);
    writeFile((deep / "game.pgn").string(), kGames);
    const std::string input = (deep / "game.pgn").string();
    // This guards the test itself: with a shorter path it would pass without showing anything
    // about long ones.
    ASSERT_GT(input.size(), 300u);
    const auto run = runProgram({input, "-g3"}, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The default output goes beside the input, under the input's full path, and not into the
    // directory the program runs in.
    EXPECT_EQ(gameIn(readFile(input + ".inc")), 3);
}

// /dev/stdout names the pipe the messages go to, through a link of /proc:
// the splines are written into it.
TEST(OutputFile, StandardOutputIsWrittenDirectly) {
    TempDir dir;
    writeFile(dir / "game.pgn", kGames);
    // The same game written to an ordinary file serves as the reference for what must appear in
    // the pipe.
    ASSERT_EQ(runProgram({"game.pgn", "expected.inc", "-g3"}, dir.path()).exitCode, 0);
    const auto run = runProgram({"game.pgn", "/dev/stdout", "-g3"}, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The messages share the pipe with the splines, so the splines are looked for within the
    // output as one unbroken piece.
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
    writeFile(dir / "out.inc", "#declare S_Previous=1;  // previous output");
    const testing::RunLimits closed{.closedOutput = true};

    EXPECT_EQ(runProgram({"game.pgn", "new.inc"}, dir.path(), closed).exitCode, 0);
    ASSERT_EQ(runProgram({"game.pgn", "expected.inc"}, dir.path()).exitCode, 0);
    EXPECT_TRUE(readFile(dir / "new.inc") == readFile(dir / "expected.inc")) << "new.inc differs";

    EXPECT_EQ(runProgram({"game.pgn", "/dev/stdout"}, dir.path(), closed).exitCode, 253);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"expected.inc", "game.pgn", "new.inc", "out.inc"}));
    EXPECT_EQ(readFile(dir / "out.inc"), "#declare S_Previous=1;  // previous output");
}

// Without -m the conversion stops after Black's move 999 and says so when
// the game goes on; a limit given with -m stops it silently.
struct LimitCase {
    const char* name;
    int moves;  // full moves of knights going back and forth, then "*"
    std::vector<std::string> flags;
    // This is compared with the S_Plies value declared in the output, so it is the number reached
    // and not the number asked for.
    long long plies;  // the half-moves converted
    bool warned;
};

class DefaultLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(DefaultLimit, WarnsOnlyWhenItStopsAGameThatGoesOn) {
    const LimitCase& c = GetParam();
    std::string game = "[Event \"long\"]\n\n";
    // The knights return to their squares after every second full move, so the game can be of any
    // length. Each k adds two half-moves: 1001 full moves make 2002.
    for (int k = 1; k <= c.moves; ++k) game += std::to_string(k) + (k % 2 ? ". Nf3 Nf6 " : ". Ng1 Ng8 ");
    TempDir dir;
    writeFile(dir / "long.pgn", game + "*\n");
    // The flag -e asks for the declarations meant for a scene; S_Plies is looked up in the output
    // below.
    std::vector<std::string> args{"long.pgn", "out.inc", "-e"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const auto run = runProgram(args, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string warning =
        "\nThe default limit of 1998 half-moves stopped game #1 before its end; give -m with a larger number to "
        "convert more";
    // The two truth values are compared, so a warning that should not be there fails as well as a
    // missing one. When it is expected it must be the last message.
    EXPECT_EQ(run.output.ends_with(warning), c.warned) << run.output;
    // The newline in front and the semicolon behind pin the whole declaration: 1998 would not
    // match a value such as 19980.
    EXPECT_NE(readFile(dir / "out.inc").find("\n#declare S_Plies=" + std::to_string(c.plies) + ";"), std::string::npos);
}

// A game of 999 full moves has exactly 1998 half-moves, so the default limit is reached but cuts
// nothing off. The last case has the same limit as the default and stays silent because it was
// given with -m.
INSTANTIATE_TEST_SUITE_P(Games, DefaultLimit,
                         ::testing::ValuesIn(std::vector<LimitCase>{
                             {"LongerGameIsStoppedWithAWarning", 1001, {}, 1998, true},
                             {"GameOfExactly999Moves", 999, {}, 1998, false},
                             {"LargerLimitConvertsAll", 1001, {"-m2002"}, 2002, false},
                             {"GivenLimitStopsSilently", 1001, {"-m1998"}, 1998, false},
                         }),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

// Starts the program in `dir` with `args`, its standard output thrown away.
pid_t start(const TempDir& dir, std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>(KELVAST_BINARY)};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        execv(KELVAST_BINARY, argv.data());
        _exit(127);
    }
    return pid;
}

// A run ended by a signal during the conversion, even one that cannot be
// caught, leaves neither a temporary file nor a changed output.
class Interrupted : public ::testing::TestWithParam<int> {};

TEST_P(Interrupted, LeavesNothingBehind) {
    TempDir dir;
    const std::string fifo = dir / "slow.pgn";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    writeFile(dir / "out.inc", "#declare S_Previous=1;  // previous output");
    // Holding the FIFO open for both directions lets the program open it and
    // then wait for input that never comes.
    const int hold = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(hold, 0);
    const pid_t pid = start(dir, {"slow.pgn", "out.inc"});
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
    EXPECT_EQ(readFile(dir / "out.inc"), "#declare S_Previous=1;  // previous output");
}

// SIGKILL gives the program no chance to run any code, so its case passes if the unfinished output
// was never visible as a file in the directory.
INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // The abbreviation comes without the prefix, "INT" for SIGINT, and is
                             // valid in a test name.
                             return std::string(sigabbrev_np(info.param));
                         });

// A run over many games ended by a termination signal while the files of
// its games wait for the checksum of the compressed data they came from
// (a zstd frame, given to it without its last bytes):
// the files waiting are removed, the earlier files stay as they were.
class InterruptedGames : public ::testing::TestWithParam<int> {};

TEST_P(InterruptedGames, LeavesNoWaitingFileBehind) {
    if (std::system("command -v zstd >/dev/null 2>&1") != 0) GTEST_SKIP() << "zstd is not installed";
    TempDir dir;
    // Many times what the reader's buffers hold, so that games are read
    // before the data ends, whatever the decoder keeps back.
    std::string games;
    for (int i = 0; i < 3000; ++i) games += "[Event \"long\"]\n\n1. e4 {" + std::string(1000, 'x') + "} *\n\n";
    writeFile(dir / "games.pgn", games);
    ASSERT_EQ(std::system(("zstd -q -c '" + (dir / "games.pgn") + "' > '" + (dir / "games.zst") + "'").c_str()), 0);
    // Without its checksum the frame never ends.
    const std::string packed = readFile(dir / "games.zst");
    std::string_view unsent = std::string_view(packed).substr(0, packed.size() - 4);
    const std::string fifo = dir / "slow.pgn";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int hold = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(hold, 0);
    std::filesystem::create_directory(dir / "out");
    const std::vector<std::string> earlier = {"1.inc", "2.inc", "3.inc"};
    for (const std::string& name : earlier) writeFile(dir / ("out/" + name), "#declare S_Previous=1;\n");
    const pid_t pid = start(dir, {"slow.pgn", "--games=all", "-o", "out/{n}.inc"});
    // Files waiting: regular files below out/, other than the earlier ones.
    const auto waiting = [&] {
        std::size_t files = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "out", error))
            files += entry.is_regular_file(error) && entry.path().parent_path() != dir / "out";
        return files;
    };
    for (int i = 0; i < 500 && waiting() < 100; ++i) {
        const ssize_t n = ::write(hold, unsent.data(), unsent.size());
        if (n > 0) unsent.remove_prefix(static_cast<std::size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(unsent.empty());
    EXPECT_GE(waiting(), 100u);
    kill(pid, GetParam());
    int status = 0;
    waitpid(pid, &status, 0);
    ::close(hold);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << status;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, earlier);
    for (const std::string& name : earlier) EXPECT_EQ(readFile(dir / ("out/" + name)), "#declare S_Previous=1;\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedGames, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

}  // namespace
}  // namespace kelvast
