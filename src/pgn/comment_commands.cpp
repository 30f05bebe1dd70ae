#include "pgn/comment_commands.h"

#include <algorithm>
#include <charconv>

namespace kelvast {

namespace {

// How much of a malformed command a warning shows.
constexpr std::size_t kMaxShownCommand = 40;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Takes a run of digits, between `least` and `most` of them, from the front
// of `s`; nothing (and `s` as it was) when the run is shorter or longer.
std::optional<std::string_view> takeDigits(std::string_view& s, std::size_t least, std::size_t most) {
    std::size_t n = 0;
    while (n < s.size() && isDigit(s[n])) ++n;
    if (n < least || n > most) return std::nullopt;
    const std::string_view digits = s.substr(0, n);
    s.remove_prefix(n);
    return digits;
}

double valueOf(std::string_view digits) {
    double v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    return v;
}

bool take(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

// h:mm:ss or h:mm:ss.f, with any number of decimals.
std::optional<double> readClock(std::string_view s) {
    const auto hours = takeDigits(s, 1, 6);
    if (!hours || !take(s, ':')) return std::nullopt;
    const auto minutes = takeDigits(s, 1, 2);
    if (!minutes || !take(s, ':')) return std::nullopt;
    const auto seconds = takeDigits(s, 1, 2);
    if (!seconds || valueOf(*minutes) >= 60 || valueOf(*seconds) >= 60) return std::nullopt;
    double fraction = 0;
    if (take(s, '.')) {
        const auto decimals = takeDigits(s, 0, 9);
        if (!decimals) return std::nullopt;
        double scale = 1;
        for (char c : *decimals) fraction += (c - '0') * (scale /= 10);
    }
    if (!s.empty()) return std::nullopt;
    return valueOf(*hours) * 3600 + valueOf(*minutes) * 60 + valueOf(*seconds) + fraction;
}

// #n or #-n (moves to mate), or pawns as [+-]digits[.digits]; either with an
// optional ",depth".
std::optional<Evaluation> readEvaluation(std::string_view s) {
    const bool mate = take(s, '#');
    const bool negative = take(s, '-');
    if (!negative) take(s, '+');
    Evaluation e;
    if (mate) {
        const auto moves = takeDigits(s, 1, 5);
        if (!moves) return std::nullopt;
        e.mate = static_cast<int>(valueOf(*moves)) * (negative ? -1 : 1);
    } else {
        const auto whole = takeDigits(s, 0, 5);
        std::optional<std::string_view> decimals = std::string_view();
        if (take(s, '.')) decimals = takeDigits(s, 0, 9);
        if (!whole || !decimals || whole->size() + decimals->size() == 0) return std::nullopt;
        const std::string number = std::string(whole->empty() ? "0" : *whole) + "." + std::string(*decimals) + "0";
        std::from_chars(number.data(), number.data() + number.size(), e.pawns);
        if (negative) e.pawns = -e.pawns;
    }
    if (take(s, ',') && !takeDigits(s, 1, 5)) return std::nullopt;
    if (!s.empty()) return std::nullopt;
    return e;
}

std::optional<Square> readSquare(std::string_view s) {
    if (s.size() != 2 || s[0] < 'a' || s[0] > 'h' || s[1] < '1' || s[1] > '8') return std::nullopt;
    return Square{s[0] - 'a', s[1] - '1'};
}

// Ge4 (a circle) or Ge2e4 (an arrow), comma-separated; all or nothing.
bool readShapes(std::string_view s, std::vector<Shape>& shapes) {
    const std::size_t before = shapes.size();
    for (;;) {
        const std::size_t comma = s.find(',');
        const std::string_view item = s.substr(0, comma);
        const bool colour = !item.empty() && std::string_view("GRYB").find(item[0]) != std::string_view::npos;
        const auto from = item.size() >= 3 ? readSquare(item.substr(1, 2)) : std::nullopt;
        const auto to = item.size() == 5 ? readSquare(item.substr(3, 2)) : from;
        if (!colour || (item.size() != 3 && item.size() != 5) || !from || !to) {
            shapes.resize(before);
            return false;
        }
        shapes.push_back({item[0], *from, *to});
        if (comma == std::string_view::npos) return true;
        s.remove_prefix(comma + 1);
    }
}

// Reads the command `whole` ("[%clk 0:03:00]", or one that is not closed)
// into `reading`; false when it is one of the commands read here and its
// argument cannot be read.
bool readCommand(std::string_view whole, CommentReading& reading) {
    if (!whole.ends_with(']')) return false;
    std::string_view s = whole.substr(2, whole.size() - 3);
    std::size_t n = 0;
    while (n < s.size() && isNameChar(s[n])) ++n;
    const std::string_view name = s.substr(0, n);
    const bool known = name == "clk" || name == "eval" || name == "cal" || name == "csl";
    if (!known) return !name.empty();
    if (n == s.size() || !isSpace(s[n])) return false;
    s.remove_prefix(n);
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    if (name == "clk") {
        const auto clock = readClock(s);
        if (clock) reading.clock = clock;
        return clock.has_value();
    }
    if (name == "eval") {
        const auto evaluation = readEvaluation(s);
        if (evaluation) reading.evaluation = evaluation;
        return evaluation.has_value();
    }
    return readShapes(s, reading.shapes);
}

// Appends a word to the text, after a space when the text has some, and cuts
// the text between UTF-8 characters when it grows past its limit.
void appendWord(std::string& text, std::string_view word) {
    if (text.size() >= kMaxCommentText) return;
    if (!text.empty()) text += ' ';
    text.append(word.substr(0, kMaxCommentText + 1 - text.size()));
    if (text.size() <= kMaxCommentText) return;
    std::size_t cut = kMaxCommentText;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
    text.resize(cut);
}

}  // namespace

void readComment(std::string_view comment, CommentReading& reading) {
    std::size_t i = 0;
    while (i < comment.size()) {
        if (isSpace(comment[i])) {
            ++i;
        } else if (comment.substr(i, 2) == "[%") {
            const std::size_t close = comment.find(']', i);
            const std::size_t end = close == std::string_view::npos ? comment.size() : close + 1;
            const std::string_view command = comment.substr(i, end - i);
            if (!readCommand(command, reading) && reading.malformed.empty()) {
                std::size_t shown = std::min(command.size(), kMaxShownCommand);
                while (shown < command.size() && (static_cast<unsigned char>(command[shown]) & 0xc0) == 0x80) --shown;
                reading.malformed = std::string(command.substr(0, shown));
                if (shown < command.size()) reading.malformed += "...";
            }
            i = end;
        } else {
            // A word runs to white space or a command.
            std::size_t end = i + 1;
            while (end < comment.size() && !isSpace(comment[end]) && comment.substr(end, 2) != "[%") ++end;
            appendWord(reading.text, comment.substr(i, end - i));
            i = end;
        }
    }
}

}  // namespace kelvast
