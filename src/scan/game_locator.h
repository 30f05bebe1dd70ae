// Finding game g in a PGN file: a scan that counts games by their first tag
// line and stops where game g's movetext begins (see pgn/game_scan.h for what
// begins a game).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/input_buffer.h"
#include "scan/chunk_reader.h"

namespace kelvast {

// One tag pair, [Name "value"], with the value's escapes (\" and \\) undone.
struct Tag {
    std::string name;
    std::string value;
    bool operator==(const Tag&) const = default;
};

struct GameLocation {
    enum class Status { Found, Missing, ReadError };
    Status status = Status::Missing;
    // The tag pairs of game g in file order (at most kMaxTags; each tag line is
    // read up to kMaxTagLine bytes).
    std::vector<Tag> tags;
    bool tagsDropped = false;  // game g has more than kMaxTags tag pairs
    // Where game g's movetext begins in the input, and whether that is at the
    // start of a line (else after white space or tag pairs on its line).
    std::uint64_t movetextOffset = 0;
    bool atLineStart = true;
    // Games begun before game g (for progress and tests).
    std::uint64_t gamesPassed = 0;
    // When game g is missing: the games the input holds.
    std::uint64_t gamesHeld = 0;
};

constexpr std::size_t kMaxTagLine = 4096;
constexpr std::size_t kMaxTags = 256;
// The bytes of a tag value that a line cut at kMaxTagLine keeps: as many as
// a POV-Ray string holds.
constexpr std::size_t kMaxCutValue = 255;

// Appends to a tag line as far as kMaxTagLine bytes, and one more where the
// line goes on, which tells readTagPairs that it was cut.
inline void appendToTagLine(std::string& line, const char* p, std::size_t n) {
    line.append(p, std::min(n, kMaxTagLine + 1 - std::min(kMaxTagLine + 1, line.size())));
}

// The tag pairs of a tag line, in order: [Name "value"], possibly several on
// one line. Reading stops at the first text that is not a tag pair.
std::vector<Tag> parseTagLine(std::string_view line);

// Receives the tag pairs of a line as readTagPairs reads them.
class TagPairSink {
public:
    virtual void pair(std::string_view name, const std::string& value) = 0;

protected:
    ~TagPairSink() = default;
};

// A line longer than kMaxTagLine bytes is read as its first kMaxTagLine: a
// value that the cut leaves open is kept up to kMaxCutValue bytes, cut
// between UTF-8 characters.
// The same pairs as parseTagLine gives, handed to `sink` one by one; `value`
// is the caller's room for each value with its escapes undone, kept between
// calls so that a scan of many lines reuses its memory.
void readTagPairs(std::string_view line, std::string& value, TagPairSink& sink);

// The value of the tag called `name`, or null; of a repeated tag the last counts.
const std::string* findTag(const std::vector<Tag>& tags, std::string_view name);

// The rules a Variant tag's value names, compared without regard to case,
// spaces and hyphens: empty, "Standard", "normal" and "From Position" are
// standard chess; "Chess960", "960", "Fischerandom", "Fischer Random", "FRC"
// and "Freestyle" are Chess960; anything else is another variant.
enum class Rules { Standard, Chess960, Other };
Rules rulesOf(std::string_view variant);

// How a game's tags say it starts: the rules its Variant tag names (standard
// chess without one), and its FEN tag, with or without [SetUp "1"]; without a
// FEN tag the game starts from the standard initial position.
struct GameStart {
    Rules rules = Rules::Standard;
    std::optional<std::string> fen;
    bool operator==(const GameStart&) const = default;
};
GameStart gameStart(const std::vector<Tag>& tags);

// Called now and then during a long scan with the bytes consumed and the
// games passed.
using ScanProgress = void (*)(std::uint64_t bytes, std::uint64_t games, void* context);

// Reads `in` up to the start of game g's movetext, which is then the next
// byte of `in`. A game whose first line is the last line of the input and has
// no line feed does not count.
GameLocation locateGame(InputBuffer& in, std::uint64_t gameNumber, ScanProgress progress = nullptr,
                        void* context = nullptr);

// The same for the regular file `fd`, read with pread in chunks of `chunkSize`
// bytes on `threads` threads; the file offset is left alone.
GameLocation locateGameInFile(int fd, std::uint64_t gameNumber, unsigned threads, ScanProgress progress = nullptr,
                              void* context = nullptr, std::size_t chunkSize = kChunkSize);

}  // namespace kelvast
