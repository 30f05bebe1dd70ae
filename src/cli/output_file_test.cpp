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

// Commit and Discard run in the test's own process; Signal kills the process that writes, so that
// case needs a forked child.
enum class Ending { Commit, Discard, Signal };

struct EndingCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    OutputFile::Temporary temporary;
    bool targetExists;
    Ending ending;
};

class OutputFileEnding : public ::testing::TestWithParam<EndingCase> {};

// Opens out.inc in `dir`, writes "new text" and ends as the case says.
void writeAndEnd(const TempDir& dir, const EndingCase& c) {
    struct stat input {};
    if (::stat((dir / "in.pgn").c_str(), &input) != 0) throw std::runtime_error("no input");
    OutputFile out;
    // A failed ASSERT returns from this function only. In the forked child that leads on to the
    // exit with status 0, which the parent then reports as a missing signal.
    ASSERT_EQ(out.open(dir / "out.inc", input, c.temporary), 0);
    std::fputs("new text", out.stream());
    // Moves the text out of the stdio buffer into the temporary, so that Discard and Signal have a
    // file with content to get rid of, not an empty one.
    std::fflush(out.stream());
    switch (c.ending) {
        case Ending::Commit: EXPECT_EQ(out.commit(), 0); break;
        case Ending::Discard: out.discard(); break;
        // The process has to die here, with no destructor run. Were the signal survived, the
        // destructor of out would discard the text and the child would exit normally.
        case Ending::Signal: ::raise(SIGTERM); break;
    }
}

TEST_P(OutputFileEnding, LeavesTheNewTextOrTheOldAndNothingElse) {
    const EndingCase& c = GetParam();
    TempDir dir;
    writeFile(dir / "in.pgn", "1. e4 *\n");
    // The old text begins with "#declare " because open() would otherwise refuse the target before
    // any ending is reached.
    if (c.targetExists) writeFile(dir / "out.inc", "#declare Old=1;");
    if (c.ending == Ending::Signal) {
        // Whatever stdout still buffers would be copied into the child by the fork and could be
        // printed twice.
        std::fflush(stdout);
        const pid_t pid = ::fork();
        if (pid == 0) {
            writeAndEnd(dir, c);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Removing the temporary is not enough: the process must still end by SIGTERM, so that
        // whoever started it sees the interruption. An exit with any status fails here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    } else {
        writeAndEnd(dir, c);
    }
    const bool written = c.ending == Ending::Commit;
    std::vector<std::string> entries{"in.pgn"};
    if (written || c.targetExists) entries.push_back("out.inc");
    // The whole directory is compared, in name order, so a temporary left beside the target shows
    // up as an extra entry.
    EXPECT_EQ(dir.entries(), entries);
    if (written || c.targetExists) {
        // "new text" is not an include file, yet it is committed: the "#declare " rule applies to
        // the file being replaced, not to the text replacing it.
        EXPECT_EQ(readFile(dir / "out.inc"), written ? "new text" : "#declare Old=1;");
    }
}

constexpr auto kUnnamed = OutputFile::Temporary::Unnamed;
constexpr auto kNamed = OutputFile::Temporary::Named;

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

// An existing file is replaced only when kelvast could have written it: empty,
// or its first line that is not blank begins with "#declare ".
TEST(OutputFileGuard, ReplacesOnlyEmptyFilesAndIncludeFiles) {
    const struct {
        const char* what;
        // A std::string with its length given, since the image case holds zero bytes: all 10 are
        // written, where a plain C string would end after 8.
        std::string existing;
        // The outcome without force; with force every case is replaced.
        bool replaced;
    } cases[] = {
        {"empty", "", true},
        {"an include file", "\n#declare S_QR_White=spline {\n", true},
        {"blank lines first", "\n\r\n  \t\n#declare X=1;", true},
        {"only blank lines", "\n\n\n", true},
        {"blank lines past the first read", std::string(10000, '\n') + "#declare X=1;", true},
        {"a PGN file", "[Event \"x\"]\n\n1. e4 *\n", false},
        {"a declaration after a comment", "// made by hand\n#declare X=1;", false},
        {"no space after the word", "#declareX=1;", false},
        {"cut short", "#decl", false},
        {"an image", std::string("\x89PNG\r\n\x1a\n\0\0", 10), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir / "in.pgn", "1. e4 *\n");
        writeFile(dir / "out.inc", c.existing);
        struct stat input {};
        ASSERT_EQ(::stat((dir / "in.pgn").c_str(), &input), 0);
        // The pass without force comes first: a file it refuses stays in place for the forced
        // pass. The PGN file, for example, gives kStatusOutputOpen first and 0 second.
        for (bool force : {false, true}) {
            OutputFile out;
            out.setForce(force);
            ::testing::internal::CaptureStdout();
            const int status = out.open(dir / "out.inc", input);
            const std::string message = ::testing::internal::GetCapturedStdout();
            const bool replaced = force || c.replaced;
            EXPECT_EQ(status, replaced ? 0 : kStatusOutputOpen) << "force " << force;
            if (!replaced) {
                EXPECT_EQ(message, "\nOutput file " + (dir / "out.inc") +
                                       " exists and is not an include file kelvast wrote; nothing was written (use "
                                       "--force to replace it)");
                continue;
            }
            std::fputs("#declare New=1;", out.stream());
            EXPECT_EQ(out.commit(), 0);
            EXPECT_EQ(readFile(dir / "out.inc"), "#declare New=1;");
            // Puts the case's content back after a commit. Otherwise the forced pass would meet
            // "#declare New=1;", which is replaceable without force as well.
            writeFile(dir / "out.inc", c.existing);
        }
    }
}

// The check is made again right before the new text takes the name: a file
// that another program put there, or changed, during the run is kept.
TEST(OutputFileGuard, ChecksAgainBeforeReplacing) {
    const struct {
        const char* what;
        // When false, open() finds no file to check, so only the check in commit() can notice the
        // one that appears later.
        bool existsAtOpen;
        std::string replacement;  // what the path holds at commit
        bool replaced;
    } cases[] = {
        {"a file created during the run", false, "[Event \"x\"]\n", false},
        {"an include file changed into a PGN file", true, "[Event \"x\"]\n", false},
        {"an include file written again", true, "#declare Other=2;", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto temporary : {OutputFile::Temporary::Unnamed, OutputFile::Temporary::Named}) {
            TempDir dir;
            writeFile(dir / "in.pgn", "1. e4 *\n");
            if (c.existsAtOpen) writeFile(dir / "out.inc", "#declare Old=1;");
            struct stat input {};
            ASSERT_EQ(::stat((dir / "in.pgn").c_str(), &input), 0);
            OutputFile out;
            ASSERT_EQ(out.open(dir / "out.inc", input, temporary), 0);
            std::fputs("#declare New=1;", out.stream());
            // Replaced by another file, as an editor saves one.
            writeFile(dir / "other", c.replacement);
            // The rename gives the path a different file from the one open() checked, and also
            // takes the name "other" out of the directory, which the list of entries below relies
            // on.
            ASSERT_EQ(::rename((dir / "other").c_str(), (dir / "out.inc").c_str()), 0);
            ::testing::internal::CaptureStdout();
            const int status = out.commit();
            ::testing::internal::GetCapturedStdout();
            // A changed file alone is no reason to refuse: "#declare Other=2;" is replaced, while
            // "[Event" makes commit() fail and stays.
            EXPECT_EQ(status, c.replaced ? 0 : kStatusOutputOpen);
            EXPECT_EQ(readFile(dir / "out.inc"), c.replaced ? "#declare New=1;" : c.replacement);
            // The OutputFile still exists here, so a refused commit() must itself have removed its
            // temporary, without help from the destructor.
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.pgn", "out.inc"}));
        }
    }
}

}  // namespace
}  // namespace kelvast
