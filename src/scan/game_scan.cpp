#include "scan/game_scan.h"

#include <algorithm>
#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KELVAST_X86 1
#endif

namespace kelvast {

namespace {

using S = ScanState;
using scan_detail::GamesPassed;

constexpr bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
constexpr bool letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr Transition to(S s, Transition events = 0) {
    return static_cast<Transition>(static_cast<Transition>(s) | events);
}

// A byte of movetext outside comments, in state s (Movetext or a token state).
constexpr Transition movetextByte(S s, unsigned char c, bool tokens) {
    switch (c) {
        case '\n': return to(S::LineStart);
        case '{': return to(S::Comment);
        case ';': return to(S::RestOfLine);
        case '(': return to(S::Movetext, tokens ? kOpenVariation : 0);
        case ')': return to(S::Movetext, tokens ? kCloseVariation : 0);
        case '.': return to(S::Movetext);
        case '$': return to(tokens ? S::Nag : S::Movetext);
        default: break;
    }
    if (blank(c)) return to(S::Movetext);
    if (!tokens) return to(S::Movetext);
    switch (s) {
        case S::Token: return to(S::Token);
        case S::ZeroToken: return to(c == '-' ? S::ZeroDashToken : S::Token);
        case S::ZeroDashToken: return to(S::Token, c == '0' ? kHalfMove : 0);
        case S::DashToken: return to(S::Token, c == '-' ? kHalfMove : 0);
        case S::Nag:
            if (c >= '0' && c <= '9') return to(S::Nag);
            break;
        default: break;
    }
    // A token begins: a move begins with a letter, castling may be 0-0, a null move is --.
    if (letter(c)) return to(S::Token, kHalfMove);
    if (c == '0') return to(S::ZeroToken);
    if (c == '-') return to(S::DashToken);
    return to(S::Token);
}

// The movetext of a game begins with byte c, read in state s.
constexpr Transition movetextBegins(S s, unsigned char c, bool tokens, bool atLineStart) {
    const Transition t = movetextByte(s, c, tokens);
    return static_cast<Transition>(t | kMovetextBegins | (atLineStart ? kAtLineStart : 0));
}

constexpr Transition transition(S s, unsigned char c, bool tokens) {
    switch (s) {
        case S::HeaderLineStart:
            if (c == '\n') return to(S::HeaderLineStart);
            if (c == '[') return to(S::TagOpen, kTagStarts);
            if (c == '%' || c == ';') return to(S::HeaderRest, kTagStarts);
            if (blank(c)) return to(S::HeaderBlanks);
            return movetextBegins(S::Movetext, c, tokens, true);
        case S::HeaderBlanks:
            if (c == '\n') return to(S::HeaderLineStart);
            if (c == '[') return to(S::TagOpen, kTagStarts);
            if (blank(c)) return to(S::HeaderBlanks);
            return movetextBegins(S::Movetext, c, tokens, false);
        case S::TagOpen:
            if (c == '\n') return to(S::HeaderLineStart, kTagEnds);
            if (c == '"') return to(S::TagValue);
            return to(c == ']' ? S::HeaderRest : S::TagOpen);
        case S::TagValue:
            if (c == '\n') return to(S::HeaderLineStart, kTagEnds);
            if (c == '"') return to(S::TagClose);
            return to(c == '\\' ? S::TagEscape : S::TagValue);
        case S::TagEscape:
            if (c == '\n') return to(S::HeaderLineStart, kTagEnds);
            return to(S::TagValue);
        case S::TagClose:
            if (c == '\n') return to(S::HeaderLineStart, kTagEnds);
            if (c == ']') return to(S::AfterPair);
            return to(blank(c) ? S::TagClose : S::HeaderRest);
        case S::AfterPair:
            if (c == '\n') return to(S::HeaderLineStart, kTagEnds);
            if (c == '[') return to(S::TagOpen);
            if (c == ';') return to(S::HeaderRest);
            if (blank(c)) return to(S::AfterPair);
            return static_cast<Transition>(movetextBegins(S::Movetext, c, tokens, false) | kTagEnds);
        case S::HeaderRest:
            if (c == '\n') return to(S::HeaderLineStart, kTagEnds);
            return to(S::HeaderRest);
        case S::LineStart:
            if (c == '[') return to(S::TagOpen, kGameBegins | kTagStarts);
            if (c == '%') return to(S::RestOfLine);
            if (c == 0xEF) return to(S::LineMark);
            if (blank(c)) return to(S::LineBlanks);
            return movetextByte(S::Movetext, c, tokens);
        // A byte-order mark at the start of a line is passed over; its first
        // bytes without the rest begin a token.
        case S::LineMark:
            if (c == 0xBB) return to(S::LineMarkTwo);
            return movetextByte(S::Token, c, tokens);
        case S::LineMarkTwo:
            if (c == 0xBF) return to(S::LineStart);
            return movetextByte(S::Token, c, tokens);
        case S::LineBlanks:
            if (c == '[') return to(S::TagOpen, kGameBegins | kTagStarts);
            if (blank(c)) return to(S::LineBlanks);
            return movetextByte(S::Movetext, c, tokens);
        case S::Comment: return to(c == '}' ? S::Movetext : S::Comment);
        case S::RestOfLine: return to(c == '\n' ? S::LineStart : S::RestOfLine);
        default: return movetextByte(s, c, tokens);
    }
}

using Table = std::array<Transition, kScanStates * 256>;

constexpr Table makeTable(bool tokens) {
    Table table{};
    for (std::size_t s = 0; s < kScanStates; ++s)
        for (std::size_t c = 0; c < 256; ++c)
            table[s * 256 + c] = transition(static_cast<S>(s), static_cast<unsigned char>(c), tokens);
    return table;
}

constexpr Table kPlainTable = makeTable(false);
constexpr Table kTokenTable = makeTable(true);

// ---- bit masks over 64 bytes ----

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
};

std::uint64_t bytesEqual(const unsigned char* p, unsigned char c) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < kBlock; ++i) m |= std::uint64_t{p[i] == c} << i;
    return m;
}

// Bit i set when an odd number of bits 0..i of x are set.
std::uint64_t prefixXorShifts(std::uint64_t x) {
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
    static GameMasks afterHeader(const unsigned char* p, const HeaderMasks& h) {
        const std::uint64_t open = bytesEqual(p, '{');
        return {h.newline, h.open, h.close, open | bytesEqual(p, '}'), open,
                h.open | bytesEqual(p, ';') | bytesEqual(p, '%')};
    }
    static GameMasks afterMovetext(const unsigned char* p, const BlockMasks& b) {
        return {b.newline, bytesEqual(p, '['), bytesEqual(p, ']'), b.open | b.close, b.open, b.rare};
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

#define KELVAST_WITH_BYTES(name, instruction)                                                           \
    template <unsigned char C>                                                                          \
    __attribute__((target("avx2"))) inline __m256i name(__m256i v) {                                    \
        __m256i r;                                                                                      \
        __asm__(instruction " %2, %1, %0" : "=x"(r) : "x"(v), "m"(Splat<C>::bytes));                    \
        return r;                                                                                       \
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
        return {h.newline, h.open, h.close, open | maskOf<'}'>(lo, hi), open,
                h.open | bitsOf(_mm256_or_si256(equalTo<';'>(lo), equalTo<'%'>(lo)),
                                _mm256_or_si256(equalTo<';'>(hi), equalTo<'%'>(hi)))};
    }
    __attribute__((target("avx2"))) static inline GameMasks afterMovetext(const unsigned char* p,
                                                                         const BlockMasks& b) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        return {b.newline, maskOf<'['>(lo, hi), maskOf<']'>(lo, hi), b.open | b.close, b.open, b.rare};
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
        return {
            bitsOf(anyOf<'(', ')', '$'>(lo), anyOf<'(', ')', '$'>(hi)),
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
    // nor "\r\n" (all of the last two bytes).
    const auto closesBadly = [](const unsigned char* p, std::uint64_t close, std::uint64_t newline) {
        std::uint64_t closing = close & ~(newline >> 1);
        if (closing) closing &= ~((Simd::crOf(p) >> 1) & (newline >> 2));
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
        // A line of nothing but "\r\n" is empty as well.
        for (std::uint64_t text = lines & ~m.tagOpen; text; text &= text - 1) {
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
        if (std::uint64_t closing = closesBadly(p, m.close & head, m.newline)) {
            // A ']' among the last two bytes is told by the bytes after the block.
            for (std::uint64_t late = closing & ~lowBits(62); late; late &= late - 1) {
                const auto i = static_cast<std::size_t>(__builtin_ctzll(late));
                if (p[i + 1] == '\n' || (p[i + 1] == '\r' && p[i + 2] == '\n')) closing &= ~(late & -late);
            }
            odd |= closing;
        }
        for (std::uint64_t text = textLines; text; text &= text - 1) {
            const unsigned char c = p[__builtin_ctzll(text)];
            if (c <= ' ' || c == 0xEF) odd |= text & -text;
        }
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

const Transition* scanTable(bool tokens) { return tokens ? kTokenTable.data() : kPlainTable.data(); }

namespace scan_detail {

bool plainPair(const unsigned char* data, std::size_t pos, std::size_t n, PlainPair& pair) {
    return kPlainPair(data, pos, n, pair);
}

std::size_t countMovetext(const unsigned char* data, std::size_t pos, std::size_t n, ScanState& state,
                          std::uint64_t& halfMoves) {
    return kCountMovetext(data, pos, n, state, halfMoves);
}

std::size_t passGames(const unsigned char* data, std::size_t pos, std::size_t n, ScanState& state,
                      GamesPassed& games) {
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

std::uint32_t allScanStates(bool tokens) {
    return static_cast<std::uint32_t>(lowBits(tokens ? kScanStates : kPlainScanStates));
}

std::size_t convergeScan(const unsigned char* data, std::size_t n, bool tokens, std::uint32_t& live) {
    const Transition* table = scanTable(tokens);
    constexpr std::uint32_t comment = 1u << static_cast<unsigned>(S::Comment);
    // Runs in step from i to `end` until the runs have come together, or (with
    // `pair`) only a run inside a comment and one other are left.
    // Whether at most one bit of `states` is set (without a population count,
    // which is a library call on processors taken as lacking the instruction).
    const auto single = [](std::uint32_t states) { return (states & (states - 1)) == 0; };
    const auto commentAndOne = [&] { return (live & comment) && (live & ~comment) && single(live & ~comment); };
    const auto step = [&](std::size_t i, std::size_t end, bool pair) {
        for (; i < end; ++i) {
            if (single(live) || (pair && commentAndOne())) break;
            std::uint32_t next = 0;
            for (std::uint32_t states = live; states; states &= states - 1)
                next |= 1u << (table[static_cast<std::size_t>(__builtin_ctz(states)) * 256 + data[i]] & kStateBits);
            live = next;
        }
        return i;
    };
    // Whatever came before it, after a line feed a scan stands at a line start
    // (of a header or of movetext) or inside a comment: the runs from every
    // state need not go in step before the first one.
    std::size_t i = 0;
    if (live == allScanStates(tokens)) {
        if (const void* newline = std::memchr(data, '\n', n)) {
            i = static_cast<std::size_t>(static_cast<const unsigned char*>(newline) - data) + 1;
            std::uint32_t next = 0;
            for (std::uint32_t states = live; states; states &= states - 1)
                next |= 1u << (table[static_cast<std::size_t>(__builtin_ctz(states)) * 256 + '\n'] & kStateBits);
            live = next;
        }
    }
    i = step(i, n, true);
    // The run inside a comment meets the other after the comment's '}', if that
    // comes soon; else each goes on alone (a brace-free chunk costs the comment's
    // run a search only).
    constexpr std::size_t kSoon = 1024;
    if (commentAndOne()) {
        if (const void* hit = std::memchr(data + i, '}', std::min(n - i, kSoon))) {
            const auto brace = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - data);
            i = step(i, std::min(n, brace + 1 + kSoon), false);
        }
    }
    return i;
}

std::uint64_t newlineEndOf(const unsigned char* data, std::size_t n, std::uint64_t base, std::uint64_t before) {
    const void* nl = n ? ::memrchr(data, '\n', n) : nullptr;
    return nl ? base + static_cast<std::uint64_t>(static_cast<const unsigned char*>(nl) - data) + 1 : before;
}

bool startsWithByteOrderMark(const unsigned char* p, std::size_t n) {
    return n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0;
}

}  // namespace kelvast
