// The output file's text reaches the target only through commit; a discarded
// or interrupted one leaves the target and its directory as they were, with
// an unnamed temporary and with the named one used where there is none.
#include "cli/output_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "program_runner.h"

namespace kelvast {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// With Signal the process dies without running the destructor of OutputFile, so the cleanup cannot
// come from discard().
enum class Ending { Commit, Discard, Signal };

struct EndingCase {
    const char* name;
    OutputFile::Temporary temporary;
    bool targetExists;
    Ending ending;
};

class OutputFileEnding : public ::testing::TestWithParam<EndingCase> {};

// Opens out.inc in `dir`, writes "new text" and ends as the case says.
void writeAndEnd(const TempDir& dir, const EndingCase& c) {
    // open() needs the stat of a real input to tell whether the output path names the same file,
    // so in.pgn must exist before this runs.
    struct stat input {};
    if (::stat((dir / "in.pgn").c_str(), &input) != 0) throw std::runtime_error("no input");
    OutputFile out;
    // A failed assertion only returns from this function; in the forked child _exit(0) then
    // follows, which the parent reports as a missing SIGTERM.
    ASSERT_EQ(out.open(dir / "out.inc", input, c.temporary), 0);
    std::fputs("new text", out.stream());
    // Pushes the text out of the stdio buffer, so that the Discard and Signal cases have a
    // temporary with content to get rid of.
    std::fflush(out.stream());
    switch (c.ending) {
        case Ending::Commit: EXPECT_EQ(out.commit(), 0); break;
        case Ending::Discard: out.discard(); break;
        case Ending::Signal: ::raise(SIGTERM); break;
    }
}

TEST_P(OutputFileEnding, LeavesTheNewTextOrTheOldAndNothingElse) {
    const EndingCase& c = GetParam();
    TempDir dir;
    writeFile(dir / "in.pgn", "1. e4 *\n");
    if (c.targetExists) writeFile(dir / "out.inc", "old text");
    if (c.ending == Ending::Signal) {
        // The child inherits a copy of the stdout buffer; emptying it first keeps pending test
        // output from being printed twice.
        std::fflush(stdout);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The signal and _exit both skip the destructor of dir, so the directory is still
            // there for the parent to inspect.
            writeAndEnd(dir, c);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    } else {
        writeAndEnd(dir, c);
    }
    const bool written = c.ending == Ending::Commit;
    std::vector<std::string> entries{"in.pgn"};
    // The lists are compared whole and in order, so a listed leftover fails the test.
    // NamedInterruptedWithoutTarget expects just in.pgn, while NamedInterrupted expects out.inc
    // too, still with "old text".
    if (written || c.targetExists) entries.push_back("out.inc");
    EXPECT_EQ(dir.entries(), entries);
    if (written || c.targetExists) {
        EXPECT_EQ(readFile(dir / "out.inc"), written ? "new text" : "old text");
    }
}

// On a file system without unnamed files these cases fall back to the named temporary and must end
// the same way.
constexpr auto kUnnamed = OutputFile::Temporary::Unnamed;
constexpr auto kNamed = OutputFile::Temporary::Named;

// The name field becomes the suffix of the test's name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Endings, OutputFileEnding,
                         ::testing::ValuesIn(std::vector<EndingCase>{
                             {"UnnamedReplaces", kUnnamed, true, Ending::Commit},
                             {"UnnamedCreates", kUnnamed, false, Ending::Commit},
                             {"UnnamedDiscarded", kUnnamed, true, Ending::Discard},
                             {"UnnamedInterrupted", kUnnamed, true, Ending::Signal},
                             {"NamedReplaces", kNamed, true, Ending::Commit},
                             {"NamedCreates", kNamed, false, Ending::Commit},
                             {"NamedDiscarded", kNamed, true, Ending::Discard},
                             {"NamedInterrupted", kNamed, true, Ending::Signal},
                             {"NamedInterruptedWithoutTarget", kNamed, false, Ending::Signal},
                         }),
                         [](const ::testing::TestParamInfo<EndingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kelvast
