/*
 * Chooses how the bytes of an open descriptor are delivered. The first few are read to detect a
 * compression format and then handed on as the head, so nothing is lost on a pipe, which cannot be
 * rewound. Uncompressed input that is not known to be a regular file is read directly; everything
 * else goes through ReadAheadSource.
 */
#include "input/byte_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "input/read_ahead_source.h"

namespace kelvast {

ssize_t readSome(int fd, unsigned char* to, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, to, size);
        // A call interrupted by a signal before it read anything is retried, not reported; short
        // reads are passed on as they are.
        if (n >= 0 || errno != EINTR) return n;
    }
}

namespace {

// An uncompressed file or pipe: the head, then the rest as it comes.
class PlainSource final : public ByteSource {
public:
    // The head is copied because the caller's buffer lives on its stack, and its bytes count as
    // read from the start.
    PlainSource(int fd, const unsigned char* head, std::size_t headSize)
        : fd_(fd), head_(head, head + headSize), bytesRead_(headSize) {}

    ssize_t read(unsigned char* to, std::size_t size) override {
        if (headUsed_ < head_.size()) {
            const std::size_t n = std::min(size, head_.size() - headUsed_);
            std::memcpy(to, head_.data() + headUsed_, n);
            headUsed_ += n;
            // The head is not topped up from the descriptor, so a short count here does not mean
            // the end of input.
            return static_cast<ssize_t>(n);
        }
        const ssize_t n = readSome(fd_, to, size);
        if (n > 0) bytesRead_ += static_cast<std::uint64_t>(n);
        return n;
    }
    std::uint64_t fileBytesRead() const override { return bytesRead_; }

private:
    int fd_;
    std::vector<unsigned char> head_;
    std::size_t headUsed_ = 0;
    std::uint64_t bytesRead_;
};

}  // namespace

std::unique_ptr<ByteSource> openByteSource(int fd) {
    unsigned char head[kMagicBytes];
    std::size_t size = 0;
    // A pipe may deliver a few bytes at a time; input shorter than kMagicBytes ends the loop
    // early.
    while (size < kMagicBytes) {
        const ssize_t n = readSome(fd, head + size, kMagicBytes - size);
        if (n < 0) return nullptr;
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    const Compression format = detectCompression(head, size);
    struct stat st {};
    if (format == Compression::None && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)))
        return std::make_unique<PlainSource>(fd, head, size);
    return std::make_unique<ReadAheadSource>(fd, format, head, size);
}

}  // namespace kelvast
