// Files put in place in batches: each gets its whole text under its name,
// old files are replaced, a file waits until the bytes of its game are known
// good and is dropped when they are not, and nothing else is left in the
// directory, also when more files wait than are kept in memory.
#include "cli/file_batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/output_file.h"
#include "program_runner.h"

namespace kelvast {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

std::string name(int n) { return std::to_string(n) + ".inc"; }

// A directory with an input file, and the pattern of the files n.inc in it.
struct Folder {
    TempDir dir;
    struct stat input {};
    OutputPattern pattern;
    Folder() {
        writeFile(dir / "in.pgn", "");
        ::stat((dir / "in.pgn").c_str(), &input);
        std::string message;
        EXPECT_EQ(OutputPattern::parse(dir / "{n}.inc", pattern, message), 0);
    }
};

// Stages `count` files n.inc holding "game n", odd ones replacing an old
// file "#declare Old=1;\n", game n's bytes ending at offset n; the input is
// known good up to `verifiedWhileAdding` as they are added and up to
// `verifiedAtTheEnd` at the end; 64 files waiting are kept in memory, the
// rest in a file. Returns the files placed.
std::uint64_t writeFiles(const Folder& folder, int count, std::uint64_t verifiedWhileAdding,
                         std::uint64_t verifiedAtTheEnd) {
    const TempDir& dir = folder.dir;
    for (int n = 1; n <= count; n += 2) writeFile(dir / name(n), "#declare Old=1;\n");
    StagingArea area;
    std::vector<FileBatch::Failure> failures;
    FileBatch batch(area, folder.pattern, folder.input, false, 64);
    for (int n = 1; n <= count; ++n) {
        OutputFile file;
        EXPECT_EQ(file.openStaged(dir / name(n), area, static_cast<std::uint64_t>(n)), 0);
        EXPECT_EQ(file.writeStaged("game " + std::to_string(n)), 0);
        // Not in place before its batch is.
        if (n % 2 == 0) {
            EXPECT_FALSE(testing::exists(dir / name(n)));
        }
        batch.add(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n), verifiedWhileAdding, failures);
    }
    batch.finish(verifiedAtTheEnd, failures);
    EXPECT_TRUE(failures.empty());
    return batch.placed();
}

TEST(FileBatch, PutsInPlaceTheFilesOfTheBytesKnownGood) {
    struct Case {
        int count;
        std::uint64_t whileAdding, atTheEnd;
        int placed;  // files 1 to `placed` hold the new text
    };
    const Case cases[] = {
        {300, UINT64_MAX, UINT64_MAX, 300},  // a plain file
        {300, 0, UINT64_MAX, 300},           // one unit, checked at the end
        {300, 100, 250, 250},                // damage after offset 250
        {300, 0, 0, 0},                      // damage in the first unit
        {300, 0, 290, 290},                  // all but the last kept in a file meanwhile
        {30, 0, UINT64_MAX, 30},             // all in memory
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        SCOPED_TRACE(c.atTheEnd);
        const Folder folder;
        const TempDir& dir = folder.dir;
        EXPECT_EQ(writeFiles(folder, c.count, c.whileAdding, c.atTheEnd), static_cast<std::uint64_t>(c.placed));
        for (int n = 1; n <= c.count; ++n) {
            const std::string text = n <= c.placed ? "game " + std::to_string(n) : n % 2 ? "#declare Old=1;\n" : "";
            if (text.empty())
                EXPECT_FALSE(testing::exists(dir / name(n))) << n;
            else
                EXPECT_EQ(readFile(dir / name(n)), text) << n;
        }
        // And in.pgn: no temporary left.
        const int oldKept = (c.count + 1) / 2 - (c.placed + 1) / 2;
        EXPECT_EQ(dir.entries().size(), 1 + static_cast<std::size_t>(c.placed + oldKept));
    }
}

TEST(FileBatch, DroppedFilesLeaveNothing) {
    Folder folder;
    const TempDir& dir = folder.dir;
    writeFile(dir / "1.inc", "#declare Old=1;\n");
    {
        StagingArea area;
        std::vector<FileBatch::Failure> failures;
        FileBatch batch(area, folder.pattern, folder.input, false);
        for (int n = 1; n <= 3; ++n) {
            OutputFile file;
            ASSERT_EQ(file.openStaged(dir / name(n), area, static_cast<std::uint64_t>(n)), 0);
            ASSERT_EQ(file.writeStaged("new"), 0);
            batch.add(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n), 0, failures);
        }
        // One more begun and never written, as when its game ends the run.
        OutputFile open;
        ASSERT_EQ(open.openStaged(dir / name(4), area, 4), 0);
        // The run ends without finish(), as when it runs out of memory.
    }
    EXPECT_EQ(readFile(dir / "1.inc"), "#declare Old=1;\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"1.inc", "in.pgn"}));
}

TEST(FileBatch, AFileThatTurnedForeignIsKept) {
    Folder folder;
    const TempDir& dir = folder.dir;
    {
        StagingArea area;
        std::vector<FileBatch::Failure> failures;
        FileBatch batch(area, folder.pattern, folder.input, false);
        OutputFile file;
        ASSERT_EQ(file.openStaged(dir / name(1), area, 1), 0);
        ASSERT_EQ(file.writeStaged("new"), 0);
        // Written by someone else while the file waited.
        writeFile(dir / name(1), "[Event \"mine\"]\n");
        batch.add(1, 1, 0, failures);
        batch.finish(UINT64_MAX, failures);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].game, 1u);
        EXPECT_EQ(batch.placed(), 0u);
    }
    EXPECT_EQ(readFile(dir / name(1)), "[Event \"mine\"]\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"1.inc", "in.pgn"}));
}

}  // namespace
}  // namespace kelvast
