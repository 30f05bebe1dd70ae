#include "pgn/game_locator.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KELVAST_X86 1
#endif

namespace kelvast {

namespace {

// The file is scanned in blocks of 64 bytes, each described by bit masks:
// bit i of a mask is set when byte i of the block is that mask's character.
constexpr std::size_t kBlock = 64;

struct BlockMasks {
    std::uint64_t newline = 0;
    std::uint64_t open = 0;     // '{'
    std::uint64_t close = 0;    // '}'
    std::uint64_t semi = 0;     // ';'
    std::uint64_t bracket = 0;  // '['
    std::uint64_t percent = 0;  // '%'
};

[[maybe_unused]] BlockMasks classifyBytes(const unsigned char* p) {
    BlockMasks m;
    for (std::size_t i = 0; i < kBlock; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        switch (p[i]) {
            case '\n': m.newline |= bit; break;
            case '{': m.open |= bit; break;
            case '}': m.close |= bit; break;
            case ';': m.semi |= bit; break;
            case '[': m.bracket |= bit; break;
            case '%': m.percent |= bit; break;
            default: break;
        }
    }
    return m;
}

#if KELVAST_X86
BlockMasks classifySse2(const unsigned char* p) {
    BlockMasks m;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const auto bits = [&](char c) {
            const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
            return static_cast<std::uint64_t>(static_cast<std::uint32_t>(found)) << (16 * k);
        };
        m.newline |= bits('\n');
        m.open |= bits('{');
        m.close |= bits('}');
        m.semi |= bits(';');
        m.bracket |= bits('[');
        m.percent |= bits('%');
    }
    return m;
}

__attribute__((target("avx2"))) BlockMasks classifyAvx2(const unsigned char* p) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const auto bits = [&](char c) __attribute__((target("avx2"))) {
        const __m256i needle = _mm256_set1_epi8(c);
        const auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, needle)));
        const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, needle)));
        return (static_cast<std::uint64_t>(high) << 32) | low;
    };
    return {bits('\n'), bits('{'), bits('}'), bits(';'), bits('['), bits('%')};
}
#endif

// Bit i set when an odd number of bits 0..i of x are set.
std::uint64_t prefixXorShifts(std::uint64_t x) {
    for (int shift = 1; shift < 64; shift *= 2) x ^= x << shift;
    return x;
}

#if KELVAST_X86
// The same as a carry-less product with all ones.
__attribute__((target("pclmul"))) std::uint64_t prefixXorClmul(std::uint64_t x) {
    const __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}
#endif

// How blocks are classified and brace parities computed on this processor.
struct PlainBytes {
    static BlockMasks classify(const unsigned char* p) { return classifyBytes(p); }
    static std::uint64_t prefixXor(std::uint64_t x) { return prefixXorShifts(x); }
};
#if KELVAST_X86
struct Sse2 {
    static BlockMasks classify(const unsigned char* p) { return classifySse2(p); }
    static std::uint64_t prefixXor(std::uint64_t x) { return prefixXorShifts(x); }
};
struct Avx2 {
    __attribute__((target("avx2"))) static BlockMasks classify(const unsigned char* p) { return classifyAvx2(p); }
    __attribute__((target("pclmul"))) static std::uint64_t prefixXor(std::uint64_t x) { return prefixXorClmul(x); }
};
#endif

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Where the scan stands, by what the next byte means.
enum class State {
    HeaderLineStart,  // at the start of a line in a game's header
    TagLine,          // inside a tag line (or a '%' or ';' line of the header)
    BlankLine,        // in a header line that so far holds only white space
    Movetext,         // in the movetext of a game being skipped
    Comment,          // inside a brace comment there
    RestOfLine,       // after a ';' or in a line beginning with '%' there
};

class Locator {
public:
    explicit Locator(std::uint64_t gameNumber) : gameNumber_(gameNumber) {}

    // Takes one block of n bytes (n <= 64). Returns true when game g's
    // movetext begins in it, at byte `at`.
    template <class Simd>
    [[gnu::always_inline]] inline bool scan(const unsigned char* block, std::size_t n, std::size_t& at);
    GameLocation finish(bool readError);

    std::uint64_t gamesPassed() const { return game_ - 1; }
    GameLocation& found() { return found_; }

private:
    template <class Simd>
    [[gnu::always_inline]] inline bool passWhole(const BlockMasks& m, std::uint64_t lineStart, std::uint64_t last);

    const std::uint64_t gameNumber_;
    GameLocation found_;
    std::uint64_t game_ = 1;
    State state_ = State::HeaderLineStart;
    bool capturing_ = false;             // copying a tag line of game g
    bool boundaryPending_ = false;       // the first line of the current game has no line feed yet
    std::uint64_t previousNewline_ = 1;  // the byte before the block is a line feed, or there is none
};

// Most blocks need no byte-by-byte walk: a block of a skipped game's header
// lines, or of movetext whose braces pair up and that holds no line that
// could start a game outside them, is passed as a whole.
template <class Simd>
bool Locator::passWhole(const BlockMasks& m, std::uint64_t lineStart, std::uint64_t last) {
    if (state_ == State::Movetext || state_ == State::Comment) {
        // Inside a comment after each byte, if the braces alternate.
        const std::uint64_t braces = m.open | m.close;
        const std::uint64_t inside =
            (braces ? Simd::prefixXor(braces) : 0) ^ (state_ == State::Comment ? ~std::uint64_t{0} : 0);
        if ((m.open & ~inside) || (m.close & inside) || ((m.semi | (lineStart & (m.bracket | m.percent))) & ~inside))
            return false;
        state_ = inside & last ? State::Comment : State::Movetext;
        return true;
    }
    if ((state_ == State::HeaderLineStart || state_ == State::TagLine) && game_ != gameNumber_) {
        if (lineStart & ~(m.bracket | m.percent | m.semi | m.newline)) return false;
        state_ = m.newline & last ? State::HeaderLineStart : State::TagLine;
        if (m.newline) boundaryPending_ = false;
        return true;
    }
    return false;
}

template <class Simd>
bool Locator::scan(const unsigned char* block, std::size_t n, std::size_t& at) {
    BlockMasks m = Simd::classify(block);
    const std::uint64_t valid = n == kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    m.newline &= valid;
    m.open &= valid;
    m.close &= valid;
    m.semi &= valid;
    m.bracket &= valid;
    m.percent &= valid;
    const std::uint64_t lineStart = ((m.newline << 1) | previousNewline_) & valid;
    const std::uint64_t last = std::uint64_t{1} << (n - 1);
    previousNewline_ = m.newline & last ? 1 : 0;
    if (passWhole<Simd>(m, lineStart, last)) return false;

    // The line starts where a game begins or a '%' line is skipped.
    const std::uint64_t lineStartSpecial = lineStart & (m.bracket | m.percent);
    for (std::size_t i = 0; i < n;) {
        const std::uint64_t fromHere = ~std::uint64_t{0} << i;
        std::uint64_t hits = 0;
        switch (state_) {
            case State::HeaderLineStart: {
                const unsigned char c = block[i];
                if (c == '\n') {
                    ++i;
                } else if (c == '[' || c == '%' || c == ';') {
                    capturing_ = c == '[' && game_ == gameNumber_;
                    if (capturing_) found_.tags.emplace_back();
                    state_ = State::TagLine;
                } else if (isBlank(c)) {
                    state_ = State::BlankLine;
                    ++i;
                } else if (game_ == gameNumber_) {
                    at = i;
                    found_.atLineStart = true;
                    return true;
                } else {
                    state_ = State::Movetext;
                }
                continue;
            }
            case State::TagLine: {
                hits = m.newline & fromHere;
                const std::size_t lineEnd = hits ? static_cast<std::size_t>(__builtin_ctzll(hits)) : n;
                if (capturing_) {
                    std::string& tag = found_.tags.back();
                    tag.append(reinterpret_cast<const char*>(block + i),
                               std::min(lineEnd - i, kMaxTagLine - std::min(kMaxTagLine, tag.size())));
                }
                if (!hits) return false;
                boundaryPending_ = false;
                state_ = State::HeaderLineStart;
                i = lineEnd + 1;
                continue;
            }
            case State::BlankLine: {
                while (i < n && isBlank(block[i])) ++i;
                if (i == n) return false;
                if (block[i] == '\n') {
                    state_ = State::HeaderLineStart;
                    ++i;
                } else if (game_ == gameNumber_) {
                    at = i;
                    found_.atLineStart = false;
                    return true;
                } else {
                    state_ = State::Movetext;
                }
                continue;
            }
            case State::Movetext: hits = (m.open | m.semi | lineStartSpecial) & fromHere; break;
            case State::Comment: hits = m.close & fromHere; break;
            case State::RestOfLine: hits = m.newline & fromHere; break;
        }
        if (!hits) return false;
        const auto hit = static_cast<std::size_t>(__builtin_ctzll(hits));
        i = hit + 1;
        if (state_ != State::Movetext) {
            state_ = State::Movetext;  // the comment or the line has ended
        } else if (block[hit] == '{') {
            state_ = State::Comment;
        } else if (block[hit] == '[') {
            // The next game begins; its first line is read as a header line.
            ++game_;
            boundaryPending_ = true;
            state_ = State::HeaderLineStart;
            i = hit;
        } else {
            state_ = State::RestOfLine;
        }
    }
    return false;
}

GameLocation Locator::finish(bool readError) {
    const bool inHeader = state_ == State::HeaderLineStart || state_ == State::TagLine || state_ == State::BlankLine;
    if (readError)
        found_.status = GameLocation::Status::ReadError;
    else if (game_ == gameNumber_ && inHeader && !boundaryPending_)
        found_.status = GameLocation::Status::Found;  // the input ends in game g's header
    else
        found_.status = GameLocation::Status::Missing;
    found_.gamesPassed = gamesPassed();
    return found_;
}

// Scans one chunk of the input; returns true when game g's movetext begins
// at `stop`.
template <class Simd>
[[gnu::always_inline]] inline bool scanChunk(Locator& locator, const unsigned char* data, std::size_t size,
                                             std::size_t& stop) {
    for (std::size_t start = 0; start < size; start += kBlock) {
        std::size_t at = 0;
        if (locator.scan<Simd>(data + start, std::min(kBlock, size - start), at)) {
            stop = start + at;
            return true;
        }
    }
    return false;
}

using ChunkScanner = bool (*)(Locator&, const unsigned char*, std::size_t, std::size_t&);

#if KELVAST_X86
__attribute__((target("avx2,pclmul"))) bool scanChunkAvx2(Locator& l, const unsigned char* d, std::size_t n,
                                                          std::size_t& s) {
    return scanChunk<Avx2>(l, d, n, s);
}
bool scanChunkSse2(Locator& l, const unsigned char* d, std::size_t n, std::size_t& s) {
    return scanChunk<Sse2>(l, d, n, s);
}
ChunkScanner bestScanner() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul") ? scanChunkAvx2 : scanChunkSse2;
}
#else
bool scanChunkBytes(Locator& l, const unsigned char* d, std::size_t n, std::size_t& s) {
    return scanChunk<PlainBytes>(l, d, n, s);
}
ChunkScanner bestScanner() { return scanChunkBytes; }
#endif

}  // namespace

GameLocation locateGame(InputBuffer& in, std::uint64_t gameNumber, ScanProgress progress, void* context) {
    static const ChunkScanner scanChunk = bestScanner();
    Locator locator(gameNumber);
    std::uint64_t nextReport = std::uint64_t{1} << 26;

    if (in.refill() && in.available() >= 3 && std::memcmp(in.data(), "\xEF\xBB\xBF", 3) == 0) in.consume(3);
    while (in.refill()) {
        const std::size_t size = in.available();
        std::size_t stop = 0;
        if (scanChunk(locator, in.data(), size, stop)) {
            in.consume(stop);
            GameLocation& found = locator.found();
            found.status = GameLocation::Status::Found;
            found.gamesPassed = locator.gamesPassed();
            return std::move(found);
        }
        in.consume(size);
        if (progress && in.offset() >= nextReport) {
            progress(in.offset(), locator.gamesPassed(), context);
            nextReport = in.offset() + (std::uint64_t{1} << 26);
        }
    }
    return locator.finish(in.failed());
}

}  // namespace kelvast
