#include "scan/game_locator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "scan/game_scan.h"

namespace kelvast {

namespace {

// Follows the scan for one game: counts the games begun, keeps the tag pairs
// of game g and stops the scan where its movetext begins. With game number 0
// it only counts.
class LocateConsumer {
public:
    static constexpr bool kTokens = false;

    // `game` is the game being read, begun at `lastBegin`.
    explicit LocateConsumer(std::uint64_t gameNumber = 0, std::uint64_t game = 1, std::uint64_t lastBegin = 0)
        : gameNumber_(gameNumber), game_(game), lastBegin_(lastBegin) {}

    bool wantsTags() const { return game_ == gameNumber_; }
    void gameBegins(std::uint64_t offset) {
        ++game_;
        lastBegin_ = offset;
    }
    // The games that may begin before game g, whose tags are wanted.
    std::uint64_t gamesToPass() const { return gameNumber_ > game_ ? gameNumber_ - game_ - 1 : UINT64_MAX; }
    void gamesPassed(std::uint64_t count, std::uint64_t lastOffset) {
        game_ += count;
        lastBegin_ = lastOffset;
    }
    void tagText(const unsigned char* p, std::size_t n) { appendToTagLine(line_, reinterpret_cast<const char*>(p), n); }
    void tagPair(const unsigned char* line, const PlainPair& pair) {
        tagText(line, pair.length);
        tagLineEnds();
    }
    void tagLineEnds() {
        // Read into memory kept from line to line: past kMaxTags pairs a line costs none.
        struct Keep final : TagPairSink {
            GameLocation& found;
            explicit Keep(GameLocation& location) : found(location) {}
            void pair(std::string_view name, const std::string& value) override {
                if (found.tags.size() < kMaxTags)
                    found.tags.push_back({std::string(name), value});
                else
                    found.tagsDropped = true;
            }
        } keep(found_);
        readTagPairs(line_, value_, keep);
        line_.clear();
    }
    bool movetextBegins(std::uint64_t offset, bool atLineStart) {
        if (game_ != gameNumber_) return false;
        found_.movetextOffset = offset;
        found_.atLineStart = atLineStart;
        return true;
    }
    void halfMove() {}
    void openVariation() {}
    void closeVariation() {}

    std::uint64_t game() const { return game_; }
    std::uint64_t lastBegin() const { return lastBegin_; }

    // Game g's movetext begins where the scan stopped.
    GameLocation found() {
        found_.status = GameLocation::Status::Found;
        found_.gamesPassed = game_ - 1;
        return std::move(found_);
    }
    // The scan ended in `state` at offset `end`; `newlineEnd` is the offset
    // after the input's last line feed.
    GameLocation finish(ScanState state, bool readError, std::uint64_t end, std::uint64_t newlineEnd) {
        // A game begun on the last line, which has no line feed, does not count.
        const bool pending = game_ > 1 && newlineEnd <= lastBegin_;
        if (readError)
            found_.status = GameLocation::Status::ReadError;
        else if (game_ == gameNumber_ && isHeader(state) && !pending) {
            found_.status = GameLocation::Status::Found;  // the input ends in game g's header
            found_.movetextOffset = end;
        } else
            found_.status = GameLocation::Status::Missing;
        found_.gamesPassed = game_ - 1;
        // The game being read counts, unless it is pending or the input empty.
        found_.gamesHeld = end == 0 ? 0 : game_ - pending;
        return std::move(found_);
    }

private:
    std::uint64_t gameNumber_;
    std::uint64_t game_;
    std::uint64_t lastBegin_ = 0;
    std::string line_;   // the current tag line of game g
    std::string value_;  // room for readTagPairs
    GameLocation found_;
};

constexpr std::uint64_t kReportEvery = std::uint64_t{1} << 26;

// Counts the games of each chunk on the workers from every state the chunk
// may begin in, and joins the counts until the chunk where game g begins,
// which is scanned from its known state like the rest of the input.
class ParallelLocate final : public ChunkJob {
public:
    // A slot holds little: the counts of a chunk's runs and its first bytes.
    static constexpr std::size_t kSlotsPerThread = 16;

    ParallelLocate(int fd, std::size_t chunkSize, std::uint64_t gameNumber, std::size_t slots, ScanProgress progress,
                   void* context)
        : fd_(fd),
          buffer_(chunkSize + kScanLookahead),
          gameNumber_(gameNumber),
          exact_(gameNumber),
          results_(slots),
          progress_(progress),
          context_(context) {}

    void scan(std::size_t slot, const Chunk& chunk) override {
        scanFromEveryState(chunk.data, chunk.size, chunk.offset, results_[slot],
                           [](LocateConsumer& counter) { counter = LocateConsumer(0); });
    }
    std::size_t slots() const override { return results_.size(); }

    bool join(std::size_t slot, const Chunk& chunk) override {
        ChunkScan<LocateConsumer>& r = results_[slot];
        if (r.newlineEnd) newlineEnd_ = r.newlineEnd;
        if (progress_ && chunk.offset >= nextReport_) {
            progress_(chunk.offset, game_ - 1, context_);
            nextReport_ = chunk.offset + kReportEvery;
        }
        if (!locating_) {
            const unsigned char* head = keptOrReadAgain(fd_, r.head, r.converged, chunk.offset, buffer_.data());
            if (!head) {
                readFailed_ = true;
                return false;
            }
            LocateConsumer counter(0);
            if (const ScanRun<LocateConsumer>* run = joinHead(r, head, chunk.offset, state_, counter)) {
                const std::uint64_t games = counter.game() - 1 + run->consumer.game() - 1;
                if (game_ + games < gameNumber_) {
                    game_ += games;
                    // Where the game read at the end began, for a game begun on the last line.
                    if (run->consumer.game() > 1)
                        lastBegin_ = run->consumer.lastBegin();
                    else if (counter.game() > 1)
                        lastBegin_ = counter.lastBegin();
                    state_ = chunkState_ = run->to;
                    return true;
                }
            }
            // Game g begins in this chunk: scan it again, keeping its tags.
            state_ = chunkState_;
            locating_ = true;
            exact_ = LocateConsumer(gameNumber_, game_, lastBegin_);
        }
        if (readChunkAt(fd_, buffer_.data(), chunk.size, chunk.offset) != static_cast<long long>(chunk.size)) {
            readFailed_ = true;
            return false;
        }
        bool stopped = false;
        scanBytes(buffer_.data(), 0, chunk.size, chunk.offset, state_, exact_, stopped);
        if (stopped) {
            location_ = exact_.found();
            found_ = true;
            return false;
        }
        chunkState_ = state_;
        game_ = exact_.game();
        return true;
    }

    // The chunk scanned from the state the join has reached, as the
    // sequential scan reads it.
    bool scanAndJoin(const Chunk& chunk) override {
        if (progress_ && chunk.offset >= nextReport_) {
            progress_(chunk.offset, game_ - 1, context_);
            nextReport_ = chunk.offset + kReportEvery;
        }
        newlineEnd_ = newlineEndOf(chunk.data, chunk.size, chunk.offset, newlineEnd_);
        if (!locating_) exact_ = LocateConsumer(gameNumber_, game_);
        bool stopped = false;
        scanBytes(chunk.data, 0, chunk.size, chunk.offset, state_, exact_, stopped);
        if (stopped) {
            location_ = exact_.found();
            found_ = true;
            return false;
        }
        // From the chunk where game g begins on, the join goes on with its tags.
        locating_ = exact_.game() >= gameNumber_;
        chunkState_ = state_;
        game_ = exact_.game();
        return true;
    }

    GameLocation finish(bool readOk, std::uint64_t end) {
        if (found_) return std::move(location_);
        if (!locating_) exact_ = LocateConsumer(gameNumber_, game_, lastBegin_);
        return exact_.finish(state_, !readOk || readFailed_, end, newlineEnd_);
    }

private:
    int fd_;
    std::vector<unsigned char> buffer_;  // a chunk read again to locate game g in it, or its head
    std::uint64_t gameNumber_;
    LocateConsumer exact_;
    std::vector<ChunkScan<LocateConsumer>> results_;  // the runs count the games begun
    ScanProgress progress_;
    void* context_;
    std::uint64_t nextReport_ = kReportEvery;
    std::uint64_t game_ = 1;       // the game being read at the start of the next chunk
    std::uint64_t lastBegin_ = 0;  // where it began
    ScanState state_ = ScanState::HeaderLineStart;
    ScanState chunkState_ = ScanState::HeaderLineStart;  // the state the current chunk begins in
    std::uint64_t newlineEnd_ = 0;
    bool locating_ = false;
    bool found_ = false;
    bool readFailed_ = false;
    GameLocation location_;
};

}  // namespace

void readTagPairs(std::string_view line, std::string& value, TagPairSink& sink) {
    const bool cut = line.size() > kMaxTagLine;
    line = line.substr(0, kMaxTagLine);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    const auto skipBlanks = [&] {
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    };
    for (;;) {
        skipBlanks();
        if (line.empty() || line.front() != '[') return;
        line.remove_prefix(1);
        skipBlanks();
        std::size_t length = 0;
        while (length < line.size() && !blank(line[length]) && line[length] != '"' && line[length] != ']') ++length;
        const std::string_view name = line.substr(0, length);
        line.remove_prefix(length);
        skipBlanks();
        if (name.empty() || line.empty() || line.front() != '"') return;
        line.remove_prefix(1);
        // The value runs to the next quote that no backslash escapes; \" and
        // \\ stand for a quote and a backslash, any other backslash for itself.
        value.clear();
        bool closed = false;
        // Most values hold no backslash: they run to the next quote.
        const std::size_t quote = line.find('"');
        if (quote != std::string_view::npos && line.substr(0, quote).find('\\') == std::string_view::npos) {
            value.assign(line.substr(0, quote));
            line.remove_prefix(quote + 1);
            closed = true;
        }
        while (!closed && !line.empty()) {
            std::size_t stop = 0;
            while (stop < line.size() && line[stop] != '"' && line[stop] != '\\') ++stop;
            value.append(line.substr(0, stop));
            if (stop == line.size()) {
                line = {};
                break;
            }
            const char c = line[stop];
            line.remove_prefix(stop + 1);
            if (c == '"') {
                closed = true;
                break;
            }
            if (!line.empty() && (line.front() == '"' || line.front() == '\\')) {
                value += line.front();
                line.remove_prefix(1);
            } else {
                value += c;
            }
        }
        if (!closed && cut) {
            // The line was cut inside this value: its start stands for it.
            std::size_t keep = std::min(value.size(), kMaxCutValue);
            if (keep < value.size())
                while (keep > 0 && (static_cast<unsigned char>(value[keep]) & 0xc0) == 0x80) --keep;
            value.resize(keep);
            sink.pair(name, value);
            return;
        }
        skipBlanks();
        if (!closed || line.empty() || line.front() != ']') return;
        line.remove_prefix(1);
        sink.pair(name, value);
    }
}

std::vector<Tag> parseTagLine(std::string_view line) {
    struct Collect final : TagPairSink {
        std::vector<Tag> tags;
        void pair(std::string_view name, const std::string& value) override {
            tags.push_back({std::string(name), value});
        }
    } collect;
    std::string value;
    readTagPairs(line, value, collect);
    return std::move(collect.tags);
}

const std::string* findTag(const std::vector<Tag>& tags, std::string_view name) {
    const std::string* found = nullptr;
    for (const Tag& t : tags)
        if (t.name == name) found = &t.value;
    return found;
}

Rules rulesOf(std::string_view variant) {
    std::string folded;
    for (char c : variant)
        if (c != ' ' && c != '-') folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (std::string_view standard : {"", "standard", "normal", "fromposition"})
        if (folded == standard) return Rules::Standard;
    for (std::string_view chess960 : {"chess960", "960", "fischerandom", "fischerrandom", "frc", "freestyle"})
        if (folded == chess960) return Rules::Chess960;
    return Rules::Other;
}

GameStart gameStart(const std::vector<Tag>& tags) {
    GameStart start;
    if (const std::string* variant = findTag(tags, "Variant")) start.rules = rulesOf(*variant);
    if (const std::string* fen = findTag(tags, "FEN")) start.fen = *fen;
    return start;
}

GameLocation locateGame(InputBuffer& in, std::uint64_t gameNumber, ScanProgress progress, void* context) {
    LocateConsumer locator(gameNumber);
    ScanState state = ScanState::HeaderLineStart;
    std::uint64_t newlineEnd = 0;
    std::uint64_t nextReport = kReportEvery;
    if (in.fill(3) && startsWithByteOrderMark(in.data(), 3)) in.consume(3);
    while (in.refill()) {
        const std::size_t size = in.available();
        bool stopped = false;
        const std::size_t at = scanBytes(in.data(), 0, size, in.offset(), state, locator, stopped);
        if (stopped) {
            in.consume(at);
            return locator.found();
        }
        newlineEnd = newlineEndOf(in.data(), size, in.offset(), newlineEnd);
        in.consume(size);
        if (progress && in.offset() >= nextReport) {
            progress(in.offset(), locator.game() - 1, context);
            nextReport = in.offset() + kReportEvery;
        }
    }
    return locator.finish(state, in.failed(), in.offset(), newlineEnd);
}

GameLocation locateGameInFile(int fd, std::uint64_t gameNumber, unsigned threads, ScanProgress progress, void* context,
                              std::size_t chunkSize) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        GameLocation failed;
        failed.status = GameLocation::Status::ReadError;
        return failed;
    }
    unsigned char mark[3] = {};
    const bool bom = ::pread(fd, mark, 3, 0) == 3 && startsWithByteOrderMark(mark, 3);
    ParallelLocate job(fd, chunkSize, gameNumber, chunkSlots(threads, ParallelLocate::kSlotsPerThread), progress,
                       context);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const bool ok = readChunks(fd, bom ? 3 : 0, size, threads, chunkSize, job);
    return job.finish(ok, size);
}

}  // namespace kelvast
