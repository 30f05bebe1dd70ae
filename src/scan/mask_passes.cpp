// The mask passes of the scan: long stretches of headers and movetext passed
// by the masks of 64 bytes at a time, and the half-moves counted the same
// way, with a byte-wise and an AVX2 version chosen once for this processor.
#include <algorithm>

#include "scan/block_masks.h"
#include "scan/game_scan.h"

namespace kelvast {

namespace {

using S = ScanState;
using scan_detail::GamesPassed;
using namespace block_masks;

std::uint64_t lowBits(std::size_t n) { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

// Passes the rest of a comment that the scan is inside: to after its '}'
// (then in state Movetext), or to n.
std::size_t passComment(const unsigned char* data, std::size_t pos, std::size_t n, ScanState& state) {
    const void* hit = std::memchr(data + pos, '}', n - pos);
    if (!hit) return n;
    state = S::Movetext;
    return static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - data) + 1;
}

// Those of the line starts `starts` of a block whose line begins with white
// space or a byte-order mark, and so may hold the next game's tags.
std::uint64_t leadingLines(const unsigned char* block, std::uint64_t starts) {
    std::uint64_t leading = 0;
    for (; starts; starts &= starts - 1) {
        const auto i = static_cast<std::size_t>(__builtin_ctzll(starts));
        if (blank(block[i]) || block[i] == 0xEF) leading |= starts & -starts;
    }
    return leading;
}

// A block of movetext that begins outside comments, by its masks.
struct MovetextBlock {
    BlockMasks m;
    std::uint64_t valid;  // the bytes before n
    std::uint64_t newline;
    std::uint64_t lineStart;  // bytes that begin a line
    std::uint64_t inside;     // bytes that leave the scan inside a comment, if the braces alternate
    std::uint64_t before;     // bytes read inside a comment, as far
    std::uint64_t odd;        // bytes the masks cannot pass: braces that do not alternate, ';', '[', '%'
};

template <class Simd>
MovetextBlock readMovetextBlock(const unsigned char* block, std::size_t available, bool atLineStart) {
    MovetextBlock b;
    b.m = Simd::classify(block);
    b.valid = lowBits(available);
    b.newline = b.m.newline & b.valid;
    b.lineStart = ((b.newline << 1) | (atLineStart ? 1 : 0)) & b.valid;
    const std::uint64_t braces = (b.m.open | b.m.close) & b.valid;
    b.inside = braces ? Simd::prefixXor(braces) : 0;
    b.before = b.inside << 1;
    b.odd = ((b.m.open & ~b.inside) | (b.m.close & b.inside) | (b.m.rare & ~b.inside)) & b.valid;
    // A line that begins with white space or a byte-order mark may hold the next game's tags.
    b.odd |= leadingLines(block, b.lineStart & ~b.before & ~(b.m.rare | b.newline));
    return b;
}

// The state after the byte of `bit` in the block.
ScanState stateAfter(const MovetextBlock& b, std::uint64_t bit) {
    return b.inside & bit ? S::Comment : b.newline & bit ? S::LineStart : S::Movetext;
}

// Passes games by masks, 64 bytes at a time. Between blocks the state is a
// few bits: in the header or the movetext, at a line start, inside a comment.
//
// A header line holds no movetext when each of its ']' ends the line:
// movetext begins only after the ']' that closes a tag pair. Quotes and
// escapes need no look then; a line with any other ']' (two pairs on a
// line, a ']' inside a value) is walked.
//
// Runs of blocks of one phase go through loops of their own. A block where
// the phase changes is read whole at once: of its lines that are not empty,
// outside comments, a tag line after a text line begins a game and a text
// line after a tag line begins the movetext, so that the phase of every byte
// follows from the lines by two sums and a prefix parity, without a branch
// for each game.
template <class Simd>
std::size_t passGamesWith(const unsigned char* data, std::size_t pos, std::size_t n, ScanState& stateOut,
                          GamesPassed& gamesOut) {
    // Inside a comment nothing but its '}' matters (a scan of a chunk that may
    // begin in one runs to the chunk's end in that state).
    if (stateOut == S::Comment) {
        pos = passComment(data, pos, n, stateOut);
        if (pos == n) return n;
    }
    // Copies, which stay in registers.
    GamesPassed games = gamesOut;
    std::uint64_t header = stateOut == S::HeaderLineStart;
    std::uint64_t atLineStart = stateOut == S::HeaderLineStart || stateOut == S::LineStart;
    std::uint64_t comment = stateOut == S::Comment;
    // The start of the line that holds byte `at` of the header, found when the
    // line is to be walked: after the line feed before it, or the first byte.
    const std::size_t begin = pos;
    const auto lineOf = [&](std::size_t at) {
        const void* newline = at > begin ? ::memrchr(data + begin, '\n', at - begin) : nullptr;
        return newline ? static_cast<std::size_t>(static_cast<const unsigned char*>(newline) - data) + 1 : begin;
    };
    const auto stop = [&](std::size_t at, ScanState state) {
        stateOut = state;
        gamesOut = games;
        return at;
    };
    // Those of the ']' `close` of the block at p that no line feed follows,
    // nor "\r\n"; the bytes after the block tell those of its last two bytes.
    const auto closesBadly = [](const unsigned char* p, std::uint64_t close, std::uint64_t newline) {
        const std::uint64_t lineEnds = (newline >> 1) | (std::uint64_t{p[kBlock] == '\n'} << 63);
        std::uint64_t closing = close & ~lineEnds;
        if (closing) {
            closing &= ~((Simd::crOf(p) & lineEnds) >> 1);
            if ((closing >> 63) && p[kBlock] == '\r' && p[kBlock + 1] == '\n') closing &= ~(std::uint64_t{1} << 63);
        }
        return closing;
    };
    while (pos < n) {
        // The masks of the block at pos, which the loop of its phase could not pass.
        GameMasks m;
        if (header) {
            for (;; pos += kBlock) {
                if (n - pos < kBlock) {
                    if (pos < n) m = Simd::afterHeader(data + pos, Simd::classifyHeader(data + pos));
                    break;
                }
                const HeaderMasks h = Simd::classifyHeader(data + pos);
                const std::uint64_t lineStart = (h.newline << 1) | atLineStart;
                if ((lineStart & ~(h.open | h.newline)) | closesBadly(data + pos, h.close, h.newline)) {
                    m = Simd::afterHeader(data + pos, h);
                    break;
                }
                atLineStart = h.newline >> 63;
            }
        } else {
            for (;; pos += kBlock) {
                if (n - pos < kBlock) {
                    if (pos < n) m = Simd::afterMovetext(data + pos, Simd::classify(data + pos));
                    break;
                }
                const BlockMasks b = Simd::classify(data + pos);
                const std::uint64_t braces = b.open | b.close;
                const std::uint64_t inside = (braces ? Simd::prefixXor(braces) : 0) ^ -comment;
                const std::uint64_t before = (inside << 1) | comment;
                const std::uint64_t lineStart = (b.newline << 1) | atLineStart;
                if ((b.open & ~inside) | (b.close & inside) | (b.rare & ~inside) ||
                    leadingLines(data + pos, lineStart & ~before & ~(b.rare | b.newline))) {
                    m = Simd::afterMovetext(data + pos, b);
                    break;
                }
                comment = inside >> 63;
                atLineStart = b.newline >> 63;
            }
        }
        if (pos >= n) break;
        const unsigned char* p = data + pos;
        const std::size_t size = std::min(kBlock, n - pos);
        const std::uint64_t valid = lowBits(size);
        const std::uint64_t lineStart = ((m.newline << 1) | atLineStart) & valid;
        // Bytes that leave the scan inside a comment, and those read inside one,
        // if the braces alternate and are all movetext (both are checked below).
        const std::uint64_t inside = (m.braces ? Simd::prefixXor(m.braces) : 0) ^ -comment;
        const std::uint64_t before = (inside << 1) | comment;
        std::uint64_t lines = lineStart & ~(m.newline | before);
        // A line of nothing but "\r\n" is empty as well (a '\r' is among the low bytes).
        for (std::uint64_t text = lines & ~m.tagOpen & m.low; text; text &= text - 1) {
            const auto i = static_cast<std::size_t>(__builtin_ctzll(text));
            if (p[i] == '\r' && p[i + 1] == '\n') lines &= ~(text & -text);
        }
        const std::uint64_t tagLines = lines & m.tagOpen;
        const std::uint64_t textLines = lines & ~m.tagOpen;
        // The carry of each sum runs from a line to the next of `lines`; the
        // block begins after a text line in the movetext, after a tag line in
        // the header.
        const std::uint64_t gameStarts = (((textLines << 1) | (header ^ 1)) + ~lines) & tagLines;
        const std::uint64_t movetextStarts = (((tagLines << 1) | header) + ~lines) & textLines;
        const std::uint64_t changes = gameStarts | movetextStarts;
        const std::uint64_t movetext = ((changes ? Simd::prefixXor(changes) : 0) ^ (header - 1)) & valid;
        const std::uint64_t head = valid & ~movetext;
        // Bytes the masks cannot pass: braces in the header, braces in the
        // movetext that do not alternate, ';', '%' and '[' in the movetext
        // outside comments (so also a text line that begins with '%' or ';'), a
        // ']' of the header that does not end its line, and a text line that
        // begins with white space, a control character or a byte-order mark (a
        // header line, or one that may hold the next game's tags).
        std::uint64_t odd = (m.braces & (head | (m.open ^ inside))) | (m.rare & movetext & ~inside);
        odd |= closesBadly(p, m.close & head, m.newline) | (textLines & m.low);
        // The games that begin before the first odd byte, up to the number allowed.
        std::uint64_t begun = gameStarts & (odd ? (odd & -odd) - 1 : valid);
        if (begun) {
            const auto count = static_cast<std::uint64_t>(__builtin_popcountll(begun));
            if (count > games.allowed - games.count) {
                std::uint64_t passed = 0;
                for (std::uint64_t k = games.allowed - games.count; k; --k) {
                    passed = begun & -begun;
                    begun &= begun - 1;
                }
                if (passed) games.lastBegin = pos + static_cast<std::size_t>(__builtin_ctzll(passed));
                games.count = games.allowed;
                return stop(pos + static_cast<std::size_t>(__builtin_ctzll(begun)), S::LineStart);
            }
            games.count += count;
            games.lastBegin = pos + static_cast<std::size_t>(63 - __builtin_clzll(begun));
        }
        if (odd) {
            const std::uint64_t hit = odd & -odd;
            const auto at = static_cast<std::size_t>(__builtin_ctzll(hit));
            if (hit & (head | movetextStarts)) return stop(lineOf(pos + at), S::HeaderLineStart);
            return stop(pos + at, before & hit ? S::Comment : lineStart & hit ? S::LineStart : S::Movetext);
        }
        const std::size_t lastByte = size - 1;
        header = ((movetext >> lastByte) & 1) ^ 1;
        comment = (inside >> lastByte) & 1;
        atLineStart = (m.newline >> lastByte) & 1;
        pos += size;
    }
    // The input ends in the header: a line it ends inside is walked.
    if (header && !atLineStart) return stop(lineOf(n), S::HeaderLineStart);
    return stop(n, header ? S::HeaderLineStart : comment ? S::Comment : atLineStart ? S::LineStart : S::Movetext);
}

// Counts the half-moves of movetext (state LineStart, Movetext or Comment) by
// bit masks from `pos`, up to the first byte that needs the walk; ends between
// tokens, and sets `state` to the state there.
template <class Simd>
std::size_t countMovetextWith(const unsigned char* data, std::size_t pos, std::size_t n, ScanState& state,
                              std::uint64_t& halfMoves) {
    while (pos < n) {
        if (state == S::Comment) {
            pos = passComment(data, pos, n, state);
            continue;
        }
        const unsigned char* block = data + pos;
        const MovetextBlock b = readMovetextBlock<Simd>(block, n - pos, state == S::LineStart);
        const TokenMasks t = Simd::classifyTokens(block);
        const std::uint64_t odd = b.odd | (t.special & ~b.inside & b.valid);
        const std::uint64_t region = odd ? (odd & -odd) - 1 : b.valid;
        // Token bytes: outside comments, no white space, '.' or line feed.
        std::uint64_t token = region & ~(b.inside | b.before) & ~(t.blank | t.dot | b.newline);
        const std::uint64_t between = region & ~token;
        if (!between) return pos;
        const auto last = static_cast<std::size_t>(63 - __builtin_clzll(between));
        token &= lowBits(last + 1);
        const std::uint64_t starts = token & ~(token << 1);
        halfMoves +=
            static_cast<std::uint64_t>(__builtin_popcountll(starts & t.letter) +
                                       __builtin_popcountll((((starts & t.zero) << 1 & t.dash) << 1) & t.zero & token) +
                                       __builtin_popcountll(((starts & t.dash) << 1) & t.dash & token));
        state = stateAfter(b, std::uint64_t{1} << last);
        pos += last + 1;
        if (odd && last + 1 == static_cast<std::size_t>(__builtin_ctzll(odd))) return pos;
    }
    return n;
}

bool plainPairBytes(const unsigned char* data, std::size_t pos, std::size_t n, PlainPair& pair) {
    // Bytes a name may hold, and a value. Neither holds a zero byte, so the
    // zero bytes after the input end both loops (a value with one is walked).
    constexpr unsigned char kName = 1;
    constexpr unsigned char kValue = 2;
    static constexpr std::array<unsigned char, 256> kKind = [] {
        std::array<unsigned char, 256> kind{};
        for (std::size_t c = 1; c < 256; ++c) kind[c] = kValue | (c > ' ' ? kName : 0);
        kind['"'] = 0;
        kind['\\'] = kName;
        kind[']'] = kValue;
        kind['\n'] = 0;
        return kind;
    }();
    const unsigned char* p = data + pos;
    const std::size_t size = n - pos;
    std::size_t i = 1;
    while (kKind[p[i]] & kName) ++i;
    if (i == 1 || i + 1 >= size || p[i] != ' ' || p[i + 1] != '"') return false;
    pair.nameEnd = i;
    pair.valueBegin = i += 2;
    while (kKind[p[i]] & kValue) ++i;
    if (i + 2 >= size || p[i] != '"' || p[i + 1] != ']') return false;
    pair.valueEnd = i;
    i += 2;
    if (p[i] == '\r') ++i;
    if (i >= size || p[i] != '\n') return false;
    pair.length = i;
    return true;
}

#if KELVAST_X86
// A tag name ends at a byte up to ' ', a quote or a ']'; a value at a quote,
// a line feed, a backslash or a zero byte.
__attribute__((target("avx2"))) inline __m256i nameEnds(__m256i v, __m256i quote) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(minWith<' '>(v), v), quote), equalTo<']'>(v));
}
__attribute__((target("avx2"))) inline __m256i valueEnds(__m256i v, __m256i quote) {
    return _mm256_or_si256(_mm256_or_si256(quote, equalTo<'\n'>(v)),
                           _mm256_or_si256(equalTo<'\\'>(v), _mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
}

// The same, by masks of the line's first 32 bytes when its name and value
// end there and the input goes on for as many; else byte by byte.
__attribute__((target("avx2"))) bool plainPairAvx2(const unsigned char* data, std::size_t pos, std::size_t n,
                                                   PlainPair& pair) {
    constexpr std::size_t kWidth = 32;
    const unsigned char* p = data + pos;
    if (n - pos < kWidth) return plainPairBytes(data, pos, n, pair);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i quote = equalTo<'"'>(v);
    const auto names = static_cast<std::uint32_t>(_mm256_movemask_epi8(nameEnds(v, quote))) & ~1u;
    const auto values = static_cast<std::uint32_t>(_mm256_movemask_epi8(valueEnds(v, quote)));
    if (!names) return plainPairBytes(data, pos, n, pair);
    std::size_t i = static_cast<std::size_t>(__builtin_ctz(names));
    if (i == 1 || p[i] != ' ' || p[i + 1] != '"') return false;
    const std::uint32_t valueEnd = i + 2 < kWidth ? values >> (i + 2) << (i + 2) : 0;
    if (!valueEnd) return plainPairBytes(data, pos, n, pair);
    pair.nameEnd = i;
    pair.valueBegin = i + 2;
    i = static_cast<std::size_t>(__builtin_ctz(valueEnd));
    if (p[i] != '"' || p[i + 1] != ']') return false;
    pair.valueEnd = i;
    i += 2;
    if (p[i] == '\r') ++i;
    if (i >= n - pos || p[i] != '\n') return false;
    pair.length = i;
    return true;
}
#endif

using CountMovetext = std::size_t (*)(const unsigned char*, std::size_t, std::size_t, ScanState&, std::uint64_t&);
using PassGames = std::size_t (*)(const unsigned char*, std::size_t, std::size_t, ScanState&, GamesPassed&);
using PlainPairCheck = bool (*)(const unsigned char*, std::size_t, std::size_t, PlainPair&);

std::size_t countMovetextBytes(const unsigned char* d, std::size_t p, std::size_t n, ScanState& s, std::uint64_t& h) {
    return countMovetextWith<PlainBytes>(d, p, n, s, h);
}
std::size_t passGamesBytes(const unsigned char* d, std::size_t p, std::size_t n, ScanState& s, GamesPassed& g) {
    return passGamesWith<PlainBytes>(d, p, n, s, g);
}

#if KELVAST_X86
// Flattened, so that the templates and the vector operations are compiled into
// these functions for this processor.
__attribute__((target("avx2,pclmul,popcnt"), flatten)) std::size_t countMovetextAvx2(const unsigned char* d,
                                                                                     std::size_t p, std::size_t n,
                                                                                     ScanState& s, std::uint64_t& h) {
    return countMovetextWith<Avx2>(d, p, n, s, h);
}
__attribute__((target("avx2,pclmul,popcnt"), flatten)) std::size_t passGamesAvx2(const unsigned char* d, std::size_t p,
                                                                                 std::size_t n, ScanState& s,
                                                                                 GamesPassed& g) {
    return passGamesWith<Avx2>(d, p, n, s, g);
}
const bool kHaveAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul") &&
                                                  __builtin_cpu_supports("popcnt"));
const CountMovetext kCountMovetext = kHaveAvx2 ? countMovetextAvx2 : countMovetextBytes;
const PassGames kPassGames = kHaveAvx2 ? passGamesAvx2 : passGamesBytes;
const PlainPairCheck kPlainPair = kHaveAvx2 ? plainPairAvx2 : plainPairBytes;
#else
const CountMovetext kCountMovetext = countMovetextBytes;
const PassGames kPassGames = passGamesBytes;
const PlainPairCheck kPlainPair = plainPairBytes;
#endif

}  // namespace

namespace scan_detail {

bool plainPair(const unsigned char* data, std::size_t pos, std::size_t n, PlainPair& pair) {
    return kPlainPair(data, pos, n, pair);
}

std::size_t countMovetext(const unsigned char* data, std::size_t pos, std::size_t n, ScanState& state,
                          std::uint64_t& halfMoves) {
    return kCountMovetext(data, pos, n, state, halfMoves);
}

std::size_t passGames(const unsigned char* data, std::size_t pos, std::size_t n, ScanState& state, GamesPassed& games) {
    return kPassGames(data, pos, n, state, games);
}

std::size_t passGamesPortable(const unsigned char* data, std::size_t pos, std::size_t n, ScanState& state,
                              GamesPassed& games) {
    return passGamesBytes(data, pos, n, state, games);
}

std::size_t countMovetextPortable(const unsigned char* data, std::size_t pos, std::size_t n, ScanState& state,
                                  std::uint64_t& halfMoves) {
    return countMovetextBytes(data, pos, n, state, halfMoves);
}

bool plainPairPortable(const unsigned char* data, std::size_t pos, std::size_t n, PlainPair& pair) {
    return plainPairBytes(data, pos, n, pair);
}

}  // namespace scan_detail

}  // namespace kelvast
