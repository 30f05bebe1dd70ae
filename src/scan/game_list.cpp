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
#include "scan/list_rows.h"

namespace kelvast {

namespace {

using namespace list_rows;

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
