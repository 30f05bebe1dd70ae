// The byte-wise state machine of the scan: its transition tables, and the
// walks over them that need no masks (the runs of a chunk from every state).
#include <array>

#include "scan/game_scan.h"

namespace kelvast {

namespace {

using scan_detail::blank;
using scan_detail::letter;
using S = ScanState;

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

}  // namespace

const Transition* scanTable(bool tokens) { return tokens ? kTokenTable.data() : kPlainTable.data(); }

std::uint32_t allScanStates(bool tokens) {
    return static_cast<std::uint32_t>((std::uint64_t{1} << (tokens ? kScanStates : kPlainScanStates)) - 1);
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
