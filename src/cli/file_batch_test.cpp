// Files put in place in batches: each gets its whole text under its name,
// old files are replaced, nothing else is left in the directory, and the
// batches fit a low limit of open files.
#include "cli/file_batch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "program_runner.h"

namespace kelvast {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Writes `count` files n.inc holding "game n", half of which replace old
// files, through a batch of at most `limit` files; returns the failures.
std::vector<FileBatch::Failure> writeFiles(const TempDir& dir, int count, std::size_t limit) {
    struct stat input {};
    writeFile(dir / "in.pgn", "");
    ::stat((dir / "in.pgn").c_str(), &input);
    for (int n = 1; n <= count; n += 2) writeFile(dir / (std::to_string(n) + ".inc"), "#declare Old=1;\n");
    std::vector<FileBatch::Failure> failures;
    FileBatch batch(limit, 16);
    for (int n = 1; n <= count; ++n) {
        const std::string path = dir / (std::to_string(n) + ".inc");
        auto file = std::make_unique<OutputFile>();
        EXPECT_EQ(file->open(path, input, OutputFile::Temporary::UnnamedOnly), 0);
        EXPECT_TRUE(file->unnamed());
        EXPECT_EQ(file->replaces(), n % 2 == 1);
        std::fprintf(file->stream(), "game %d", n);
        EXPECT_EQ(file->flush(), 0);
        // Not in place before its batch is.
        if (n % 2 == 0) {
            EXPECT_FALSE(testing::exists(path));
        }
        batch.add(static_cast<std::uint64_t>(n), path, std::move(file), failures);
    }
    batch.finish(failures);
    EXPECT_EQ(batch.placed(), static_cast<std::uint64_t>(count) - failures.size());
    return failures;
}

TEST(FileBatch, PutsEveryFileInPlaceWhole) {
    TempDir dir;
    EXPECT_TRUE(writeFiles(dir, 300, 64).empty());
    for (int n = 1; n <= 300; ++n) EXPECT_EQ(readFile(dir / (std::to_string(n) + ".inc")), "game " + std::to_string(n));
    EXPECT_EQ(dir.entries().size(), 301u);  // and in.pgn: no temporary left
}

TEST(FileBatch, FitsALowLimitOfOpenFiles) {
    // Each test runs in a process of its own.
    const struct rlimit low { 48, 48 };
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    TempDir dir;
    EXPECT_TRUE(writeFiles(dir, 200, 512).empty());
    for (int n = 1; n <= 200; ++n) EXPECT_EQ(readFile(dir / (std::to_string(n) + ".inc")), "game " + std::to_string(n));
}

TEST(FileBatch, DroppedFilesLeaveNothing) {
    TempDir dir;
    struct stat input {};
    writeFile(dir / "in.pgn", "");
    ::stat((dir / "in.pgn").c_str(), &input);
    writeFile(dir / "1.inc", "#declare Old=1;\n");
    {
        std::vector<FileBatch::Failure> failures;
        FileBatch batch(8, 16);
        for (int n = 1; n <= 3; ++n) {
            auto file = std::make_unique<OutputFile>();
            ASSERT_EQ(file->open(dir / (std::to_string(n) + ".inc"), input, OutputFile::Temporary::UnnamedOnly), 0);
            std::fputs("new", file->stream());
            ASSERT_EQ(file->flush(), 0);
            batch.add(static_cast<std::uint64_t>(n), dir / (std::to_string(n) + ".inc"), std::move(file), failures);
        }
        // The run ends without finish(), as when it runs out of memory.
    }
    EXPECT_EQ(readFile(dir / "1.inc"), "#declare Old=1;\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"1.inc", "in.pgn"}));
}

}  // namespace
}  // namespace kelvast
