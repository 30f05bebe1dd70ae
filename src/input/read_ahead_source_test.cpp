// The read-ahead source when its threads cannot all be started.
#include "input/read_ahead_source.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "input/byte_source.h"
#include "program_runner.h"

namespace {

// How many more threads may start; below 0, any number.
std::atomic<int> threadsAllowed{-1};

}  // namespace

// Stands in for the C library's pthread_create in this test program, so that
// a test can make thread creation fail as it does when a process reaches its
// limit of threads.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    int allowed = threadsAllowed.load();
    while (allowed >= 0) {
        if (allowed == 0) return EAGAIN;
        if (threadsAllowed.compare_exchange_weak(allowed, allowed - 1)) break;
    }
    return create(thread, attributes, start, argument);
}

namespace kelvast {
namespace {

// What a source gives for a file: its bytes, how it ended, and what
// verifyRead() says after the first `verifyAfter` bytes.
struct Reading {
    std::string bytes;
    bool failed = false;
    ByteSource::Verification verified = ByteSource::Verification::Verified;
    bool operator==(const Reading&) const = default;
};

Reading readThrough(const std::string& path, std::size_t verifyAfter) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    Reading r;
    {
        const auto source = openByteSource(fd);
        unsigned char chunk[1000];
        for (ssize_t n; r.bytes.size() < verifyAfter && (n = source->read(chunk, sizeof chunk)) != 0;) {
            if (n < 0) {
                r.failed = true;
                break;
            }
            r.bytes.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
        }
        r.verified = source->verifyRead(r.bytes.size());
    }
    ::close(fd);
    return r;
}

// A compressed file is decompressed on a thread and checked on another;
// where either cannot start, the reader does that work itself and gets the
// same bytes, and the same verdict on them, damaged or not.
TEST(ReadAheadSource, ThreadsThatCannotStartLeaveTheWorkToTheReader) {
    if (std::system("command -v gzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "gzip is not installed";
    testing::TempDir dir;
    std::string text;
    for (int i = 0; i < 40000; ++i) text += "[Round \"" + std::to_string(i) + "\"]\n";
    const std::size_t half = text.size() / 2;
    testing::writeFile(dir / "a", text.substr(0, half));
    testing::writeFile(dir / "b", text.substr(half));
    ASSERT_EQ(std::system(("cd '" + dir.path().string() + "' && gzip -c a > two.gz && gzip -c b >> two.gz").c_str()),
              0);
    std::string damaged = testing::readFile(dir / "two.gz");
    const std::size_t firstMember = damaged.size() / 2;  // about: inside the first member's deflate data
    damaged[firstMember] = static_cast<char>(damaged[firstMember] ^ 0x10);
    testing::writeFile(dir / "damaged.gz", damaged);
    for (const std::string file : {"two.gz", "damaged.gz"}) {
        for (const std::size_t verifyAfter : {std::size_t{1000}, half + 1000, text.size() + 1}) {
            const Reading threaded = readThrough(dir / file, verifyAfter);
            if (file == "two.gz") {
                EXPECT_EQ(threaded.bytes, text.substr(0, std::max(verifyAfter, threaded.bytes.size())));
                EXPECT_EQ(threaded.verified, ByteSource::Verification::Verified);
            } else {
                EXPECT_EQ(threaded.verified, ByteSource::Verification::Damaged);
            }
            for (const int allowed : {0, 1}) {
                threadsAllowed = allowed;
                const Reading here = readThrough(dir / file, verifyAfter);
                threadsAllowed = -1;
                EXPECT_TRUE(here == threaded)
                    << file << " with " << allowed << " thread(s) allowed, verified after " << verifyAfter << " bytes";
            }
        }
    }
}

// A plain file is read ahead in pieces of several slots: whatever its size
// next to those pieces and the slots, every byte comes once and in order,
// from the reading thread or from the reader itself.
TEST(ReadAheadSource, APlainFileComesWholeWhateverItsSize) {
    testing::TempDir dir;
    constexpr std::size_t kSlot = ReadAheadSource::kSlotSize;
    constexpr std::size_t kRead = ReadAheadSource::kPlainRead;
    for (const std::size_t size : {std::size_t{0}, std::size_t{3}, kSlot - 1, kSlot + 1, kRead - 1, kRead, kRead + 1,
                                   4 * kRead + kSlot / 2 + 7}) {
        std::string text(size, '\0');
        for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
        testing::writeFile(dir / "plain.pgn", text);
        for (const int allowed : {-1, 0}) {
            threadsAllowed = allowed;
            const Reading read = readThrough(dir / "plain.pgn", size + 1);
            threadsAllowed = -1;
            EXPECT_FALSE(read.failed) << size;
            EXPECT_TRUE(read.bytes == text)
                << size << " bytes, " << read.bytes.size() << " read, threads allowed " << allowed;
        }
    }
}

}  // namespace
}  // namespace kelvast
