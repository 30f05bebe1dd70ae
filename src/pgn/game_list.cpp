#include "pgn/game_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pgn/game_locator.h"
#include "pgn/game_scan.h"

namespace kelvast {

namespace {

// A game's header text is kept up to this size.
constexpr std::size_t kMaxHeader = std::size_t{64} << 10;

struct ListedGame {
    std::string header;  // the text of its header lines, each ended by '\n'
    std::uint64_t plies = 0;
    std::uint64_t depth = 0;  // variations open
    std::uint64_t begin = 0;  // the input offset of its first '[' (0 for the first game)
    std::string events;       // while the depth it begins at is unknown: 'm', '(' and ')' as they came
    bool movetext = false;    // its movetext has begun
};

void appendCapped(std::string& to, const char* p, std::size_t n) {
    to.append(p, std::min(n, kMaxHeader - std::min(kMaxHeader, to.size())));
}

// Whether a header line may hold a tag that the list shows; a line of one tag
// pair is told by its name alone.
bool mayHoldListedTag(std::string_view line) {
    const std::size_t open = line.find('[');
    if (open == std::string_view::npos) return false;
    if (line.find('[', open + 1) != std::string_view::npos) return true;
    std::size_t from = open + 1;
    while (from < line.size() && (line[from] == ' ' || line[from] == '\t')) ++from;
    std::size_t end = from;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '"' && line[end] != ']') ++end;
    const std::string_view name = line.substr(from, end - from);
    for (std::string_view listed : {"White", "Black", "Result", "Date", "Event", "Round", "FEN", "Variant"})
        if (name == listed) return true;
    return false;
}

// Appends a game's line, all but its number.
void appendRow(std::string& rows, const ListedGame& game) {
    std::vector<Tag> tags;
    const std::string_view header = game.header;
    for (std::size_t from = 0; from < header.size();) {
        const std::size_t end = std::min(header.find('\n', from), header.size());
        const std::string_view line = header.substr(from, end - from);
        if (mayHoldListedTag(line))
            for (Tag& t : parseTagLine(line))
                if (tags.size() < kMaxTags) tags.push_back(std::move(t));
        from = end + 1;
    }
    const auto field = [&](std::string_view value, char after) {
        for (unsigned char c : value) rows += c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c);
        rows += after;
    };
    for (const char* name : {"White", "Black", "Result", "Date", "Event", "Round"}) {
        const std::string* value = findTag(tags, name);
        field(value ? *value : "", '\t');
    }
    field(std::to_string(game.plies), '\t');
    const std::string* variant = findTag(tags, "Variant");
    if (findTag(tags, "FEN"))
        field("FEN", '\n');
    else
        field(variant && rulesOf(*variant) != Rules::Standard ? *variant : "", '\n');
}

// Follows the scan over every game: keeps each game's header text and counts
// its main-line half-moves. A consumer that begins in the middle of the input
// (`leading`) does not know how deep in variations its first game's part
// begins; it keeps that part's events for the consumer before it.
class ListConsumer {
public:
    static constexpr bool kTokens = true;

    explicit ListConsumer(bool leading = false) : leading_(leading) {}

    bool wantsTags() const { return true; }
    void gameBegins(std::uint64_t offset) {
        if (leading_)
            lead_ = std::move(current_);
        else
            appendRow(rows_, current_);
        leading_ = false;
        ++begun_;
        current_ = ListedGame{};
        current_.begin = offset;
    }
    void tagText(const unsigned char* p, std::size_t n) {
        appendCapped(current_.header, reinterpret_cast<const char*>(p), n);
    }
    void tagLineEnds() { appendCapped(current_.header, "\n", 1); }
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

    // Takes over what `next` found in the input that follows this consumer's part.
    void follow(ListConsumer& next) {
        const ListedGame& lead = next.begun_ ? next.lead_ : next.current_;
        appendCapped(current_.header, lead.header.data(), lead.header.size());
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
        appendRow(rows_, current_);
        rows_ += next.rows_;
        begun_ += next.begun_;
        current_ = std::move(next.current_);
    }

    // The input has ended; `newlineEnd` is the offset after its last line feed.
    void finish(std::uint64_t newlineEnd) {
        // A game begun on the last line, which has no line feed, does not
        // count; an input of nothing but empty lines holds no game.
        if (begun_ == 0 ? !current_.header.empty() || current_.movetext : newlineEnd > current_.begin)
            appendRow(rows_, current_);
    }

    // Writes the lines of the games ended so far with their numbers; false
    // when that failed (errno tells why).
    bool write(std::FILE* out) {
        for (std::size_t from = 0; from < rows_.size();) {
            const std::size_t end = rows_.find('\n', from) + 1;
            char number[24];
            const int n = std::snprintf(number, sizeof number, "%llu\t", static_cast<unsigned long long>(++written_));
            if (std::fwrite(number, 1, static_cast<std::size_t>(n), out) != static_cast<std::size_t>(n) ||
                std::fwrite(rows_.data() + from, 1, end - from, out) != end - from)
                return false;
            from = end;
        }
        rows_.clear();
        return true;
    }

private:
    bool leading_;
    ListedGame current_;
    ListedGame lead_;  // of a leading consumer, the part of the game it began in
    std::string rows_;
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
    ParallelList(int fd, std::size_t chunkSize, std::FILE* out, std::size_t slots)
        : fd_(fd), buffer_(chunkSize + kScanLookahead), out_(out), results_(slots) {}

    void scan(std::size_t slot, const Chunk& chunk) override {
        scanFromEveryState(chunk.data, chunk.size, chunk.offset, results_[slot], [] { return ListConsumer(true); });
    }

    bool join(std::size_t slot, const Chunk& chunk) override {
        ChunkScan<ListConsumer>& r = results_[slot];
        if (r.newlineEnd) newlineEnd_ = r.newlineEnd;
        if (ScanRun<ListConsumer>* run = joinHead(r, chunk.offset, state_, list_)) {
            list_.follow(run->consumer);
            state_ = run->to;
        } else if (readChunkAt(fd_, buffer_.data(), chunk.size, chunk.offset) == static_cast<long long>(chunk.size)) {
            // Not expected (every state the head can end in has its run): read the rest again.
            bool stopped = false;
            scanBytes(buffer_.data(), r.converged, chunk.size, chunk.offset, state_, list_, stopped);
        } else {
            status_ = ListStatus::ReadError;
            return false;
        }
        if (list_.write(out_)) return true;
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
    ParallelList job(fd, chunkSize, out, chunkSlots(threads));
    const bool ok = readChunks(fd, bom ? 3 : 0, static_cast<std::uint64_t>(st.st_size), threads, chunkSize, job);
    return job.finish(ok);
}

}  // namespace kelvast
