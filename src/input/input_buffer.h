// A read-only byte stream over a file descriptor or a byte source (which may
// decompress), read in large chunks. The game locator scans the chunks
// directly; the movetext lexer takes bytes one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "input/byte_source.h"

namespace kelvast {

class InputBuffer {
public:
    // Bytes readable past the end of the data, always zero, so that a scan may
    // load a whole block of kPadding bytes at any position before the end.
    static constexpr std::size_t kPadding = 64;

    explicit InputBuffer(int fd, std::size_t capacity = std::size_t{1} << 16);
    explicit InputBuffer(ByteSource& source, std::size_t capacity = std::size_t{1} << 16);

    // The unread bytes of the current chunk.
    const unsigned char* data() const { return view_ + pos_; }
    std::size_t available() const { return end_ - pos_; }
    void consume(std::size_t n) { pos_ += n; }

    // Reads the next chunk once the current one is used up. Returns false at
    // the end of the input or on a read error.
    bool refill();
    // Reads until at least n bytes (n <= the capacity, and n <=
    // kLendHeadroom from a source that lends its bytes) are available or the
    // input ends; returns whether they are.
    bool fill(std::size_t n);
    bool failed() const { return failed_; }
    // The file descriptor read, or -1 when the bytes come from a source.
    int file() const { return source_ ? -1 : fd_; }
    // Goes on from `offset` of a file read by descriptor, dropping what is
    // buffered; false when the file cannot be positioned there.
    bool seek(std::uint64_t offset);
    // Bytes of the input consumed so far.
    std::uint64_t offset() const { return base_ + pos_; }

    // Counts the line feeds of the bytes consumed from now on, so that
    // lineOf() can tell the line of a byte of a stream that cannot be read
    // again. Call before anything is consumed.
    void countLines() { countLines_ = true; }
    // The line, counted from 1, of the byte at `offset`, which is in the
    // current chunk or before it; 0 when that is not known. A file read by
    // descriptor is read again from its start; a source must count.
    std::uint64_t lineOf(std::uint64_t offset) const;

    // -1 at the end of the input (or after a read error).
    int peek() {
        if (pos_ == end_ && !refill()) return -1;
        return view_[pos_];
    }
    void bump() { ++pos_; }

private:
    // fill() from a source that lends its bytes: the view moves to them.
    bool borrow(std::size_t n);
    // Counts the line feeds of the consumed bytes of the chunk, before the
    // view moves on.
    void countConsumed();

    int fd_;
    ByteSource* source_ = nullptr;  // read instead of fd_ when set
    std::size_t capacity_;
    std::unique_ptr<unsigned char[]> buffer_;
    const unsigned char* view_;  // the chunk: in buffer_, or lent by the source
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t base_ = 0;  // input offset of view_[0]
    bool failed_ = false;
    bool ended_ = false;
    bool countLines_ = false;
    std::uint64_t lines_ = 0;      // line feeds before view_[0], counted from linesFrom_
    std::uint64_t linesFrom_ = 0;  // where counting began (a seek starts it again)
};

}  // namespace kelvast
