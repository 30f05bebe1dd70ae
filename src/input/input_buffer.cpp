#include "input/input_buffer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelvast {

// At least room for a byte-order mark, which must be seen whole.
InputBuffer::InputBuffer(int fd, std::size_t capacity)
    : fd_(fd),
      capacity_(std::max<std::size_t>(capacity, 3)),
      buffer_(new unsigned char[capacity_ + kPadding]),
      view_(buffer_.get()) {
    std::memset(buffer_.get(), 0, capacity_ + kPadding);
}

static_assert(InputBuffer::kPadding <= kLendPadding);

InputBuffer::InputBuffer(ByteSource& source, std::size_t capacity) : InputBuffer(-1, capacity) { source_ = &source; }

bool InputBuffer::refill() { return pos_ < end_ || fill(1); }

bool InputBuffer::seek(std::uint64_t offset) {
    if (source_ || ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
    base_ = offset;
    lines_ = 0;
    linesFrom_ = offset;
    view_ = buffer_.get();
    pos_ = end_ = 0;
    ended_ = failed_ = false;
    std::memset(buffer_.get(), 0, kPadding);
    return true;
}

bool InputBuffer::fill(std::size_t n) {
    n = std::min(n, capacity_);
    if (end_ - pos_ >= n) return true;
    if (source_ && source_->lends()) return borrow(n);
    // Keep the unread bytes, moved to the front.
    const std::size_t kept = end_ - pos_;
    countConsumed();
    std::memmove(buffer_.get(), buffer_.get() + pos_, kept);
    base_ += pos_;
    pos_ = 0;
    end_ = kept;
    while (end_ < n && !ended_ && !failed_) {
        const ssize_t got = source_ ? source_->read(buffer_.get() + end_, capacity_ - end_)
                                    : ::read(fd_, buffer_.get() + end_, capacity_ - end_);
        if (got > 0)
            end_ += static_cast<std::size_t>(got);
        else if (got == 0)
            ended_ = true;
        else if (source_ || errno != EINTR)
            failed_ = true;
    }
    // Keep the bytes after the data zero for block loads.
    std::memset(buffer_.get() + end_, 0, kPadding);
    return end_ >= n;
}

bool InputBuffer::borrow(std::size_t n) {
    n = std::min(n, kLendHeadroom);
    while (end_ - pos_ < n && !ended_ && !failed_) {
        // The unread bytes go before the next lent ones, into the headroom:
        // the bytes are whole again without copying the chunk.
        unsigned char kept[kLendHeadroom];
        const std::size_t keptSize = end_ - pos_;
        std::memcpy(kept, view_ + pos_, keptSize);
        countConsumed();
        base_ += pos_;
        unsigned char* lent = nullptr;
        const ssize_t got = source_->lend(lent);
        if (got > 0) {
            std::memcpy(lent - keptSize, kept, keptSize);
            view_ = lent - keptSize;
            end_ = keptSize + static_cast<std::size_t>(got);
        } else {
            // The source has taken its bytes back: the unread ones stay here.
            std::memcpy(buffer_.get(), kept, keptSize);
            std::memset(buffer_.get() + keptSize, 0, kPadding);
            view_ = buffer_.get();
            end_ = keptSize;
            (got == 0 ? ended_ : failed_) = true;
        }
        pos_ = 0;
    }
    return end_ - pos_ >= n;
}

namespace {

// The line feeds in n bytes at p, counted in byte lanes, 32 bytes a step, so
// that the compiler turns the inner loop into vector compares: counting
// costs a small part of what the scan of the same bytes costs.
std::uint64_t countLineFeeds(const unsigned char* p, std::size_t n) {
    constexpr std::size_t kLanes = 32;
    std::uint64_t total = 0;
    while (n >= kLanes) {
        const std::size_t steps = std::min<std::size_t>(n / kLanes, 255);  // a lane holds up to 255
        unsigned char lanes[kLanes] = {};
        for (std::size_t s = 0; s < steps; ++s, p += kLanes)
            for (std::size_t i = 0; i < kLanes; ++i) lanes[i] = static_cast<unsigned char>(lanes[i] + (p[i] == '\n'));
        for (const unsigned char lane : lanes) total += lane;
        n -= steps * kLanes;
    }
    for (; n > 0; --n, ++p) total += *p == '\n';
    return total;
}

}  // namespace

void InputBuffer::countConsumed() {
    if (countLines_) lines_ += countLineFeeds(view_, pos_);
}

std::uint64_t InputBuffer::lineOf(std::uint64_t offset) const {
    if (!source_) {
        // Read again: the file offset of the descriptor stays as it is.
        constexpr std::size_t kBlock = std::size_t{1} << 20;
        const std::unique_ptr<unsigned char[]> block(new unsigned char[kBlock]);
        std::uint64_t lines = 0;
        for (std::uint64_t at = 0; at < offset;) {
            const ssize_t got =
                ::pread(fd_, block.get(), std::min<std::uint64_t>(kBlock, offset - at), static_cast<off_t>(at));
            if (got <= 0) {
                if (got < 0 && errno == EINTR) continue;
                lines = 0;
                break;
            }
            lines += countLineFeeds(block.get(), static_cast<std::size_t>(got));
            at += static_cast<std::uint64_t>(got);
            if (at == offset) return lines + 1;
        }
        if (offset == 0) return 1;
    }
    if (!countLines_ || linesFrom_ != 0 || offset < base_ || offset > base_ + end_) return 0;
    return lines_ + countLineFeeds(view_, static_cast<std::size_t>(offset - base_)) + 1;
}

}  // namespace kelvast
