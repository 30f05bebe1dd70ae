#include "scan/game_stream.h"

#include <vector>

#include "scan/game_scan.h"

namespace kelvast {

namespace {

// Follows the scan for the stream: where each game after the first begins,
// and what decides whether the last game counts. It wants the first game's
// tag text only, to tell a first game from an input of empty lines; for the
// rest the scan passes games by masks, stopping at each one's '['.
class StreamConsumer {
public:
    static constexpr bool kTokens = false;

    std::vector<std::uint64_t> begins;  // the games begun in the bytes scanned last

    bool wantsTags() const { return begun_ == 0 && !seen_; }
    void gameBegins(std::uint64_t offset) {
        begins.push_back(offset);
        lastBegin_ = offset;
        movetext_ = false;
        ++begun_;
    }
    std::uint64_t gamesToPass() const { return 0; }
    void gamesPassed(std::uint64_t, std::uint64_t) {}
    void tagText(const unsigned char*, std::size_t) { seen_ = true; }
    void tagLineEnds() {}
    void tagPair(const unsigned char*, const PlainPair&) { seen_ = true; }
    bool movetextBegins(std::uint64_t, bool) {
        movetext_ = seen_ = true;
        return false;
    }
    void halfMove() {}
    void openVariation() {}
    void closeVariation() {}

    // Whether the game being read when the input ended counts; `newlineEnd`
    // is the offset after the input's last line feed. As for -g and --list,
    // a game begun on the last line, which has no line feed, does not count
    // unless its movetext begins there, and an input of nothing but empty
    // lines holds no game.
    bool lastCounts(std::uint64_t newlineEnd) const {
        return begun_ == 0 ? seen_ : newlineEnd > lastBegin_ || movetext_;
    }

private:
    std::uint64_t begun_ = 0;
    std::uint64_t lastBegin_ = 0;
    bool movetext_ = false;
    bool seen_ = false;
};

}  // namespace

GameStreamEnd streamGames(InputBuffer& in, GameSink& sink, std::uint64_t last) {
    StreamConsumer scan;
    ScanState state = ScanState::HeaderLineStart;
    std::uint64_t newlineEnd = 0;
    std::uint64_t game = 1;
    bool wanted = sink.wants(game);
    // A byte-order mark at the start is passed over by the scan; it stays in
    // the first game's bytes, whose reader passes over it too.
    std::size_t skip = in.fill(3) && startsWithByteOrderMark(in.data(), 3) ? 3 : 0;
    while (in.refill()) {
        const unsigned char* data = in.data();
        const std::size_t size = in.available();
        const std::uint64_t base = in.offset();
        scan.begins.clear();
        bool stopped = false;
        scanBytes(data, skip, size, base, state, scan, stopped);
        skip = 0;
        std::size_t from = 0;
        for (const std::uint64_t begin : scan.begins) {
            const auto at = static_cast<std::size_t>(begin - base);
            if (wanted) {
                sink.bytes(data + from, at + 1 - from);  // with the next game's '['
                if (!sink.ends(game, true)) return {GameStreamEnd::Status::Stopped, game};
            }
            if (game == last) return {GameStreamEnd::Status::Stopped, game};
            wanted = sink.wants(++game);
            from = at;
        }
        if (wanted) sink.bytes(data + from, size - from);
        newlineEnd = newlineEndOf(data, size, base, newlineEnd);
        in.consume(size);
    }
    if (in.failed()) return {GameStreamEnd::Status::ReadError, game - 1};
    const bool counts = scan.lastCounts(newlineEnd);
    if (wanted && !sink.ends(game, counts)) return {GameStreamEnd::Status::Stopped, game - !counts};
    return {GameStreamEnd::Status::Done, counts ? game : game - 1};
}

}  // namespace kelvast
