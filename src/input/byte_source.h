// Where the reader's bytes come from: a plain file or pipe, or a decompressor
// running over a compressed one. The reader sees the bytes only; which format
// the file is in is decided here, by its first bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kelvast {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `size` bytes into `to`. Returns how many, 0 at the end of
    // the input, or -1 when the input cannot go on (see problem()).
    virtual ssize_t read(unsigned char* to, std::size_t size) = 0;
    // Bytes of the file itself read so far: compressed bytes for a
    // compressed file.
    virtual std::uint64_t fileBytesRead() const = 0;
    // After read() returned -1: what is wrong, as it follows "Input file NAME "
    // ("is damaged: zstd data ends inside a frame"); empty when the file
    // itself could not be read.
    virtual std::string problem() const { return {}; }
    // Once the reader has what it needs from the first `used` bytes it was
    // given: whether those are the bytes that were compressed. A member,
    // frame or block is known good only where it ends and its checksum is
    // compared, so this reads on (dropping the bytes) to the end of the one
    // byte `used` - 1 came from. Damaged: one did not match, or the data
    // breaks off first (see problem()); Unchecked: some came from data that
    // stores no checksum, which uncheckedWarning() says as it follows
    // "Input file NAME ".
    enum class Verification { Verified, Unchecked, Damaged };
    virtual Verification verifyRead(std::uint64_t /*used*/) { return Verification::Verified; }
    virtual std::string uncheckedWarning() const { return {}; }
    // How many of the bytes given so far, from the first, are known to be
    // those that were compressed: up to the end of the last member, frame or
    // block whose checksum has matched (or that stores none). Every byte of a
    // plain file; bytes past it wait for the end of their unit.
    virtual std::uint64_t verifiedBytes() const { return UINT64_MAX; }

    // A source that keeps the bytes in buffers of its own may lend them
    // instead of copying them out: lend() points `bytes` at the next ones and
    // returns how many, as read() does; they stay valid until the next call of
    // lend() or read(). kLendHeadroom bytes before them may be written, and
    // kLendPadding zero bytes after them read.
    virtual bool lends() const { return false; }
    virtual ssize_t lend(unsigned char*& bytes) {
        bytes = nullptr;
        return -1;
    }
};

// read(2) until it gives bytes, the end, or an error other than EINTR.
ssize_t readSome(int fd, unsigned char* to, std::size_t size);

constexpr std::size_t kLendHeadroom = 16;
constexpr std::size_t kLendPadding = 64;

enum class Compression { None, Gzip, Zstd, Bzip2, Xz };

// The bytes that tell every format apart.
constexpr std::size_t kMagicBytes = 6;

// The compression the first bytes of a file show (None for anything else,
// such as PGN text).
Compression detectCompression(const unsigned char* head, std::size_t size);

// The input on `fd`, which stays the caller's: its first bytes are read at
// once, and the source decompresses them if they show a compressed format.
// A compressed file, and a plain regular one, is read on a thread of its own
// ahead of the scan (a pipe is not: that thread could wait for bytes that
// the run no longer needs). Null when the first bytes cannot be read.
std::unique_ptr<ByteSource> openByteSource(int fd);

}  // namespace kelvast
