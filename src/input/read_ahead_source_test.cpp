// The read-ahead source when its threads cannot all be started.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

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

// A compressed file needs a thread to decompress it and one to check what it
// gives; when either cannot start, opening the file fails with the error,
// and no thread is left running (one would end the program).
TEST(ReadAheadSource, ThreadsThatCannotStartFailTheOpening) {
    // An empty gzip member: header, an empty final block, CRC and size 0.
    const std::string member("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);
    testing::TempDir dir;
    testing::writeFile(dir / "empty.gz", member);
    for (const int allowed : {0, 1}) {
        const int fd = ::open((dir / "empty.gz").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        threadsAllowed = allowed;
        EXPECT_THROW(openByteSource(fd), std::system_error) << allowed << " thread(s) allowed";
        threadsAllowed = -1;
        ::close(fd);
    }
    const int fd = ::open((dir / "empty.gz").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        const auto source = openByteSource(fd);
        ASSERT_NE(source, nullptr);
        unsigned char byte;
        EXPECT_EQ(source->read(&byte, 1), 0);
    }
    ::close(fd);
}

}  // namespace
}  // namespace kelvast
