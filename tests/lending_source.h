// A byte source that lends a text in blocks of a given size, each in a buffer
// of its own that is freed when the next is lent: a reader that keeps using
// bytes it gave back reads freed memory, which the sanitizers report.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "input/byte_source.h"

namespace kelvast::testing {

class LendingSource final : public ByteSource {
public:
    LendingSource(std::string text, std::size_t block) : text_(std::move(text)), block_(block) {}

    ssize_t read(unsigned char*, std::size_t) override { return -1; }
    std::uint64_t fileBytesRead() const override { return pos_; }
    bool lends() const override { return true; }
    ssize_t lend(unsigned char*& bytes) override {
        const std::size_t n = std::min(block_, text_.size() - pos_);
        buffer_.reset(new unsigned char[kLendHeadroom + n + kLendPadding]);
        bytes = buffer_.get() + kLendHeadroom;
        std::memcpy(bytes, text_.data() + pos_, n);
        std::memset(bytes + n, 0, kLendPadding);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

private:
    std::string text_;
    std::size_t block_;
    std::size_t pos_ = 0;
    std::unique_ptr<unsigned char[]> buffer_;
};

}  // namespace kelvast::testing
