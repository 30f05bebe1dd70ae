// XXH64, the hash a zstd frame stores of its content (the low 32 bits of it,
// with seed 0), computed as the bytes pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvast {

class Xxh64 {
public:
    void add(std::span<const unsigned char> bytes);
    // The hash of every byte added; the state is left as it was.
    std::uint64_t digest() const;

private:
    // Four lanes over stripes of 32 bytes; a stripe not yet whole waits in `pending_`.
    std::uint64_t lanes_[4] = {0x60ea27eeadc0b5d6, 0xc2b2ae3d27d4eb4f, 0, 0x61c8864e7a143579};
    std::uint64_t total_ = 0;
    unsigned char pending_[32];
    std::size_t pendingSize_ = 0;
};

}  // namespace kelvast
