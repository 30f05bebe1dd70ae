// The masks of 64 bytes that the mask passes read a block by: one bit a byte
// for each character that matters, computed byte by byte (PlainBytes) or with
// AVX2 (Avx2) from the same definitions. Included by mask_passes.cpp alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KELVAST_X86 1
#endif

#include "scan/game_scan.h"

namespace kelvast::block_masks {

using scan_detail::blank;
using scan_detail::letter;

constexpr std::size_t kBlock = 64;

// Bit i of a mask is set when byte i of the block is that mask's character.
struct BlockMasks {
    std::uint64_t newline = 0;
    std::uint64_t open = 0;   // '{'
    std::uint64_t close = 0;  // '}'
    std::uint64_t rare = 0;   // ';', '[' or '%'
};

// The characters that tell tokens apart in movetext, beside BlockMasks.
struct TokenMasks {
    std::uint64_t special = 0;  // '(', ')' and '$'
    std::uint64_t blank = 0;    // white space but line feeds
    std::uint64_t dot = 0;
    std::uint64_t letter = 0;
    std::uint64_t zero = 0;
    std::uint64_t dash = 0;
};

// The characters that decide whether header lines hold movetext, as passGames
// reads them.
struct HeaderMasks {
    std::uint64_t newline = 0;
    std::uint64_t open = 0;   // '['
    std::uint64_t close = 0;  // ']'
};

// The characters that a block where header and movetext meet is read by.
struct GameMasks {
    std::uint64_t newline = 0;
    std::uint64_t tagOpen = 0;  // '['
    std::uint64_t close = 0;    // ']'
    std::uint64_t braces = 0;   // '{' or '}'
    std::uint64_t open = 0;     // '{'
    std::uint64_t rare = 0;     // ';', '[' or '%'
    std::uint64_t low = 0;      // up to ' ' (white space, control characters), or 0xEF (a byte-order mark's first)
};

inline std::uint64_t bytesEqual(const unsigned char* p, unsigned char c) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < kBlock; ++i) m |= std::uint64_t{p[i] == c} << i;
    return m;
}

// Bit i set when an odd number of bits 0..i of x are set.
inline std::uint64_t prefixXorShifts(std::uint64_t x) {
    for (int shift = 1; shift < 64; shift *= 2) x ^= x << shift;
    return x;
}

struct PlainBytes {
    static BlockMasks classify(const unsigned char* p) {
        return {bytesEqual(p, '\n'), bytesEqual(p, '{'), bytesEqual(p, '}'),
                bytesEqual(p, ';') | bytesEqual(p, '[') | bytesEqual(p, '%')};
    }
    static HeaderMasks classifyHeader(const unsigned char* p) {
        return {bytesEqual(p, '\n'), bytesEqual(p, '['), bytesEqual(p, ']')};
    }
    static std::uint64_t lowOf(const unsigned char* p) {
        std::uint64_t m = 0;
        for (std::size_t i = 0; i < kBlock; ++i) m |= std::uint64_t{p[i] <= ' ' || p[i] == 0xEF} << i;
        return m;
    }
    static GameMasks afterHeader(const unsigned char* p, const HeaderMasks& h) {
        const std::uint64_t open = bytesEqual(p, '{');
        return {h.newline, h.open,
                h.close,   open | bytesEqual(p, '}'),
                open,      h.open | bytesEqual(p, ';') | bytesEqual(p, '%'),
                lowOf(p)};
    }
    static GameMasks afterMovetext(const unsigned char* p, const BlockMasks& b) {
        return {b.newline, bytesEqual(p, '['), bytesEqual(p, ']'), b.open | b.close, b.open, b.rare, lowOf(p)};
    }
    static std::uint64_t crOf(const unsigned char* p) { return bytesEqual(p, '\r'); }
    static TokenMasks classifyTokens(const unsigned char* p) {
        TokenMasks m;
        for (std::size_t i = 0; i < kBlock; ++i) {
            const std::uint64_t bit = std::uint64_t{1} << i;
            const unsigned char c = p[i];
            if (c == '(' || c == ')' || c == '$') m.special |= bit;
            if (blank(c)) m.blank |= bit;
            if (c == '.') m.dot |= bit;
            if (letter(c)) m.letter |= bit;
            if (c == '0') m.zero |= bit;
            if (c == '-') m.dash |= bit;
        }
        return m;
    }
    static std::uint64_t prefixXor(std::uint64_t x) { return prefixXorShifts(x); }
};

#if KELVAST_X86
// Byte-wise operations of v with 32 bytes of C kept in memory. Built with
// _mm256_set1_epi8, the constants would be made anew in each pass of a scan
// loop, three instructions each, as there are more of them than vector
// registers; as an operand in memory each costs nothing.
template <unsigned char C>
struct Splat {
    alignas(32) static constexpr std::array<unsigned char, 32> bytes = [] {
        std::array<unsigned char, 32> b{};
        b.fill(C);
        return b;
    }();
};

#define KELVAST_WITH_BYTES(name, instruction)                                        \
    template <unsigned char C>                                                       \
    __attribute__((target("avx2"))) inline __m256i name(__m256i v) {                 \
        __m256i r;                                                                   \
        __asm__(instruction " %2, %1, %0" : "=x"(r) : "x"(v), "m"(Splat<C>::bytes)); \
        return r;                                                                    \
    }
KELVAST_WITH_BYTES(equalTo, "vpcmpeqb")
KELVAST_WITH_BYTES(minWith, "vpminub")
KELVAST_WITH_BYTES(minus, "vpsubb")
KELVAST_WITH_BYTES(orWith, "vpor")
#undef KELVAST_WITH_BYTES

// The 64 bits of the byte masks of a block's two halves.
__attribute__((target("avx2"))) inline std::uint64_t bitsOf(__m256i low, __m256i high) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32) |
           static_cast<std::uint32_t>(_mm256_movemask_epi8(low));
}

template <unsigned char C>
__attribute__((target("avx2"))) inline std::uint64_t maskOf(__m256i low, __m256i high) {
    return bitsOf(equalTo<C>(low), equalTo<C>(high));
}

// Any of three bytes.
template <unsigned char A, unsigned char B, unsigned char C>
__attribute__((target("avx2"))) inline __m256i anyOf(__m256i v) {
    return _mm256_or_si256(_mm256_or_si256(equalTo<A>(v), equalTo<B>(v)), equalTo<C>(v));
}

// Bytes from `From` to From + Span, compared without sign.
template <unsigned char From, unsigned char Span>
__attribute__((target("avx2"))) inline __m256i inRange(__m256i v) {
    const __m256i offset = minus<From>(v);
    return _mm256_cmpeq_epi8(minWith<Span>(offset), offset);
}

struct Avx2 {
    __attribute__((target("avx2"))) static inline BlockMasks classify(const unsigned char* p) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        return {maskOf<'\n'>(lo, hi), maskOf<'{'>(lo, hi), maskOf<'}'>(lo, hi),
                bitsOf(anyOf<';', '[', '%'>(lo), anyOf<';', '[', '%'>(hi))};
    }
    __attribute__((target("avx2"))) static inline HeaderMasks classifyHeader(const unsigned char* p) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        return {maskOf<'\n'>(lo, hi), maskOf<'['>(lo, hi), maskOf<']'>(lo, hi)};
    }
    __attribute__((target("avx2"))) static inline GameMasks afterHeader(const unsigned char* p, const HeaderMasks& h) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const std::uint64_t open = maskOf<'{'>(lo, hi);
        return {h.newline,
                h.open,
                h.close,
                open | maskOf<'}'>(lo, hi),
                open,
                h.open | bitsOf(_mm256_or_si256(equalTo<';'>(lo), equalTo<'%'>(lo)),
                                _mm256_or_si256(equalTo<';'>(hi), equalTo<'%'>(hi))),
                bitsOf(low(lo), low(hi))};
    }
    __attribute__((target("avx2"))) static inline GameMasks afterMovetext(const unsigned char* p, const BlockMasks& b) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        return {b.newline, maskOf<'['>(lo, hi),     maskOf<']'>(lo, hi), b.open | b.close, b.open,
                b.rare,    bitsOf(low(lo), low(hi))};
    }
    // Bytes up to ' ', and 0xEF.
    __attribute__((target("avx2"))) static inline __m256i low(__m256i v) {
        return _mm256_or_si256(_mm256_cmpeq_epi8(minWith<' '>(v), v), equalTo<0xEF>(v));
    }
    __attribute__((target("avx2"))) static inline std::uint64_t crOf(const unsigned char* p) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        return maskOf<'\r'>(lo, hi);
    }
    __attribute__((target("avx2"))) static inline TokenMasks classifyTokens(const unsigned char* p) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const std::uint64_t newline = maskOf<'\n'>(lo, hi);
        return {bitsOf(anyOf<'(', ')', '$'>(lo), anyOf<'(', ')', '$'>(hi)),
                bitsOf(_mm256_or_si256(inRange<'\t', 4>(lo), equalTo<' '>(lo)),
                       _mm256_or_si256(inRange<'\t', 4>(hi), equalTo<' '>(hi))) &
                    ~newline,
                maskOf<'.'>(lo, hi),
                bitsOf(inRange<'a', 25>(orWith<0x20>(lo)), inRange<'a', 25>(orWith<0x20>(hi))),
                maskOf<'0'>(lo, hi),
                maskOf<'-'>(lo, hi)};
    }
    // A carry-less product with all ones.
    __attribute__((target("pclmul"))) static inline std::uint64_t prefixXor(std::uint64_t x) {
        const __m128i product =
            _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
    }
};
#endif

}  // namespace kelvast::block_masks
