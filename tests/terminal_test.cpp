// The program on a terminal (a pseudo-terminal here): the progress line of a
// long scan is cleared before the next message, and the last message ends
// with a line feed so that the shell's prompt starts a line of its own.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"

namespace kelvast {
namespace {

using testing::TempDir;
using testing::writeFile;

struct TerminalRun {
    int exitCode = -1;
    std::string screen;  // all the terminal received, line feeds as CR LF
};

// Runs the program with `args` in `dir`, its standard output and standard
// error on a pseudo-terminal; `feed`, when given, is written to its standard
// input (a pipe), with a pause of `pause` after its first `head` bytes.
TerminalRun onTerminal(const std::vector<std::string>& args, const TempDir& dir, const std::string& feed = "",
                       std::size_t head = 0, std::chrono::milliseconds pause = {}) {
    int input[2];
    if (::pipe(input) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argvText{KELVAST_BINARY};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string cwd = dir.path().string();
    int master = -1;
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = 200;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        ::close(input[1]);
        if (::dup2(input[0], STDIN_FILENO) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(input[0]);
    TerminalRun run;
    // The input on a thread of its own, so that the terminal is read meanwhile.
    std::thread writer([&] {
        const auto put = [&](std::size_t from, std::size_t to) {
            while (from < to) {
                const ssize_t n = ::write(input[1], feed.data() + from, to - from);
                if (n <= 0) return;
                from += static_cast<std::size_t>(n);
            }
        };
        put(0, head);
        std::this_thread::sleep_for(pause);
        put(head, feed.size());
        ::close(input[1]);
    });
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n > 0) {
            run.screen.append(chunk, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the program has closed its side
        }
    }
    writer.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(Terminal, TheLastMessageEndsWithALineFeed) {
    TempDir dir;
    writeFile(dir / "game.pgn", "[Event \"x\"]\n\n1. e4 e5 *\n");
    const TerminalRun run = onTerminal({"game.pgn", "out.inc"}, dir);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.screen, "\r\nConverting game.pgn to out.inc, game #1, through move 999.0\r\n");

    const TerminalRun failed = onTerminal({"game.pgn", "out.inc", "-g2"}, dir);
    EXPECT_EQ(failed.exitCode, 3);
    EXPECT_EQ(failed.screen,
              "\r\nConverting game.pgn to out.inc, game #2, through move 999.0\r\nGame #2 does not exist in this file, "
              "which holds 1 game\r\n");

    // Nothing printed, no line feed either.
    const TerminalRun quiet = onTerminal({"game.pgn", "out.inc", "-q"}, dir);
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.screen, "");
}

// A scan long enough to show its progress, then a move that cannot be
// played: the progress line is cleared (and the cursor goes back to the end
// of the banner's line) before the message.
TEST(Terminal, TheProgressLineIsClearedBeforeTheNextMessage) {
    TempDir dir;
    std::string feed = "[Event \"first\"]\n\n1. e4 e5 *\n\n";
    const std::size_t head = feed.size();
    const std::string skipped = "[Event \"skipped\"]\n\n1. d4 d5 2. c4 e6 *\n\n";
    const std::size_t count = (140u << 20) / skipped.size();
    feed.reserve(head + count * skipped.size() + 100);
    for (std::size_t i = 0; i < count; ++i) feed += skipped;
    feed += "[Event \"last\"]\n\n1. e4 e5\n2. Ke3 *\n";
    const std::string game = std::to_string(count + 2);
    const std::string line = std::to_string(4 + count * 4 + 4);
    const TerminalRun run = onTerminal({"-", "out.inc", "-g" + game}, dir, feed, head, std::chrono::milliseconds(1300));
    EXPECT_EQ(run.exitCode, 1);
    const std::string banner = "\r\nConverting standard input to out.inc, game #" + game + ", through move 999.0";
    const std::string message =
        "\r\nMove 2. Ke3 cannot be played: no white king can reach e3 (game #" + game + ", line " + line + ")\r\n";
    ASSERT_TRUE(run.screen.starts_with(banner + "\r\n\rkelvast: ")) << run.screen;
    ASSERT_TRUE(run.screen.ends_with("\r\033[K\033[A" + message)) << run.screen;
    // Between them only the progress, each time from the start of its line.
    const std::string progress =
        run.screen.substr(banner.size() + 2, run.screen.size() - banner.size() - 2 - message.size() - 6);
    EXPECT_EQ(progress.find('\n'), std::string::npos) << progress;
    EXPECT_NE(progress.find(" MB scanned, "), std::string::npos) << progress;
}

}  // namespace
}  // namespace kelvast
