#include "pgn/game_locator.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvast {

namespace {

constexpr std::size_t kBlock = 64;

// Bit i of each mask is set when byte i of a 64-byte block is that character.
struct BlockMasks {
    std::uint64_t newline = 0;
    std::uint64_t open = 0;     // '{'
    std::uint64_t close = 0;    // '}'
    std::uint64_t semi = 0;     // ';'
    std::uint64_t bracket = 0;  // '['
    std::uint64_t percent = 0;  // '%'
};

#if defined(__SSE2__)
std::uint64_t maskOf(const __m128i (&v)[4], char c) {
    const __m128i needle = _mm_set1_epi8(c);
    std::uint64_t m = 0;
    for (int k = 0; k < 4; ++k)
        m |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[k], needle))))
             << (16 * k);
    return m;
}

BlockMasks classify(const unsigned char* p) {
    const __m128i v[4] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48))};
    return {maskOf(v, '\n'), maskOf(v, '{'), maskOf(v, '}'), maskOf(v, ';'), maskOf(v, '['), maskOf(v, '%')};
}
#else
BlockMasks classify(const unsigned char* p) {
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

}  // namespace

GameLocation locateGame(InputBuffer& in, std::uint64_t gameNumber, ScanProgress progress, void* context) {
    GameLocation found;
    std::uint64_t game = 1;
    State state = State::HeaderLineStart;
    bool capturing = false;         // copying a tag line of game g
    bool boundaryPending = false;   // the first line of the current game has no line feed yet
    std::uint64_t previousNewline = 1;  // the byte before the block was a line feed (or there is none)
    std::uint64_t nextReport = std::uint64_t{1} << 26;

    if (in.refill() && in.available() >= 3 && std::memcmp(in.data(), "\xEF\xBB\xBF", 3) == 0) in.consume(3);

    const auto stop = [&](std::size_t at, bool atLineStart) {
        in.consume(at);
        found.status = GameLocation::Status::Found;
        found.atLineStart = atLineStart;
        found.gamesPassed = game - 1;
        return found;
    };

    while (in.refill()) {
        const unsigned char* block = in.data();
        const std::size_t n = std::min(kBlock, in.available());
        const std::uint64_t valid = n == kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
        BlockMasks m = classify(block);
        m.newline &= valid;
        const std::uint64_t lineStart = ((m.newline << 1) | previousNewline) & valid;
        std::size_t i = 0;
        while (i < n) {
            const std::uint64_t fromHere = ~std::uint64_t{0} << i;
            std::uint64_t hits = 0;
            switch (state) {
                case State::HeaderLineStart: {
                    const unsigned char c = block[i];
                    if (c == '\n') {
                        ++i;
                    } else if (c == '[' || c == '%' || c == ';') {
                        capturing = c == '[' && game == gameNumber;
                        if (capturing) found.tags.emplace_back();
                        state = State::TagLine;
                    } else if (isBlank(c)) {
                        state = State::BlankLine;
                        ++i;
                    } else if (game == gameNumber) {
                        return stop(i, true);
                    } else {
                        state = State::Movetext;
                    }
                    continue;
                }
                case State::TagLine: {
                    hits = m.newline & fromHere;
                    const std::size_t lineEnd = hits ? static_cast<std::size_t>(__builtin_ctzll(hits)) : n;
                    if (capturing) {
                        std::string& tag = found.tags.back();
                        tag.append(reinterpret_cast<const char*>(block + i),
                                   std::min(lineEnd - i, kMaxTagLine - std::min(kMaxTagLine, tag.size())));
                    }
                    if (!hits) {
                        i = n;
                        continue;
                    }
                    boundaryPending = false;
                    state = State::HeaderLineStart;
                    i = lineEnd + 1;
                    continue;
                }
                case State::BlankLine: {
                    while (i < n && isBlank(block[i])) ++i;
                    if (i == n) continue;
                    if (block[i] == '\n') {
                        state = State::HeaderLineStart;
                        ++i;
                    } else if (game == gameNumber) {
                        return stop(i, false);
                    } else {
                        state = State::Movetext;
                    }
                    continue;
                }
                case State::Movetext:
                    hits = (m.open | m.semi | (lineStart & (m.bracket | m.percent))) & fromHere & valid;
                    break;
                case State::Comment:
                    hits = m.close & fromHere & valid;
                    break;
                case State::RestOfLine:
                    hits = m.newline & fromHere;
                    break;
            }
            if (!hits) {
                i = n;
                continue;
            }
            const auto at = static_cast<std::size_t>(__builtin_ctzll(hits));
            i = at + 1;
            if (state != State::Movetext) {
                state = State::Movetext;  // the comment or the line has ended
            } else if (block[at] == '{') {
                state = State::Comment;
            } else if (block[at] == '[') {
                // The next game begins; its first line is read as a header line.
                ++game;
                boundaryPending = true;
                state = State::HeaderLineStart;
                i = at;
            } else {
                state = State::RestOfLine;
            }
        }
        previousNewline = (m.newline >> (n - 1)) & 1;
        in.consume(n);
        if (progress && in.offset() >= nextReport) {
            progress(in.offset(), game - 1, context);
            nextReport = in.offset() + (std::uint64_t{1} << 26);
        }
    }

    found.gamesPassed = game - 1;
    const bool inHeader =
        state == State::HeaderLineStart || state == State::TagLine || state == State::BlankLine;
    if (in.failed())
        found.status = GameLocation::Status::ReadError;
    else if (game == gameNumber && inHeader && !boundaryPending)
        found.status = GameLocation::Status::Found;  // the input ends in game g's header
    else
        found.status = GameLocation::Status::Missing;
    return found;
}

}  // namespace kelvast
