#include "scan/game_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
unsigned digitsOf(std::uint64_t n) {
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

// Follows the scan over every game: keeps each game's header text and counts
// its main-line half-moves. A consumer that begins in the middle of the input
// (`leading`) does not know how deep in variations its first game's part
// begins; it keeps that part's events for the consumer before it.
class ListConsumer {
public:
    static constexpr bool kTokens = true;

    // `digits`: for a leading consumer, the digits its rows' numbers are
    // guessed to have (any guess gives the same list).
    explicit ListConsumer(bool leading = false, unsigned digits = 0)
        : leading_(leading), guessedDigits_(leading ? std::max(digits, 1u) : 0) {
        current_.keepsText = leading;
    }

    // Starts afresh, as ListConsumer(leading, digits), keeping the memory it holds.
    void restart(bool leading, unsigned digits) {
        leading_ = leading;
        guessedDigits_ = leading ? std::max(digits, 1u) : 0;
        current_.reset(0);
        current_.keepsText = leading;
        lead_.reset(0);
        rows_.clear();
        marks_.clear();
        begun_ = 0;
        written_ = 0;
    }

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
    // those `followed` holds; false when that failed (errno tells why).
    bool write(ListOutput& out, ListConsumer* followed = nullptr) {
        return writeRows(out, *this) && (!followed || writeRows(out, *followed));
    }

    // The games numbered and written so far.
    std::uint64_t written() const { return written_; }

private:
    // A row in rows_: where the room for its number begins, and the digits it has room for.
    struct RowMark {
        std::size_t begin;
        unsigned digits;
    };

    // Writes the rows `rows` holds with the next numbers, and empties it. The
    // rows are numbered in the room they have, and written as they lie, in
    // one write; only where a guess of the digits was wrong are they copied.
    bool writeRows(ListOutput& out, ListConsumer& rows) {
        if (rows.marks_.empty()) return true;
        const std::uint64_t first = written_ + 1;
        const std::uint64_t last = written_ + rows.marks_.size();
        written_ = last;
        const char* text = rows.rows_.data();
        std::size_t size = rows.rows_.size();
        DecimalCounter number(first);
        if (!rows.guessedDigits_ || (digitsOf(first) == rows.guessedDigits_ && digitsOf(last) == rows.guessedDigits_)) {
            if (!numberAll(rows, number))
                for (const RowMark& mark : rows.marks_) {
                    std::memcpy(rows.rows_.data() + mark.begin, number.data(), mark.digits);
                    number.increment();
                }
        } else {
            // Room for each row with a number of up to 20 digits.
            const std::size_t room = size + rows.marks_.size() * 20;
            if (numberedSize_ < room) {
                numbered_.reset(new char[room]);
                numberedSize_ = room;
            }
            char* to = numbered_.get();
            for (std::size_t r = 0; r < rows.marks_.size(); ++r) {
                const std::size_t from = rows.marks_[r].begin + rows.marks_[r].digits;  // its tab
                const std::size_t end = r + 1 < rows.marks_.size() ? rows.marks_[r + 1].begin : size;
                to = std::copy_n(number.data(), number.size(), to);
                number.increment();
                to = std::copy(text + from, text + end, to);
            }
            text = numbered_.get();
            size = static_cast<std::size_t>(to - numbered_.get());
        }
        const bool ok = out.put(text, size);
        rows.rows_.clear();
        rows.marks_.clear();
        return ok;
    }

    // Numbers the rows of `rows`, whose room is of the guessed digits, with
    // copies of a known length; false when they are numbered as they come.
    static bool numberAll(ListConsumer& rows, DecimalCounter& number) {
        const auto all = [&]<std::size_t Digits>() {
            char* const text = rows.rows_.data();
            for (const RowMark& mark : rows.marks_) {
                std::memcpy(text + mark.begin, number.data(), Digits);
                number.increment();
            }
            return true;
        };
        switch (rows.guessedDigits_) {
            case 1: return all.template operator()<1>();
            case 2: return all.template operator()<2>();
            case 3: return all.template operator()<3>();
            case 4: return all.template operator()<4>();
            case 5: return all.template operator()<5>();
            case 6: return all.template operator()<6>();
            case 7: return all.template operator()<7>();
            case 8: return all.template operator()<8>();
            case 9: return all.template operator()<9>();
            case 10: return all.template operator()<10>();
            default: return false;
        }
    }

    // Adds the current game's row, after room for its number and a tab.
    void addRow() {
        const unsigned digits = guessedDigits_ ? guessedDigits_ : digitsOf(written_ + marks_.size() + 1);
        marks_.push_back({rows_.size(), digits});
        rows_.append(digits, '0');
        rows_ += '\t';
        appendRow(rows_, current_);
    }

    bool leading_;
    // The digits of the numbers of this consumer's rows, guessed before they
    // are known; 0 when they are (numbered as they come).
    unsigned guessedDigits_;
    ListedGame current_;
    ListedGame lead_;                   // of a leading consumer, the part of the game it began in
    std::string rows_;                  // the rows of the games ended, each with room for its number before it
    std::vector<RowMark> marks_;        // where each begins in rows_
    std::unique_ptr<char[]> numbered_;  // rows copied with numbers of other lengths than guessed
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
    // The lines of small chunks are gathered into writes of up to this much.
    static constexpr std::size_t kOutputBuffer = std::size_t{256} << 10;
    ParallelList(int fd, std::size_t chunkSize, std::FILE* out, std::size_t slots)
        : fd_(fd), buffer_(chunkSize + kScanLookahead), out_(out), results_(slots) {}

    void scan(std::size_t slot, const Chunk& chunk) override {
        // The digits of its games' numbers, as many games a byte as the join has seen so far.
        const auto bytes = static_cast<double>(joinedBytes_.load(std::memory_order_relaxed));
        const auto games = static_cast<double>(joinedGames_.load(std::memory_order_relaxed));
        const double before = bytes > 0 ? games / bytes * static_cast<double>(chunk.offset) : 0;
        const unsigned digits = digitsOf(static_cast<std::uint64_t>(before) + 1);
        scanFromEveryState(chunk.data, chunk.size, chunk.offset, results_[slot],
                           [digits](ListConsumer& list) { list.restart(true, digits); });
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
        return written(chunk, followed);
    }

    // The chunk scanned from the state the join has reached.
    bool scanAndJoin(const Chunk& chunk) override {
        newlineEnd_ = newlineEndOf(chunk.data, chunk.size, chunk.offset, newlineEnd_);
        bool stopped = false;
        scanBytes(chunk.data, 0, chunk.size, chunk.offset, state_, list_, stopped);
        return written(chunk);
    }

    ListStatus finish(bool readOk) {
        if (status_ == ListStatus::WriteError) return status_;
        // The lines of the games before a read error are written.
        if (status_ == ListStatus::ReadError || !readOk) return output_.flush() ? ListStatus::ReadError : writeFailed();
        list_.finish(newlineEnd_);
        return list_.write(output_) && output_.flush() ? ListStatus::Done : writeFailed();
    }

private:
    // Writes the rows of the games the chunk ended.
    bool written(const Chunk& chunk, ListConsumer* followed = nullptr) {
        if (!list_.write(output_, followed)) {
            status_ = writeFailed();
            return false;
        }
        joinedGames_.store(list_.written(), std::memory_order_relaxed);
        joinedBytes_.store(chunk.offset + chunk.size, std::memory_order_relaxed);
        return true;
    }

    int fd_;
    std::vector<unsigned char> buffer_;
    std::FILE* out_;
    ListOutput output_{out_, kOutputBuffer};
    std::vector<ChunkScan<ListConsumer>> results_;
    ListConsumer list_;
    ScanState state_ = ScanState::HeaderLineStart;
    std::uint64_t newlineEnd_ = 0;
    ListStatus status_ = ListStatus::Done;
    // How far the join has got, for the workers' guess of the numbers' digits.
    std::atomic<std::uint64_t> joinedGames_{0};
    std::atomic<std::uint64_t> joinedBytes_{0};
};

}  // namespace

ListStatus listGames(InputBuffer& in, std::FILE* out) {
    if (std::fputs(kHeaderLine, out) < 0) return writeFailed();
    ListOutput output(out);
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
        if (!list.write(output)) return writeFailed();
    }
    if (in.failed()) return ListStatus::ReadError;
    list.finish(newlineEnd);
    return list.write(output) ? ListStatus::Done : writeFailed();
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
