/*
 * Reads a descriptor in chunks for its callers, keeping zeroed padding behind the data and the
 * running offset of the chunk's first byte.
 */
#include "pgn/input_buffer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvast {

InputBuffer::InputBuffer(int fd, std::size_t capacity)
    : fd_(fd), capacity_(capacity), buffer_(new unsigned char[capacity + kPadding]) {
    std::memset(buffer_.get(), 0, capacity + kPadding);
}

bool InputBuffer::refill() {
    if (pos_ < end_) return true;
    if (ended_ || failed_) return false;
    // After chunks of 100 and 40 bytes base_ is 140, the input offset of the next chunk.
    base_ += end_;
    pos_ = end_ = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.get(), capacity_);
        if (n > 0) {
            end_ = static_cast<std::size_t>(n);
            // Keep the bytes after the data zero for block loads.
            std::memset(buffer_.get() + end_, 0, kPadding);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        (n == 0 ? ended_ : failed_) = true;
        return false;
    }
}

}  // namespace kelvast
