// The rows of the game list: the tags a row shows, a game as the list
// follows it, the text of its row (cleaned where a value needs it), the game
// numbers, and the output the rows are gathered into. Included by
// game_list.cpp alone.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "input/utf8_text.h"
#include "scan/game_locator.h"

namespace kelvast::list_rows {

// The tags a line of the list shows, in its order, and the two its Start
// column is made of.
constexpr std::string_view kListedTags[] = {"White", "Black", "Result", "Date", "Event", "Round", "FEN", "Variant"};
constexpr std::size_t kFen = 6;
constexpr std::size_t kVariant = 7;
constexpr std::size_t kNotListed = std::size(kListedTags);

// Which of kListedTags `name` is, or kNotListed.
inline std::size_t listedIndex(std::string_view name) {
    // Told apart by length and first letter before a comparison of a known
    // length, which compiles to a few loads.
    const auto is = [&]<std::size_t N>(const char(&listed)[N], std::size_t i) {
        return std::memcmp(name.data(), listed, N - 1) == 0 ? i : kNotListed;
    };
    switch (name.size()) {
        case 3: return is("FEN", kFen);
        case 4: return is("Date", 3);
        case 5:
            switch (name[0]) {
                case 'W': return is("White", 0);
                case 'B': return is("Black", 1);
                case 'E': return is("Event", 4);
                default: return is("Round", 5);
            }
        case 6: return is("Result", 2);
        case 7: return is("Variant", kVariant);
        default: return kNotListed;
    }
}

// The values of the listed tags of one game, the last of each name counting
// as for a conversion; the strings keep their memory from game to game.
struct ListedTags final : TagPairSink {
    std::string value;  // room for readTagPairs
    std::string values[std::size(kListedTags)];
    bool present[std::size(kListedTags)] = {};
    std::size_t pairs = 0;  // read so far: as in a conversion, those after the first kMaxTags do not count

    void clear() {
        std::fill(std::begin(present), std::end(present), false);
        pairs = 0;
    }

    void pair(std::string_view name, const std::string& text) override { add(name, text); }
    void add(std::string_view name, std::string_view text) {
        if (pairs++ >= kMaxTags) return;
        if (const std::size_t i = listedIndex(name); i != kNotListed) set(i, text);
    }
    // Out of line: most tags are not listed.
    [[gnu::noinline]] void set(std::size_t i, std::string_view text) {
        values[i].assign(text);
        present[i] = true;
    }
};

// A game as the list follows it. Its header lines are read as they end, but
// for the part of a game that a consumer beginning in the middle of the
// input finds first: the text of those lines is kept for the consumer
// before it, whose game it continues.
struct ListedGame {
    ListedTags tags;
    std::string line;        // the header line being read (up to kMaxTagLine bytes)
    std::string header;      // for the first part: the text of its header lines, each ended by '\n'
    bool keepsText = false;  // ... kept, not read
    bool tagText = false;    // tag text has come
    std::uint64_t plies = 0;
    std::uint64_t depth = 0;  // variations open
    std::uint64_t begin = 0;  // the input offset of its first '[' (0 for the first game)
    std::string events;       // while the depth it begins at is unknown: 'm', '(' and ')' as they came
    bool movetext = false;    // its movetext has begun

    // Starts the next game, keeping the strings' memory.
    void reset(std::uint64_t offset) {
        tags.clear();
        line.clear();
        header.clear();
        events.clear();
        keepsText = tagText = movetext = false;
        plies = depth = 0;
        begin = offset;
    }
    void lineEnds() {
        if (keepsText) {
            // No more than a chunk of the input.
            header.append(line);
            header += '\n';
        } else {
            readTagPairs(line, tags.value, tags);
        }
        line.clear();
    }
};

// Whether `text` holds control characters or bytes beyond ASCII, which the
// list shows cleaned; eight bytes at a time, as a value seldom holds one.
inline bool needsCleaning(std::string_view text) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHigh = 0x8080808080808080;
    // The high bit of each byte of v below n (at most 128): exact for bytes
    // below 0x80, and the bytes of 0x80 or above are caught by their high bit.
    const auto below = [](std::uint64_t v, unsigned char n) { return (v - kOnes * n) & ~v & kHigh; };
    const auto holds = [&](std::uint64_t word) {
        return ((word & kHigh) | below(word, 0x20) | below(word ^ (kOnes * 0x7f), 1)) != 0;
    };
    const auto word = [&](std::size_t at) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + at, 8);
        return w;
    };
    const auto halfWord = [&](std::size_t at) {
        std::uint32_t w;
        std::memcpy(&w, text.data() + at, 4);
        return std::uint64_t{w};
    };
    // Whole words, the last overlapping the one before it.
    const std::size_t n = text.size();
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (holds(word(i))) return true;
        return holds(word(n - 8));
    }
    if (n >= 4) return holds(halfWord(0) | halfWord(n - 4) << 32);
    for (std::size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) < 0x20 || static_cast<unsigned char>(text[i]) >= 0x7f) return true;
    return false;
}

// Appends `fields` as a line, with tabs between them.
inline void appendFields(std::string& rows, const std::string_view (&fields)[kFen + 2]) {
    // Sized once, then copied field by field with a tab after each but the last.
    std::size_t size = 0;
    for (const std::string_view field : fields) size += field.size() + 1;
    const std::size_t at = rows.size();
    rows.resize(at + size);
    char* to = rows.data() + at;
    for (const std::string_view field : fields) {
        to = std::copy(field.begin(), field.end(), to);
        *to++ = '\t';
    }
    to[-1] = '\n';
}

// The same with each field cleaned: out of line, as few rows need it.
[[gnu::noinline]] inline void appendCleanedRow(std::string& rows, const std::string_view (&fields)[kFen + 2]) {
    std::string cleaned[kFen + 2];
    std::string_view views[kFen + 2];
    for (std::size_t i = 0; i < kFen + 2; ++i) views[i] = cleaned[i] = cleanTagText(fields[i], Controls::AsSpaces);
    appendFields(rows, views);
}

// Appends a game's line, all but its number.
inline void appendRow(std::string& rows, const ListedGame& game) {
    const ListedTags& tags = game.tags;
    char plies[24];
    const char* pliesEnd = std::to_chars(plies, plies + sizeof plies, game.plies).ptr;
    const bool other = tags.present[kVariant] && rulesOf(tags.values[kVariant]) != Rules::Standard;
    std::string_view fields[kFen + 2];
    for (std::size_t i = 0; i < kFen; ++i) fields[i] = tags.present[i] ? tags.values[i] : std::string_view();
    fields[kFen] = std::string_view(plies, static_cast<std::size_t>(pliesEnd - plies));
    fields[kFen + 1] = tags.present[kFen] ? "FEN"
                       : other            ? std::string_view(tags.values[kVariant])
                                          : std::string_view();
    // Values as UTF-8 without controls, as -e writes them but with spaces for
    // the controls; the few rows that need it are cleaned apart.
    bool clean = true;
    for (const std::string_view field : fields) clean &= !needsCleaning(field);
    if (!clean) return appendCleanedRow(rows, fields);
    appendFields(rows, fields);
}

// The decimal digits of n.
inline unsigned digitsOf(std::uint64_t n) {
    unsigned digits = 1;
    for (; n >= 10; n /= 10) ++digits;
    return digits;
}

// A number in decimal, counted up one at a time.
class DecimalCounter {
public:
    explicit DecimalCounter(std::uint64_t n) {
        char digits[20];
        const char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        const auto size = static_cast<std::size_t>(end - digits);
        begin_ = sizeof text_ - size;
        std::memcpy(text_ + begin_, digits, size);
    }
    const char* data() const { return text_ + begin_; }
    std::size_t size() const { return sizeof text_ - begin_; }
    void increment() {
        for (std::size_t i = sizeof text_; i-- > begin_;) {
            if (text_[i] != '9') {
                ++text_[i];
                return;
            }
            text_[i] = '0';
        }
        text_[--begin_] = '1';
    }

private:
    char text_[21];
    std::size_t begin_;
};

// Where the list goes: lines of up to a sixteenth of its buffer at a time
// are gathered there and written in few large writes, more written as they
// are, in one write.
class ListOutput {
public:
    explicit ListOutput(std::FILE* out, std::size_t buffer = 0)
        : out_(out), buffer_(buffer ? new char[buffer] : nullptr), size_(buffer) {}

    // False when a write failed (errno tells why).
    bool put(const char* text, std::size_t n) {
        if (n > size_ / 16) return flush() && std::fwrite(text, 1, n, out_) == n;
        if (used_ + n > size_ && !flush()) return false;
        std::memcpy(buffer_.get() + used_, text, n);
        used_ += n;
        return true;
    }
    bool flush() {
        const std::size_t n = used_;
        used_ = 0;
        return n == 0 || std::fwrite(buffer_.get(), 1, n, out_) == n;
    }

private:
    std::FILE* out_;
    std::unique_ptr<char[]> buffer_;
    std::size_t size_;
    std::size_t used_ = 0;
};

}  // namespace kelvast::list_rows
