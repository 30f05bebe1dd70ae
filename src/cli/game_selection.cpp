/*
 * Turns option text into three things: the set of games to convert, the output path for each game,
 * and a verdict on a name prefix. The two parsers and the prefix check return 0 or a status from
 * command_line.h, and on failure put the reason in `message` and print nothing. A selection is
 * normalised once while parsing, so later lookups can search it by halves. A pattern is likewise
 * cut into parts once, and each path is then joined from them. Neither parse needs the number of
 * games; ranges past the end are found afterwards, once the count is known.
 */
#include "cli/game_selection.h"

#include <algorithm>
#include <charconv>

#include "cli/command_line.h"

namespace kelvast {

namespace {

// Plain ASCII comparisons, so the result depends neither on the locale nor on the sign of char.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The decimal number at the start of `text`, which it consumes; false when
// there is none or it does not fit.
bool takeNumber(std::string_view& text, std::uint64_t& value) {
    std::size_t digits = 0;
    while (digits < text.size() && isDigit(text[digits])) ++digits;
    if (digits == 0) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + digits, value);
    // kToTheEnd marks an open range, so a typed number equal to it is refused rather than read as
    // "to the end".
    if (error != std::errc() || value == kToTheEnd) return false;
    text.remove_prefix(digits);
    return true;
}

std::string rangeText(const GameRange& r) {
    const std::string first = "#" + std::to_string(r.first);
    if (r.last == kToTheEnd) return first + " and after";
    return r.first == r.last ? first : first + "-#" + std::to_string(r.last);
}

}  // namespace

int GameSelection::parse(std::string_view text, GameSelection& selection, std::string& message) {
    // The loop below eats `text` from the front, so the messages need this copy of the whole list.
    const std::string shown(text);
    selection.ranges_.clear();
    if (text == "all") {
        selection.ranges_.push_back({1, kToTheEnd});
        return 0;
    }
    if (text.empty()) {
        message = "Invalid game list: it is empty";
        return kStatusInvalidFlag;
    }
    std::vector<GameRange> ranges;
    for (;;) {
        // Without a comma the item runs to the end of the text. A trailing comma, as in "3,",
        // leaves an empty last item, which is refused.
        const std::size_t comma = std::min(text.find(','), text.size());
        std::string_view item = text.substr(0, comma);
        const std::string itemText(item);
        GameRange r{};
        bool ok = takeNumber(item, r.first);
        r.last = r.first;
        // "5" gives 5 to 5, "5-" gives 5 to kToTheEnd, and "5-8" gives 5 to 8. Anything left over,
        // as in "5-8x", fails the check below.
        if (ok && !item.empty() && item.front() == '-') {
            item.remove_prefix(1);
            r.last = kToTheEnd;
            if (!item.empty()) ok = takeNumber(item, r.last);
        }
        if (!ok || !item.empty()) {
            message = "Invalid game list " + shown + ": " + (itemText.empty() ? "an empty item" : itemText) +
                      " is not a game number or range";
            return kStatusInvalidFlag;
        }
        if (r.first == 0) {
            message = "Invalid game list " + shown + ": games are counted from 1";
            return kStatusInvalidGame;
        }
        if (r.last < r.first) {
            message = "Invalid game list " + shown + ": the range " + itemText + " runs backwards";
            return kStatusInvalidFlag;
        }
        ranges.push_back(r);
        if (comma == text.size()) break;
        text.remove_prefix(comma + 1);
    }
    // Sorted by first game, each range can only touch or overlap the last one kept, so one pass
    // merges them: "7-9,1-3,4" becomes 1-4 and 7-9. Comparing `r.first - 1` cannot wrap, as 0 was
    // refused above, whereas adding 1 to a `last` of kToTheEnd could.
    std::sort(ranges.begin(), ranges.end(), [](const GameRange& a, const GameRange& b) { return a.first < b.first; });
    for (const GameRange& r : ranges) {
        if (!selection.ranges_.empty() && r.first - 1 <= selection.ranges_.back().last)
            selection.ranges_.back().last = std::max(selection.ranges_.back().last, r.last);
        else
            selection.ranges_.push_back(r);
    }
    return 0;
}

bool GameSelection::contains(std::uint64_t game) const {
    // The first range that ends at or after the game.
    const auto r = std::lower_bound(ranges_.begin(), ranges_.end(), game,
                                    [](const GameRange& range, std::uint64_t g) { return range.last < g; });
    // The search relies on the merged ranges having rising ends. With 1-3 and 7-9, game 5 finds
    // 7-9, whose first is past it, so it is not selected.
    return r != ranges_.end() && r->first <= game;
}

// With 10 games, 8-12 yields 11-12, while "8-" yields nothing and "12-" is returned whole.
std::vector<GameRange> GameSelection::beyond(std::uint64_t count) const {
    std::vector<GameRange> missing;
    // An open range asks for the games there are from its first on.
    for (const GameRange& r : ranges_)
        if (r.last == kToTheEnd ? r.first > count : r.last > count)
            missing.push_back({std::max(r.first, count + 1), r.last});
    return missing;
}

std::string missingGamesMessage(const std::vector<GameRange>& missing, std::uint64_t count) {
    if (missing.empty()) return {};
    // An open range counts as plural, since its two ends differ.
    const bool one = missing.size() == 1 && missing[0].first == missing[0].last;
    std::string text = one ? "Game " : "Games ";
    for (std::size_t i = 0; i < missing.size(); ++i) text += (i ? ", " : "") + rangeText(missing[i]);
    return text + (one ? " does" : " do") + " not exist in this file; it holds " + groupedNumber(count);
}

std::string groupedNumber(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A space goes wherever a multiple of three digits remains: 1234567 becomes "1 234 567".
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ' ';
        grouped += digits[i];
    }
    return grouped;
}

// Each part is literal text followed by a number, except the last, which is the text after the
// final number and may be empty. "g{n:3}.inc" gives "g" with width 3, then ".inc". A lone "}" is
// ordinary text.
int OutputPattern::parse(std::string_view text, OutputPattern& pattern, std::string& message) {
    pattern = OutputPattern();
    pattern.text_ = text;
    const std::string shown = "Invalid output pattern " + std::string(text) + ": ";
    Part part;
    bool numbered = false;
    while (!text.empty()) {
        const std::size_t brace = std::min(text.find('{'), text.size());
        part.literal.append(text.substr(0, brace));
        text.remove_prefix(brace);
        if (text.empty()) break;
        const std::size_t close = text.find('}');
        // With no closing brace the field is the whole rest, which matches neither form and is
        // refused.
        const std::string_view field = close == std::string_view::npos ? text : text.substr(0, close + 1);
        if (field == "{n}") {
            part.width = 0;
        } else if (field.starts_with("{n:") && field.ends_with('}')) {
            std::string_view width = field.substr(3, field.size() - 4);
            std::uint64_t w = 0;
            if (!takeNumber(width, w) || !width.empty() || w < 1 || w > 20) {
                message = shown + "the width of {n:W} runs from 1 to 20";
                return kStatusInvalidFlag;
            }
            part.width = static_cast<int>(w);
        } else {
            message = shown + "a { begins neither {n} nor {n:W}";
            return kStatusInvalidFlag;
        }
        text.remove_prefix(field.size());
        pattern.parts_.push_back(std::move(part));
        part = Part();
        numbered = true;
    }
    if (!numbered) {
        message = shown + "it holds no {n} for the game number";
        return kStatusInvalidFlag;
    }
    part.number = false;
    pattern.parts_.push_back(std::move(part));
    return 0;
}

// Built without parsing, so that braces in the input path stay literal.
OutputPattern OutputPattern::beside(const std::string& inputPath) {
    OutputPattern pattern;
    pattern.text_ = inputPath + ".{n}.inc";
    pattern.parts_.push_back({inputPath + ".", 0, true});
    pattern.parts_.push_back({".inc", 0, false});
    return pattern;
}

// The width is a minimum: at width 3, game 7 gives "007" and game 1234 stays "1234".
std::string OutputPattern::path(std::uint64_t game) const {
    const std::string number = std::to_string(game);
    std::string path;
    for (const Part& part : parts_) {
        path += part.literal;
        if (!part.number) continue;
        if (number.size() < static_cast<std::size_t>(part.width))
            path.append(static_cast<std::size_t>(part.width) - number.size(), '0');
        path += number;
    }
    return path;
}

int checkPrefix(std::string_view prefix, std::string& message) {
    const std::string shown = "Invalid prefix " + std::string(prefix) + ": ";
    if (prefix.empty() || !isLetter(prefix.front())) {
        message = shown + "it must begin with a letter";
        return kStatusInvalidFlag;
    }
    if (!std::all_of(prefix.begin(), prefix.end(), [](char c) { return isLetter(c) || isDigit(c) || c == '_'; })) {
        message = shown + "only letters, digits and _ may follow its first letter";
        return kStatusInvalidFlag;
    }
    // POV-Ray's keywords are all lower case, so one capital anywhere is enough: "board" is
    // refused, "Board" passes.
    if (std::none_of(prefix.begin(), prefix.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        message = shown + "it must hold an upper-case letter, so that no name is a POV-Ray keyword";
        return kStatusInvalidFlag;
    }
    return 0;
}

}  // namespace kelvast
