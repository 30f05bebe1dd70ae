// The scan that finds where games begin in PGN text, shared by locating one
// game and listing them all. A byte-wise state machine (a table of 256
// transitions per state) defines it; a consumer receives its events: a game
// begins, a tag line's text, a game's movetext begins, and, when it asks for
// them, the main-line half-moves and parentheses of the movetext. While the
// consumer wants neither tag text nor half-moves, long stretches are passed
// by bit masks over 64 bytes at a time; a header line of one plain tag pair
// goes to a consumer that wants tags whole. The result is the same as that of
// the byte-wise walk.
//
// A game begins at a line whose first character other than white space is
// '[', outside a brace comment, after the movetext of the game before it (the
// first game also without tags); a byte-order mark before it, as in files
// joined together, is passed over. Its header is its tag lines and any lines
// between them that are empty, hold only white space, or begin with '%' or
// ';'. A tag line holds tag pairs, [Name "value"]; after a pair's ']', a further
// '[' opens another pair, a ';' a comment to the end of the line, and any other
// text is the start of the movetext. A tag line that does not keep to that
// form is read to its end as a header line. In the movetext, '{' opens a
// comment to the next '}', ';' a comment to the end of the line, and so does
// a '%' that begins a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kelvast {

// Where a scan stands, by what the next byte means.
enum class ScanState : std::uint8_t {
    HeaderLineStart,  // at the start of a line in a game's header
    HeaderBlanks,     // in a header line that so far holds only white space
    TagOpen,          // in a tag pair, before the value's opening quote
    TagValue,         // inside a tag value
    TagEscape,        // after a backslash inside a tag value
    TagClose,         // after a tag value, before the pair's ']'
    AfterPair,        // after a tag pair's ']'
    HeaderRest,       // in the rest of a header line that holds no more tag pairs
    LineStart,        // at the start of a movetext line
    LineBlanks,       // in a movetext line that so far holds only white space
    LineMark,         // after the first byte of a byte-order mark that begins a movetext line
    LineMarkTwo,      // after its second byte
    Movetext,         // in a movetext line, between tokens
    Comment,          // inside a brace comment
    RestOfLine,       // after a ';', or in a movetext line beginning with '%'
    // Only when half-moves are counted:
    Token,          // inside a token
    ZeroToken,      // after a token's leading '0' (0-0 is castling, 0-1 a result)
    ZeroDashToken,  // after a token's leading "0-"
    DashToken,      // after a token's leading '-' (-- is a null move)
    Nag,            // in a numeric annotation glyph, '$' and digits
};
constexpr std::size_t kScanStates = 20;
constexpr std::size_t kPlainScanStates = 15;  // the states before Token

constexpr bool isTagText(ScanState s) { return s >= ScanState::TagOpen && s <= ScanState::HeaderRest; }
constexpr bool isHeader(ScanState s) { return s <= ScanState::HeaderRest; }

// A transition: the next state in the low five bits, the events of the byte above.
using Transition = std::uint16_t;
enum ScanEvent : Transition {
    kTagStarts = 1 << 5,        // the byte begins the text of a header line
    kTagEnds = 1 << 6,          // the header line's text ended before the byte
    kGameBegins = 1 << 7,       // the byte, a '[', begins the next game
    kMovetextBegins = 1 << 8,   // the game's movetext begins at the byte
    kAtLineStart = 1 << 9,      // ... at the start of a line
    kHalfMove = 1 << 10,        // a token that is a half-move begins (or is recognised) here
    kOpenVariation = 1 << 11,   // '('
    kCloseVariation = 1 << 12,  // ')'
};
constexpr Transition kStateBits = 31;

// The transition tables; with `tokens` the token states are used and half-moves
// and parentheses reported.
const Transition* scanTable(bool tokens);

// Bytes a scan may read past the end of the bytes it is given; they must be
// readable (zero past the end of the input).
constexpr std::size_t kScanLookahead = 64;

// A header line that holds one tag pair of the common form, [Name "value"]
// with a space between name and value, no backslash or line feed in the
// value, and nothing after the ']' but a carriage return: where its parts
// lie, as offsets from its '['.
struct PlainPair {
    std::size_t length;  // of the line, without its line feed
    std::size_t nameEnd;
    std::size_t valueBegin;
    std::size_t valueEnd;
};

// The consumer's interface, as the scan calls it:
//   static constexpr bool kTokens;                // wants half-moves and parentheses
//   bool wantsTags() const;                       // wants the text of the current game's header lines
//   void gameBegins(std::uint64_t offset);
//   void tagText(const unsigned char* p, std::size_t n);  // part of a header line
//   void tagLineEnds();
//   void tagPair(const unsigned char* line, const PlainPair& pair);  // a whole header line of one pair
//   bool movetextBegins(std::uint64_t offset, bool atLineStart);  // true stops the scan there
//   std::uint64_t gamesToPass() const;           // games that may begin unseen while it wants no tags
//   void gamesPassed(std::uint64_t count, std::uint64_t lastOffset);  // they began, the last at lastOffset
//   void halfMove(); void halfMoves(std::uint64_t count); void openVariation(); void closeVariation();
namespace scan_detail {

// The bytes that the state machine and the masks take for white space within a
// line, and for letters.
constexpr bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
constexpr bool letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the header line at `pos` (data[pos] is '[') holds one pair of that
// form and ends before n; `pair` then tells where its parts lie.
bool plainPair(const unsigned char* data, std::size_t pos, std::size_t n, PlainPair& pair);

// Games passed by passGames: at most `allowed` begin; `count` did, the last
// at position `lastBegin`.
struct GamesPassed {
    std::uint64_t allowed;
    std::uint64_t count = 0;
    std::size_t lastBegin = 0;
};

// Passes games (from state HeaderLineStart, LineStart, Movetext or Comment)
// by bit masks from `pos`: header lines that are empty or tag lines whose
// every ']' ends the line, and movetext whose braces pair up. Stops at the
// first byte that needs the walk, or at a game's '[' (state LineStart) once
// `games.allowed` have begun; returns its position and sets `state` to the
// state before it.
std::size_t passGames(const unsigned char* data, std::size_t pos, std::size_t n, ScanState& state, GamesPassed& games);

// The same, counting the half-moves passed (no parenthesis is passed), and
// ending between tokens.
std::size_t countMovetext(const unsigned char* data, std::size_t pos, std::size_t n, ScanState& state,
                          std::uint64_t& halfMoves);

// The three above as processors without AVX2 run them, for tests to compare
// with the ones this processor runs.
std::size_t passGamesPortable(const unsigned char* data, std::size_t pos, std::size_t n, ScanState& state,
                              GamesPassed& games);
std::size_t countMovetextPortable(const unsigned char* data, std::size_t pos, std::size_t n, ScanState& state,
                                  std::uint64_t& halfMoves);
bool plainPairPortable(const unsigned char* data, std::size_t pos, std::size_t n, PlainPair& pair);

}  // namespace scan_detail

// Scans bytes [pos, n) of `data` (at input offset `base`) from `state`.
// Returns the position where the consumer stopped the scan (a movetext
// begins there), or n.
template <class Consumer>
std::size_t scanBytes(const unsigned char* data, std::size_t pos, std::size_t n, std::uint64_t base, ScanState& state,
                      Consumer& consumer, bool& stopped) {
    using namespace scan_detail;
    using S = ScanState;
    const Transition* table = scanTable(Consumer::kTokens);
    constexpr auto bit = [](ScanState s) { return 1u << static_cast<unsigned>(s); };
    // The states where the walk hands over to a search for the end of a comment
    // or line, and, while the consumer wants neither tags nor half-moves, to the
    // passes by masks.
    constexpr std::uint32_t searched = bit(S::Comment) | bit(S::RestOfLine) | bit(S::HeaderRest);
    constexpr std::uint32_t lines = bit(S::HeaderLineStart) | bit(S::LineStart);
    constexpr std::uint32_t passed = lines | bit(S::Movetext) | bit(S::Comment);
    stopped = false;
    ScanState s = state;
    std::size_t tagFrom = isTagText(s) ? pos : n;
    while (pos < n) {
        const bool wantsTags = consumer.wantsTags();
        const bool fast = !Consumer::kTokens && !wantsTags;
        if (s == S::LineStart && data[pos] == '[') {
            // The next game begins with this tag line.
            consumer.gameBegins(base + pos);
            s = S::HeaderLineStart;
            continue;
        }
        if constexpr (!Consumer::kTokens) {
            if (fast && (passed & bit(s))) {
                GamesPassed games{consumer.gamesToPass()};
                pos = passGames(data, pos, n, s, games);
                if (games.count) consumer.gamesPassed(games.count, base + games.lastBegin);
                if (pos == n) break;
                if (s == S::LineStart && data[pos] == '[') continue;
            }
        }
        if (s == S::HeaderLineStart && wantsTags) {
            if (PlainPair pair; data[pos] == '[' && plainPair(data, pos, n, pair)) {
                consumer.tagPair(data + pos, pair);
                pos += pair.length + 1;
                continue;
            }
        } else if (Consumer::kTokens && (s == S::LineStart || s == S::Movetext || s == S::Comment)) {
            std::uint64_t halfMoves = 0;
            const std::size_t from = pos;
            pos = countMovetext(data, pos, n, s, halfMoves);
            if constexpr (Consumer::kTokens) consumer.halfMoves(halfMoves);
            if (pos == n) break;
            if (pos != from) continue;
        } else if (searched & bit(s)) {
            // Nothing but the end of the comment or of the line matters.
            const void* hit = std::memchr(data + pos, s == S::Comment ? '}' : '\n', n - pos);
            if (!hit) {
                pos = n;
                break;
            }
            pos = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - data);
        }
        // The walk, byte after byte, until a state where the above may take over.
        const std::uint32_t handOver = fast || Consumer::kTokens ? passed | searched : lines | searched;
        do {
            const Transition t = table[static_cast<std::size_t>(s) * 256 + data[pos]];
            if (t & ~kStateBits) {
                if (t & kTagEnds) {
                    if (consumer.wantsTags()) {
                        consumer.tagText(data + tagFrom, pos - tagFrom);
                        consumer.tagLineEnds();
                    }
                    tagFrom = n;
                }
                if (t & kGameBegins) consumer.gameBegins(base + pos);
                if (t & kTagStarts) tagFrom = pos;
                if ((t & kMovetextBegins) && consumer.movetextBegins(base + pos, t & kAtLineStart)) {
                    state = s;
                    stopped = true;
                    return pos;
                }
                if (t & kHalfMove) consumer.halfMove();
                if (t & kOpenVariation) consumer.openVariation();
                if (t & kCloseVariation) consumer.closeVariation();
            }
            s = static_cast<ScanState>(t & kStateBits);
            ++pos;
        } while (pos < n && !(handOver & bit(s)));
    }
    if (tagFrom < n && isTagText(s) && consumer.wantsTags()) consumer.tagText(data + tagFrom, n - tagFrom);
    state = s;
    return n;
}

// The states a scan can be in that begins somewhere unknown in the input, as
// bits (1 << state).
std::uint32_t allScanStates(bool tokens);

// Runs the scan from every state of `live` in step over bytes [0, n) of
// `data`, until the runs have come together, or only a run inside a comment
// and one other are left that do not meet soon after the next '}'; returns
// where that is, with the states there in `live`. When `live` holds every
// state, the runs begin after the first line feed, from the few states a scan
// can stand in there.
std::size_t convergeScan(const unsigned char* data, std::size_t n, bool tokens, std::uint32_t& live);

// The input offset after the last line feed of bytes [0, n) of `data`, or
// `before` when they hold none.
std::uint64_t newlineEndOf(const unsigned char* data, std::size_t n, std::uint64_t base, std::uint64_t before);

// A scan of a chunk from one of the states it may begin in.
template <class Consumer>
struct ScanRun {
    ScanState from;
    ScanState to;
    Consumer consumer;
};

// The most bytes of a chunk's head that its scan keeps for the join; a longer
// head (a line feed or the runs' meeting far into the chunk) is read again.
constexpr std::size_t kKeptHead = std::size_t{8} << 10;

// What the scan of a chunk that may begin in any state leaves for its join.
template <class Consumer>
struct ChunkScan {
    std::size_t converged = 0;            // where the runs from every state came together
    std::vector<unsigned char> head;      // the bytes before that, then kScanLookahead zero bytes; empty past kKeptHead
    std::uint64_t newlineEnd = 0;         // the input offset after the chunk's last line feed, or 0
    std::vector<ScanRun<Consumer>> runs;  // the first `runCount`; those after it keep their memory for later chunks
    std::size_t runCount = 0;
};

// Scans bytes [0, n) of `data` (at input offset `base`), which may begin in
// any state: the runs go in step until they come together (convergeScan), and
// from there each state left is scanned to the end with a consumer that
// `start` makes ready (start(consumer), on a consumer kept from an earlier
// chunk, whose memory it may keep, or a new one). The bytes before are kept,
// for the join to scan them from the state the chunk really begins in.
template <class Consumer, class Start>
void scanFromEveryState(const unsigned char* data, std::size_t n, std::uint64_t base, ChunkScan<Consumer>& scan,
                        Start start) {
    std::uint32_t live = allScanStates(Consumer::kTokens);
    scan.converged = convergeScan(data, n, Consumer::kTokens, live);
    if (scan.converged <= kKeptHead) {
        scan.head.assign(data, data + scan.converged);
        scan.head.resize(scan.converged + kScanLookahead);
    } else {
        scan.head = {};
    }
    scan.newlineEnd = newlineEndOf(data, n, base, 0);
    scan.runCount = 0;
    for (; live; live &= live - 1) {
        const auto from = static_cast<ScanState>(__builtin_ctz(live));
        if (scan.runCount == scan.runs.size()) scan.runs.emplace_back();
        ScanRun<Consumer>& run = scan.runs[scan.runCount++];
        run.from = run.to = from;
        start(run.consumer);
        bool stopped = false;
        scanBytes(data, scan.converged, n, base, run.to, run.consumer, stopped);
    }
}

// Scans a chunk's head, `head` (the first scan.converged bytes, then
// kScanLookahead zero bytes), from `state` with `consumer`, and returns the
// run that goes on from the state it ends in (null only when the head's scan
// stopped).
template <class Joiner, class Consumer>
ScanRun<Consumer>* joinHead(ChunkScan<Consumer>& scan, const unsigned char* head, std::uint64_t base, ScanState& state,
                            Joiner& consumer) {
    bool stopped = false;
    scanBytes(head, 0, scan.converged, base, state, consumer, stopped);
    if (stopped) return nullptr;
    for (std::size_t r = 0; r < scan.runCount; ++r)
        if (scan.runs[r].from == state) return &scan.runs[r];
    return nullptr;
}

bool startsWithByteOrderMark(const unsigned char* p, std::size_t n);

}  // namespace kelvast
