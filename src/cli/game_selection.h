// What a run over many games takes from its command line: which games
// (--games=LIST), the names of their files (--output=PATTERN) and the prefix
// of the declared names (--prefix=P). Each is read from the raw text the
// command line stores; a refusal gives a status and the message to print.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvast {

// A range of game numbers, both ends included; `last` is kToTheEnd for an
// open range such as "300-".
struct GameRange {
    std::uint64_t first;
    std::uint64_t last;
    bool operator==(const GameRange&) const = default;
};
constexpr std::uint64_t kToTheEnd = UINT64_MAX;

// The games of LIST, numbered as -g numbers them.
class GameSelection {
public:
    // Reads "all", or numbers and ranges separated by commas ("1-100,205,300-").
    // Returns 0, kStatusInvalidFlag for text that is no list, or
    // kStatusInvalidGame for a game number below 1; `message` then says why.
    static int parse(std::string_view text, GameSelection& selection, std::string& message);

    bool contains(std::uint64_t game) const;
    // The highest game listed, kToTheEnd when a range is open.
    std::uint64_t last() const { return ranges_.empty() ? 0 : ranges_.back().last; }
    // The listed games above `count`, the games a file of `count` games holds.
    std::vector<GameRange> beyond(std::uint64_t count) const;
    // The ranges listed, in order, overlapping and touching ones joined.
    const std::vector<GameRange>& ranges() const { return ranges_; }

private:
    std::vector<GameRange> ranges_;
};

// The listed games past the end of a file of `count` games, as reported:
// "Games #10001-#10200 do not exist in this file; it holds 10 000". Empty
// when there are none.
std::string missingGamesMessage(const std::vector<GameRange>& missing, std::uint64_t count);

// `value` with its digits in groups of three separated by spaces ("10 000").
std::string groupedNumber(std::uint64_t value);

// The path of each game's file: a pattern in which "{n}" stands for the game
// number and "{n:5}" for it padded with zeros to five digits.
class OutputPattern {
public:
    // Reads PATTERN, which must hold "{n}" or "{n:W}" (W from 1 to 20) at
    // least once; any other '{' is refused. Returns 0 or kStatusInvalidFlag
    // with `message` saying why.
    static int parse(std::string_view text, OutputPattern& pattern, std::string& message);
    // The pattern of the default paths: the input path, a dot, the number and
    // ".inc" ("games.pgn.12.inc").
    static OutputPattern beside(const std::string& inputPath);

    std::string path(std::uint64_t game) const;
    // As it was given, for the banner.
    const std::string& text() const { return text_; }

private:
    // Literal text, then the number padded to `width` digits (0: as it is),
    // unless `number` is false (the text after the last number).
    struct Part {
        std::string literal;
        int width = 0;
        bool number = true;
    };
    std::vector<Part> parts_;
    std::string text_;
};

// The prefix that replaces "S_" in every declared name. It must begin with a
// letter, go on with letters, digits and '_', and hold an upper-case letter,
// so that no name made with it is a POV-Ray keyword (all lower case).
// Returns 0 or kStatusInvalidFlag with `message` saying why.
int checkPrefix(std::string_view prefix, std::string& message);

}  // namespace kelvast
