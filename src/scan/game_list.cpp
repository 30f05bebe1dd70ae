#include "scan/game_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/utf8_text.h"
#include "scan/game_locator.h"
#include "scan/game_scan.h"

namespace kelvast {

namespace {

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
    const auto is = [&]<std::size_t N>(const char (&listed)[N], std::size_t i) {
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
bool needsCleaning(std::string_view text) {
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
void appendFields(std::string& rows, const std::string_view (&fields)[kFen + 2]) {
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
[[gnu::noinline]] void appendCleanedRow(std::string& rows, const std::string_view (&fields)[kFen + 2]) {
    std::string cleaned[kFen + 2];
    std::string_view views[kFen + 2];
    for (std::size_t i = 0; i < kFen + 2; ++i) views[i] = cleaned[i] = cleanTagText(fields[i], Controls::AsSpaces);
    appendFields(rows, views);
}

// Appends a game's line, all but its number.
void appendRow(std::string& rows, const ListedGame& game) {
    const ListedTags& tags = game.tags;
    char plies[24];
    const char* pliesEnd = std::to_chars(plies, plies + sizeof plies, game.plies).ptr;
    const bool other = tags.present[kVariant] && rulesOf(tags.values[kVariant]) != Rules::Standard;
    std::string_view fields[kFen + 2];
    for (std::size_t i = 0; i < kFen; ++i) fields[i] = tags.present[i] ? tags.values[i] : std::string_view();
    fields[kFen] = std::string_view(plies, static_cast<std::size_t>(pliesEnd - plies));
    fields[kFen + 1] = tags.present[kFen] ? "FEN" : other ? std::string_view(tags.values[kVariant]) : std::string_view();
    // Values as UTF-8 without controls, as -e writes them but with spaces for
    // the controls; the few rows that need it are cleaned apart.
    bool clean = true;
    for (const std::string_view field : fields) clean &= !needsCleaning(field);
    if (!clean) return appendCleanedRow(rows, fields);
    appendFields(rows, fields);
}

// Follows the scan over every game: keeps each game's header text and counts
// its main-line half-moves. A consumer that begins in the middle of the input
// (`leading`) does not know how deep in variations its first game's part
// begins; it keeps that part's events for the consumer before it.
class ListConsumer {
public:
    static constexpr bool kTokens = true;

    explicit ListConsumer(bool leading = false) : leading_(leading) { current_.keepsText = leading; }

    bool wantsTags() const { return true; }
    void gameBegins(std::uint64_t offset) {
        if (leading_) {
            std::swap(lead_, current_);
        } else {
            if (!current_.line.empty()) current_.lineEnds();  // the input ended inside it
            addRow();
        }
        leading_ = false;
        ++begun_;
        current_.reset(offset);
    }
    void tagText(const unsigned char* p, std::size_t n) {
        current_.tagText = true;
        appendToTagLine(current_.line, reinterpret_cast<const char*>(p), n);
    }
    void tagLineEnds() { current_.lineEnds(); }
    void tagPair(const unsigned char* line, const PlainPair& pair) {
        if (current_.keepsText || !current_.line.empty() || pair.length > kMaxTagLine) {
            tagText(line, pair.length);
            tagLineEnds();
            return;
        }
        current_.tagText = true;
        const auto text = [&](std::size_t from, std::size_t to) {
            return std::string_view(reinterpret_cast<const char*>(line) + from, to - from);
        };
        current_.tags.add(text(1, pair.nameEnd), text(pair.valueBegin, pair.valueEnd));
    }
    bool movetextBegins(std::uint64_t, bool) {
        current_.movetext = true;
        return false;
    }
    void halfMove() {
        if (leading_)
            current_.events += 'm';
        else if (current_.depth == 0)
            ++current_.plies;
    }
    void halfMoves(std::uint64_t count) {
        if (leading_)
            current_.events.append(count, 'm');
        else if (current_.depth == 0)
            current_.plies += count;
    }
    void openVariation() {
        if (leading_)
            current_.events += '(';
        else
            ++current_.depth;
    }
    void closeVariation() {
        if (leading_)
            current_.events += ')';
        else if (current_.depth > 0)
            --current_.depth;
    }

    // Takes over what `next` found in the input that follows this consumer's
    // part; the rows of the games it ended stay in `next`, for write to put
    // after this consumer's.
    void follow(ListConsumer& next) {
        const ListedGame& lead = next.begun_ ? next.lead_ : next.current_;
        // The lead's lines go on from the line this part ended in.
        current_.tagText |= lead.tagText;
        for (std::string_view text = lead.header; !text.empty();) {
            const std::size_t end = std::min(text.find('\n'), text.size());
            appendToTagLine(current_.line, text.data(), end);
            if (end == text.size()) break;
            current_.lineEnds();
            text.remove_prefix(end + 1);
        }
        appendToTagLine(current_.line, lead.line.data(), lead.line.size());
        current_.movetext |= lead.movetext;
        for (char e : lead.events) {
            if (e == 'm')
                halfMove();
            else if (e == '(')
                openVariation();
            else
                closeVariation();
        }
        if (!next.begun_) return;
        if (!current_.line.empty()) current_.lineEnds();
        addRow();
        begun_ += next.begun_;
        std::swap(current_, next.current_);
    }

    // The input has ended; `newlineEnd` is the offset after its last line feed.
    void finish(std::uint64_t newlineEnd) {
        // A game begun on the last line, which has no line feed, does not
        // count unless its moves begin there too (after its tag pairs), as
        // locating it finds them; an input of nothing but empty lines holds
        // no game.
        if (!current_.line.empty()) current_.lineEnds();
        if (begun_ == 0 ? current_.tagText || current_.movetext : newlineEnd > current_.begin || current_.movetext)
            addRow();
    }

    // Writes the lines of the games ended so far with their numbers, then
    // those `followed` holds, in one write; false when that failed (errno
    // tells why).
    bool write(std::FILE* out, ListConsumer* followed = nullptr) {
        // Room for each row with a number of up to 20 digits and a tab.
        std::size_t room = rows_.size() + rowEnds_.size() * 21;
        if (followed) room += followed->rows_.size() + followed->rowEnds_.size() * 21;
        if (room == 0) return true;
        if (numberedSize_ < room) {
            numbered_.reset(new char[room]);
            numberedSize_ = room;
        }
        char* to = number(numbered_.get(), *this);
        if (followed) to = number(to, *followed);
        const auto size = static_cast<std::size_t>(to - numbered_.get());
        return std::fwrite(numbered_.get(), 1, size, out) == size;
    }

private:
    bool leading_;
    ListedGame current_;
    ListedGame lead_;  // of a leading consumer, the part of the game it began in
    // Copies the rows of `rows` to `to` with their numbers, and empties it.
    char* number(char* to, ListConsumer& rows) {
        std::size_t from = 0;
        for (const std::size_t end : rows.rowEnds_) {
            to = std::to_chars(to, to + 20, ++written_).ptr;
            *to++ = '\t';
            std::memcpy(to, rows.rows_.data() + from, end - from);
            to += end - from;
            from = end;
        }
        rows.rows_.clear();
        rows.rowEnds_.clear();
        return to;
    }

    // Adds the current game's row.
    void addRow() {
        appendRow(rows_, current_);
        rowEnds_.push_back(rows_.size());
    }

    std::string rows_;                  // the rows of the games ended, without their numbers
    std::vector<std::size_t> rowEnds_;  // where each ends in rows_
    std::unique_ptr<char[]> numbered_;  // the rows with their numbers, as written
    std::size_t numberedSize_ = 0;
    std::uint64_t begun_ = 0;
    std::uint64_t written_ = 0;
};

constexpr const char* kHeaderLine = "Game\tWhite\tBlack\tResult\tDate\tEvent\tRound\tPlies\tStart\n";

// A failed write: a closed pipe ends the list quietly.
ListStatus writeFailed() { return errno == EPIPE ? ListStatus::Done : ListStatus::WriteError; }

// Lists each chunk on the workers from every state it may begin in, and joins
// the lists in order, picking the run that began in the state the chunk
// really begins in.
class ParallelList final : public ChunkJob {
public:
    // A slot holds the rows of a whole chunk: memory bounds how far the scans
    // may run ahead.
    static constexpr std::size_t kSlotsPerThread = 4;
    ParallelList(int fd, std::size_t chunkSize, std::FILE* out, std::size_t slots)
        : fd_(fd), buffer_(chunkSize + kScanLookahead), out_(out), results_(slots) {}

    void scan(std::size_t slot, const Chunk& chunk) override {
        scanFromEveryState(chunk.data, chunk.size, chunk.offset, results_[slot], [] { return ListConsumer(true); });
    }
    std::size_t slots() const override { return results_.size(); }

    bool join(std::size_t slot, const Chunk& chunk) override {
        ChunkScan<ListConsumer>& r = results_[slot];
        if (r.newlineEnd) newlineEnd_ = r.newlineEnd;
        const unsigned char* head = keptOrReadAgain(fd_, r.head, r.converged, chunk.offset, buffer_.data());
        if (!head) {
            status_ = ListStatus::ReadError;
            return false;
        }
        ListConsumer* followed = nullptr;
        if (ScanRun<ListConsumer>* run = joinHead(r, head, chunk.offset, state_, list_)) {
            list_.follow(run->consumer);
            followed = &run->consumer;
            state_ = run->to;
        } else if (readChunkAt(fd_, buffer_.data(), chunk.size, chunk.offset) == static_cast<long long>(chunk.size)) {
            // Not expected (every state the head can end in has its run): read the rest again.
            bool stopped = false;
            scanBytes(buffer_.data(), r.converged, chunk.size, chunk.offset, state_, list_, stopped);
        } else {
            status_ = ListStatus::ReadError;
            return false;
        }
        if (list_.write(out_, followed)) return true;
        status_ = writeFailed();
        return false;
    }

    ListStatus finish(bool readOk) {
        if (status_ != ListStatus::Done) return status_;
        if (!readOk) return ListStatus::ReadError;
        list_.finish(newlineEnd_);
        return list_.write(out_) ? ListStatus::Done : writeFailed();
    }

private:
    int fd_;
    std::vector<unsigned char> buffer_;
    std::FILE* out_;
    std::vector<ChunkScan<ListConsumer>> results_;
    ListConsumer list_;
    ScanState state_ = ScanState::HeaderLineStart;
    std::uint64_t newlineEnd_ = 0;
    ListStatus status_ = ListStatus::Done;
};

}  // namespace

ListStatus listGames(InputBuffer& in, std::FILE* out) {
    if (std::fputs(kHeaderLine, out) < 0) return writeFailed();
    ListConsumer list;
    ScanState state = ScanState::HeaderLineStart;
    std::uint64_t newlineEnd = 0;
    if (in.fill(3) && startsWithByteOrderMark(in.data(), 3)) in.consume(3);
    while (in.refill()) {
        const std::size_t size = in.available();
        bool stopped = false;
        scanBytes(in.data(), 0, size, in.offset(), state, list, stopped);
        newlineEnd = newlineEndOf(in.data(), size, in.offset(), newlineEnd);
        in.consume(size);
        if (!list.write(out)) return writeFailed();
    }
    if (in.failed()) return ListStatus::ReadError;
    list.finish(newlineEnd);
    return list.write(out) ? ListStatus::Done : writeFailed();
}

ListStatus listGamesInFile(int fd, std::FILE* out, unsigned threads, std::size_t chunkSize) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return ListStatus::ReadError;
    if (std::fputs(kHeaderLine, out) < 0) return writeFailed();
    unsigned char mark[3] = {};
    const bool bom = ::pread(fd, mark, 3, 0) == 3 && startsWithByteOrderMark(mark, 3);
    ParallelList job(fd, chunkSize, out, chunkSlots(threads, ParallelList::kSlotsPerThread));
    const bool ok = readChunks(fd, bom ? 3 : 0, static_cast<std::uint64_t>(st.st_size), threads, chunkSize, job);
    return job.finish(ok);
}

}  // namespace kelvast
