/*
 * Computes a 64-bit hash of bytes that arrive in pieces of any size. Whole stripes of 32 bytes go
 * through four running lanes, and the rest, fewer than 32 bytes, is kept for the next call. The
 * digest folds lanes, total length and kept bytes into one value on local copies, so more bytes
 * may be added after it. The result depends on the bytes and their order, not on how calls split
 * them.
 */
#include "input/xxhash64.h"

#include <bit>
#include <cstring>

namespace kelvast {

namespace {

constexpr std::uint64_t kPrime1 = 0x9e3779b185ebca87;
constexpr std::uint64_t kPrime2 = 0xc2b2ae3d27d4eb4f;
constexpr std::uint64_t kPrime3 = 0x165667b19e3779f9;
constexpr std::uint64_t kPrime4 = 0x85ebca77c2b2ae63;
constexpr std::uint64_t kPrime5 = 0x27d4eb2f165667c5;

std::uint64_t load64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    // XXH64 reads its input as little-endian words, so a big-endian machine swaps them to reach
    // the same hash.
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

std::uint32_t load32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

std::uint64_t round(std::uint64_t lane, std::uint64_t input) {
    return std::rotl(lane + input * kPrime2, 31) * kPrime1;
}

std::uint64_t merge(std::uint64_t hash, std::uint64_t lane) {
    return (hash ^ round(0, lane)) * kPrime1 + kPrime4;
}

// Whole stripes from `p`; returns the bytes taken.
std::size_t stripes(std::uint64_t (&lanes)[4], const unsigned char* p, std::size_t size) {
    std::uint64_t a = lanes[0], b = lanes[1], c = lanes[2], d = lanes[3];
    // Rounds down to a multiple of 32: of 70 bytes, 64 are taken and 6 are left to the caller.
    const unsigned char* const end = p + (size & ~std::size_t{31});
    for (; p != end; p += 32) {
        a = round(a, load64(p));
        b = round(b, load64(p + 8));
        c = round(c, load64(p + 16));
        d = round(d, load64(p + 24));
    }
    lanes[0] = a, lanes[1] = b, lanes[2] = c, lanes[3] = d;
    return size & ~std::size_t{31};
}

}  // namespace

void Xxh64::add(std::span<const unsigned char> bytes) {
    total_ += bytes.size();
    const unsigned char* p = bytes.data();
    std::size_t size = bytes.size();
    // A stripe begun earlier must be completed first, or bytes would be hashed out of order. With
    // 20 bytes waiting and 50 added, 12 complete that stripe, 32 pass straight from the input and
    // 6 wait.
    if (pendingSize_) {
        const std::size_t n = std::min(size, 32 - pendingSize_);
        std::memcpy(pending_ + pendingSize_, p, n);
        pendingSize_ += n;
        p += n;
        size -= n;
        if (pendingSize_ < 32) return;
        stripes(lanes_, pending_, 32);
        pendingSize_ = 0;
    }
    const std::size_t taken = stripes(lanes_, p, size);
    pendingSize_ = size - taken;
    std::memcpy(pending_, p + taken, pendingSize_);
}

std::uint64_t Xxh64::digest() const {
    std::uint64_t hash;
    // True exactly when a stripe has gone through the lanes; shorter input never touched them.
    if (total_ >= 32) {
        hash = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) + std::rotl(lanes_[3], 18);
        for (const std::uint64_t lane : lanes_) hash = merge(hash, lane);
    } else {
        hash = kPrime5;  // plus the seed, 0
    }
    hash += total_;
    const unsigned char* p = pending_;
    const unsigned char* const end = pending_ + pendingSize_;
    // The rest goes in by shrinking steps: 13 bytes are one word of 8, one of 4 and a single byte.
    for (; end - p >= 8; p += 8) hash = std::rotl(hash ^ round(0, load64(p)), 27) * kPrime1 + kPrime4;
    if (end - p >= 4) {
        hash = std::rotl(hash ^ (load32(p) * kPrime1), 23) * kPrime2 + kPrime3;
        p += 4;
    }
    for (; p != end; ++p) hash = std::rotl(hash ^ (*p * kPrime5), 11) * kPrime1;
    hash ^= hash >> 33;
    hash *= kPrime2;
    hash ^= hash >> 29;
    hash *= kPrime3;
    return hash ^ hash >> 32;
}

}  // namespace kelvast
