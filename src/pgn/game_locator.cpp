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
    std::uint64_t open = 0;   // '{'
    std::uint64_t close = 0;  // '}'
    std::uint64_t rare = 0;   // ';', '[' or '%'
};

// The characters that the rare mask lumps together, one by one.
struct RareMasks {
    std::uint64_t semi = 0;
    std::uint64_t bracket = 0;
    std::uint64_t percent = 0;
};

RareMasks classifyRare(const unsigned char* p) {
    RareMasks m;
    for (std::size_t i = 0; i < kBlock; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (p[i] == ';') m.semi |= bit;
        if (p[i] == '[') m.bracket |= bit;
        if (p[i] == '%') m.percent |= bit;
    }
    return m;
}

// Bit i set when an odd number of bits 0..i of x are set.
std::uint64_t prefixXorShifts(std::uint64_t x) {
    for (int shift = 1; shift < 64; shift *= 2) x ^= x << shift;
    return x;
}

// How blocks are classified and brace parities computed on this processor.
struct PlainBytes {
    static BlockMasks classify(const unsigned char* p) {
        BlockMasks m;
        for (std::size_t i = 0; i < kBlock; ++i) {
            const std::uint64_t bit = std::uint64_t{1} << i;
            switch (p[i]) {
                case '\n': m.newline |= bit; break;
                case '{': m.open |= bit; break;
                case '}': m.close |= bit; break;
                case ';':
                case '[':
                case '%': m.rare |= bit; break;
                default: break;
            }
        }
        return m;
    }
    static std::uint64_t prefixXor(std::uint64_t x) { return prefixXorShifts(x); }
};

#if KELVAST_X86
struct Sse2 {
    static BlockMasks classify(const unsigned char* p) {
        BlockMasks m;
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
            const auto bits = [&](__m128i found) {
                return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(found))) << (16 * k);
            };
            m.newline |= bits(is('\n'));
            m.open |= bits(is('{'));
            m.close |= bits(is('}'));
            m.rare |= bits(_mm_or_si128(_mm_or_si128(is(';'), is('[')), is('%')));
        }
        return m;
    }
    static std::uint64_t prefixXor(std::uint64_t x) { return prefixXorShifts(x); }
};

__attribute__((target("avx2"))) inline std::uint64_t bitsOf(__m256i low, __m256i high) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32) |
           static_cast<std::uint32_t>(_mm256_movemask_epi8(low));
}

__attribute__((target("avx2"))) inline std::uint64_t maskOf(__m256i low, __m256i high, char c) {
    const __m256i needle = _mm256_set1_epi8(c);
    return bitsOf(_mm256_cmpeq_epi8(low, needle), _mm256_cmpeq_epi8(high, needle));
}

__attribute__((target("avx2"))) inline __m256i rareOf(__m256i v) {
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(';')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('['))),
        _mm256_cmpeq_epi8(v, _mm256_set1_epi8('%')));
}

struct Avx2 {
    __attribute__((target("avx2"))) static BlockMasks classify(const unsigned char* p) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        return {maskOf(lo, hi, '\n'), maskOf(lo, hi, '{'), maskOf(lo, hi, '}'), bitsOf(rareOf(lo), rareOf(hi))};
    }
    // A carry-less product with all ones.
    __attribute__((target("pclmul"))) static std::uint64_t prefixXor(std::uint64_t x) {
        const __m128i product =
            _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
    }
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

    // Scans one chunk of the input; returns true when game g's movetext
    // begins in it, at byte `stop`.
    template <class Simd>
    [[gnu::always_inline]] inline bool scanChunk(const unsigned char* data, std::size_t size, std::size_t& stop);
    GameLocation finish(bool readError);

    std::uint64_t gamesPassed() const { return game_ - 1; }
    GameLocation& found() { return found_; }

private:
    // Walks bytes `from` to n - 1 of a block one event at a time; returns true
    // when game g's movetext begins at `at`.
    bool walk(const unsigned char* block, std::size_t n, std::size_t from, const BlockMasks& m, std::uint64_t lineStart,
              std::size_t& at);

    const std::uint64_t gameNumber_;
    GameLocation found_;
    std::uint64_t game_ = 1;
    State state_ = State::HeaderLineStart;
    bool capturing_ = false;  // copying a tag line of game g into tag_
    std::string tag_;
    bool boundaryPending_ = false;       // the first line of the current game has no line feed yet
    std::uint64_t previousNewline_ = 1;  // the byte before the block is a line feed, or there is none
};

// Most blocks need no byte-by-byte walk. A block is passed by masks alone
// while it holds header lines of a skipped game, or movetext whose braces pair
// up, and where game boundaries and the starts of movetext show as line
// starts; only blocks with a ';', a '%' line, blank header lines or the header
// of game g itself are walked.
template <class Simd>
bool Locator::scanChunk(const unsigned char* data, std::size_t size, std::size_t& stop) {
    State state = state_;
    std::uint64_t previousNewline = previousNewline_;
    for (std::size_t start = 0; start < size; start += kBlock) {
        const unsigned char* block = data + start;
        BlockMasks m = Simd::classify(block);
        std::size_t n = kBlock;
        if (size - start < kBlock) {
            n = size - start;
            const std::uint64_t valid = (std::uint64_t{1} << n) - 1;
            m.newline &= valid;
            m.open &= valid;
            m.close &= valid;
            m.rare &= valid;
        }
        const std::uint64_t last = std::uint64_t{1} << (n - 1);
        const std::uint64_t lineStart = ((m.newline << 1) | previousNewline) & (last | (last - 1));
        previousNewline = m.newline & last ? 1 : 0;

        std::size_t from = 0;
        for (;;) {
            const std::uint64_t ahead = ~std::uint64_t{0} << from;
            if (state == State::Movetext || state == State::Comment) {
                const std::uint64_t braces = (m.open | m.close) & ahead;
                // Whether each byte leaves the scan inside a comment, if the braces alternate.
                const std::uint64_t inside =
                    (braces ? Simd::prefixXor(braces) : 0) ^ (state == State::Comment ? ~std::uint64_t{0} : 0);
                const std::uint64_t odd = ((m.open & ~inside) | (m.close & inside) | (m.rare & ~inside)) & ahead;
                if (!odd) {
                    state = inside & last ? State::Comment : State::Movetext;
                    break;
                }
                const std::uint64_t first = odd & -odd;
                if ((first & lineStart) && block[__builtin_ctzll(first)] == '[') {
                    // The next game begins; its first line is a header line.
                    ++game_;
                    boundaryPending_ = true;
                    state = State::HeaderLineStart;
                    from = static_cast<std::size_t>(__builtin_ctzll(first));
                    continue;
                }
            } else if ((state == State::HeaderLineStart || state == State::TagLine) && game_ != gameNumber_) {
                const std::uint64_t text = lineStart & ~(m.rare | m.newline) & ahead;
                const std::uint64_t before = text ? (text & -text) - 1 : ~std::uint64_t{0};
                if (m.newline & ahead & before) boundaryPending_ = false;
                if (!text) {
                    state = m.newline & last ? State::HeaderLineStart : State::TagLine;
                    break;
                }
                const auto at = static_cast<std::size_t>(__builtin_ctzll(text));
                if (!isBlank(block[at])) {
                    state = State::Movetext;  // the movetext of a skipped game begins
                    from = at;
                    continue;
                }
            }
            // Anything else is walked byte by byte.
            state_ = state;
            std::size_t at = 0;
            const bool found = walk(block, n, from, m, lineStart, at);
            state = state_;
            if (found) {
                stop = start + at;
                return true;
            }
            break;
        }
    }
    state_ = state;
    previousNewline_ = previousNewline;
    return false;
}

bool Locator::walk(const unsigned char* block, std::size_t n, std::size_t from, const BlockMasks& m,
                   std::uint64_t lineStart, std::size_t& at) {
    RareMasks rare = classifyRare(block);
    if (n < kBlock) {
        const std::uint64_t valid = (std::uint64_t{1} << n) - 1;
        rare.semi &= valid;
        rare.bracket &= valid;
        rare.percent &= valid;
    }
    // A game's movetext begins at byte i: game g's ends the scan there.
    const auto movetextBegins = [&](std::size_t i, bool atLineStart) {
        if (game_ != gameNumber_) {
            state_ = State::Movetext;
            return false;
        }
        at = i;
        found_.atLineStart = atLineStart;
        return true;
    };
    // The line starts where a game begins or a '%' line is skipped.
    const std::uint64_t lineStartSpecial = lineStart & (rare.bracket | rare.percent);
    for (std::size_t i = from; i < n;) {
        const std::uint64_t fromHere = ~std::uint64_t{0} << i;
        std::uint64_t hits = 0;
        switch (state_) {
            case State::HeaderLineStart: {
                const unsigned char c = block[i];
                if (c == '\n') {
                    ++i;
                } else if (c == '[' || c == '%' || c == ';') {
                    capturing_ = c == '[' && game_ == gameNumber_;
                    state_ = State::TagLine;
                } else if (isBlank(c)) {
                    state_ = State::BlankLine;
                    ++i;
                } else if (movetextBegins(i, true)) {
                    return true;
                }
                continue;
            }
            case State::TagLine: {
                hits = m.newline & fromHere;
                const std::size_t lineEnd = hits ? static_cast<std::size_t>(__builtin_ctzll(hits)) : n;
                if (capturing_)
                    tag_.append(reinterpret_cast<const char*>(block + i),
                                std::min(lineEnd - i, kMaxTagLine - std::min(kMaxTagLine, tag_.size())));
                if (!hits) return false;
                if (capturing_) {
                    for (Tag& t : parseTagLine(tag_))
                        if (found_.tags.size() < kMaxTags) found_.tags.push_back(std::move(t));
                }
                tag_.clear();
                capturing_ = false;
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
                } else if (movetextBegins(i, false)) {
                    return true;
                }
                continue;
            }
            case State::Movetext: hits = (m.open | rare.semi | lineStartSpecial) & fromHere; break;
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

using ChunkScanner = bool (*)(Locator&, const unsigned char*, std::size_t, std::size_t&);

#if KELVAST_X86
__attribute__((target("avx2,pclmul"))) bool scanAvx2(Locator& l, const unsigned char* d, std::size_t n,
                                                     std::size_t& s) {
    return l.scanChunk<Avx2>(d, n, s);
}
bool scanSse2(Locator& l, const unsigned char* d, std::size_t n, std::size_t& s) { return l.scanChunk<Sse2>(d, n, s); }
ChunkScanner bestScanner() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul") ? scanAvx2 : scanSse2;
}
#else
bool scanBytes(Locator& l, const unsigned char* d, std::size_t n, std::size_t& s) {
    return l.scanChunk<PlainBytes>(d, n, s);
}
ChunkScanner bestScanner() { return scanBytes; }
#endif

}  // namespace

std::vector<Tag> parseTagLine(std::string_view line) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    const auto skipBlanks = [&] {
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    };
    std::vector<Tag> tags;
    for (;;) {
        skipBlanks();
        if (line.empty() || line.front() != '[') return tags;
        line.remove_prefix(1);
        skipBlanks();
        Tag tag;
        while (!line.empty() && !blank(line.front()) && line.front() != '"' && line.front() != ']') {
            tag.name += line.front();
            line.remove_prefix(1);
        }
        skipBlanks();
        if (tag.name.empty() || line.empty() || line.front() != '"') return tags;
        line.remove_prefix(1);
        bool closed = false;
        while (!line.empty()) {
            const char c = line.front();
            line.remove_prefix(1);
            if (c == '"') {
                closed = true;
                break;
            }
            if (c == '\\' && !line.empty() && (line.front() == '"' || line.front() == '\\')) {
                tag.value += line.front();
                line.remove_prefix(1);
            } else {
                tag.value += c;
            }
        }
        skipBlanks();
        if (!closed || line.empty() || line.front() != ']') return tags;
        line.remove_prefix(1);
        tags.push_back(std::move(tag));
    }
}

const std::string* findTag(const std::vector<Tag>& tags, std::string_view name) {
    const std::string* found = nullptr;
    for (const Tag& t : tags)
        if (t.name == name) found = &t.value;
    return found;
}

Rules rulesOf(std::string_view variant) {
    std::string folded;
    for (char c : variant)
        if (c != ' ' && c != '-') folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (std::string_view standard : {"", "standard", "normal", "fromposition"})
        if (folded == standard) return Rules::Standard;
    for (std::string_view chess960 : {"chess960", "960", "fischerandom", "fischerrandom", "frc", "freestyle"})
        if (folded == chess960) return Rules::Chess960;
    return Rules::Other;
}

GameStart gameStart(const std::vector<Tag>& tags) {
    GameStart start;
    if (const std::string* variant = findTag(tags, "Variant")) start.rules = rulesOf(*variant);
    if (const std::string* fen = findTag(tags, "FEN")) start.fen = *fen;
    return start;
}

GameLocation locateGame(InputBuffer& in, std::uint64_t gameNumber, ScanProgress progress, void* context) {
    static const ChunkScanner scanChunk = bestScanner();
    Locator locator(gameNumber);
    std::uint64_t nextReport = std::uint64_t{1} << 26;

    if (in.fill(3) && std::memcmp(in.data(), "\xEF\xBB\xBF", 3) == 0) in.consume(3);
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
