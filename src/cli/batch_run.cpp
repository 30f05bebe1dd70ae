#include "cli/batch_run.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chess/game_state.h"
#include "cli/command_line.h"
#include "cli/file_batch.h"
#include "cli/game_selection.h"
#include "cli/output_file.h"
#include "cli/run.h"
#include "cli/run_steps.h"
#include "input/messages.h"
#include "output/spline_writer.h"
#include "replay/game_reader.h"
#include "scan/game_stream.h"

namespace kelvast {

namespace {

// Games and bytes handed to the threads and not yet reported: a game waits
// for those before it, so that messages come in game order; a game larger
// than the bytes allowed goes alone.
constexpr std::size_t kGamesPerThread = 4;
constexpr std::size_t kBytesInFlight = std::size_t{8} << 20;
// Failed games named in the summary line; the rest are counted.
constexpr std::size_t kFailuresShown = 100;

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One game's bytes, lent to the reader whole: they are kept with the
// headroom before and the zero bytes after them that a lending source gives.
class GameBytes final : public ByteSource {
public:
    explicit GameBytes(std::vector<unsigned char>& bytes) : bytes_(bytes) {}
    ssize_t read(unsigned char* to, std::size_t size) override {
        unsigned char* bytes = nullptr;
        const ssize_t n = lend(bytes);
        if (n <= 0) return n;
        // Not asked for while lends() holds; given whole or not at all.
        if (static_cast<std::size_t>(n) > size) return -1;
        std::memcpy(to, bytes, static_cast<std::size_t>(n));
        return n;
    }
    std::uint64_t fileBytesRead() const override { return lent_ ? size() : 0; }
    bool lends() const override { return true; }
    ssize_t lend(unsigned char*& bytes) override {
        if (lent_) return 0;
        lent_ = true;
        bytes = bytes_.data() + kLendHeadroom;
        return static_cast<ssize_t>(size());
    }

private:
    std::size_t size() const { return bytes_.size() - kLendHeadroom - kLendPadding; }
    std::vector<unsigned char>& bytes_;
    bool lent_ = false;
};

// A stream into memory that a worker keeps from game to game, so that the
// text of each game goes into a buffer already grown rather than one that
// grows and is copied anew.
class MemoryStream {
public:
    MemoryStream() : stream_(::open_memstream(&text_, &size_)) {
        if (!stream_) throw std::bad_alloc();
    }
    ~MemoryStream() {
        std::fclose(stream_);
        std::free(text_);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    // The stream, empty.
    std::FILE* restart() {
        std::rewind(stream_);
        std::clearerr(stream_);
        return stream_;
    }
    // What was written since restart(); throws when the memory ran out.
    std::string_view text() {
        if (std::fflush(stream_) != 0 || std::ferror(stream_)) throw std::bad_alloc();
        return {text_, size_};
    }

private:
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

// A worker's streams for the messages and the text of its games.
struct WorkerStreams {
    MemoryStream messages;
    MemoryStream text;
};

struct GameJob {
    std::uint64_t game = 0;
    std::vector<unsigned char> bytes;  // kLendHeadroom bytes, the game's, kLendPadding zero bytes
    std::size_t size = 0;              // of bytes, counted in flight
    std::uint64_t end = 0;             // the input offset after its last byte
    int status = 0;
    std::string messages;  // as printed, each after a line feed
    bool done = false;
};

// Shows how many games have been written, on standard error when it is a terminal.
struct WriteMeter {
    bool on = false;
    double nextShow = now() + 1.0;  // nothing is shown during the first second
    bool shown = false;

    void show(std::uint64_t written) {
        if (!on) return;
        const double time = now();
        if (time < nextShow) return;
        nextShow = time + 0.25;
        std::fprintf(stderr, "\rkelvast: %s games written", groupedNumber(written).c_str());
        shown = true;
    }
    // Clears the line, as before a message.
    static void clear(void* self) {
        auto& meter = *static_cast<WriteMeter*>(self);
        if (meter.shown) std::fprintf(stderr, "\r\033[K");
        meter.shown = false;
        meter.nextShow = now() + 0.25;
    }
    void finish() { clear(this); }
};

// Prints a game's messages, each naming the game unless it does already
// (at its start, or in its closing parenthesis).
void printMessages(std::uint64_t game, std::string_view text) {
    const std::string name = "Game #" + std::to_string(game);
    while (!text.empty()) {
        text.remove_prefix(text.front() == '\n');
        const std::string_view message = text.substr(0, text.find('\n'));
        text.remove_prefix(message.size());
        const std::string named = "(game #" + std::to_string(game);
        if (message.starts_with(name + " ") || message.starts_with(name + ":") ||
            message.find(named + ")") != std::string_view::npos || message.find(named + ",") != std::string_view::npos)
            printError("\n%.*s", static_cast<int>(message.size()), message.data());
        else
            printError("\n%s: %.*s", name.c_str(), static_cast<int>(message.size()), message.data());
    }
}

// The games of the stream, converted on worker threads and reported on the
// calling one, in game order.
class GameBatch final : public GameSink {
public:
    // The games come from `in`, over `source`.
    GameBatch(const RunSettings& s, const GameSelection& selection, const OutputPattern& pattern,
              const struct stat& inputStat, unsigned threads, const InputBuffer& in, const ByteSource& source)
        : settings_(s),
          selection_(selection),
          pattern_(pattern),
          in_(in),
          source_(source),
          maxJobs_(std::max<std::size_t>(threads * kGamesPerThread, 4)),
          files_(staging_, pattern, inputStat, s.force) {
        meter_.on = !s.quiet && isatty(STDERR_FILENO) != 0;
        if (meter_.on) setBeforeMessage(WriteMeter::clear, &meter_);
        try {
            // The workers take no signal: see SignalsHeld.
            const SignalsHeld held;
            for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
        } catch (...) {
            stop();
            throw;
        }
    }
    ~GameBatch() {
        stop();
        if (meter_.on) setBeforeMessage(nullptr, nullptr);
    }
    GameBatch(const GameBatch&) = delete;
    GameBatch& operator=(const GameBatch&) = delete;

    bool wants(std::uint64_t game) override {
        if (!selection_.contains(game)) return false;
        current_ = std::make_unique<GameJob>();
        current_->game = game;
        current_->bytes.assign(kLendHeadroom, 0);
        return true;
    }
    void bytes(const unsigned char* p, std::size_t n) override {
        current_->bytes.insert(current_->bytes.end(), p, p + n);
        // The bytes are those of the input buffer, at its offset.
        current_->end = in_.offset() + static_cast<std::uint64_t>(p + n - in_.data());
    }
    bool ends(std::uint64_t, bool exists) override {
        std::unique_ptr<GameJob> job = std::move(current_);
        if (!exists) return true;
        job->bytes.resize(job->bytes.size() + kLendPadding, 0);
        job->size = job->bytes.size();
        submit(std::move(job));
        return true;
    }

    // Reports every game handed on.
    void drain() {
        for (;;) {
            std::unique_lock lock(mutex_);
            if (inFlight_.empty()) break;
            done_.wait(lock, [&] { return inFlight_.front()->done; });
            lock.unlock();
            reportDone();
        }
    }
    // Where the bytes of the last game reported end.
    std::uint64_t lastEnd() const { return lastEnd_; }
    // After drain(): puts the files whose bytes end by `verified` in place,
    // and drops the others.
    void finish(std::uint64_t verified) {
        files_.finish(verified, placementFailures_);
        noteFailures();
        meter_.finish();
        if (meter_.on) setBeforeMessage(nullptr, nullptr);
    }

    std::uint64_t written() const { return files_.placed(); }
    std::uint64_t failedCount() const { return failedCount_; }
    // The first failed games by number, with their statuses.
    const std::vector<FileBatch::Failure>& failures() const { return failures_; }

private:
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        work_.notify_all();
        for (std::thread& t : workers_)
            if (t.joinable()) t.join();
        workers_.clear();
    }

    // Hands a game to the workers once there is room for it in flight.
    void submit(std::unique_ptr<GameJob> job) {
        std::unique_lock lock(mutex_);
        while (!inFlight_.empty() && (inFlight_.size() >= maxJobs_ || bytesInFlight_ + job->size > kBytesInFlight ||
                                      inFlight_.front()->done)) {
            if (!inFlight_.front()->done) {
                done_.wait(lock);
                continue;
            }
            lock.unlock();
            reportDone();
            lock.lock();
        }
        bytesInFlight_ += job->size;
        todo_.push_back(job.get());
        inFlight_.push_back(std::move(job));
        lock.unlock();
        work_.notify_one();
    }

    // Reports the first game in flight, which is done.
    void reportDone() {
        std::unique_ptr<GameJob> job;
        {
            const std::lock_guard lock(mutex_);
            job = std::move(inFlight_.front());
            inFlight_.pop_front();
            bytesInFlight_ -= job->size;
        }
        printMessages(job->game, job->messages);
        lastEnd_ = job->end;
        if (job->status != 0) {
            fail(job->game, job->status);
        } else {
            ++handedOn_;
            files_.add(job->game, job->end, source_.verifiedBytes(), placementFailures_);
            noteFailures();
        }
        meter_.show(handedOn_);
    }

    void noteFailures() {
        for (const FileBatch::Failure& f : placementFailures_) {
            printMessages(f.game, f.messages);
            fail(f.game, f.status);
        }
        placementFailures_.clear();
    }

    // Keeps the first failures by number: a file that could not be put in
    // place is known only after games that follow it.
    void fail(std::uint64_t game, int status) {
        ++failedCount_;
        const auto at = std::upper_bound(failures_.begin(), failures_.end(), game,
                                         [](std::uint64_t g, const FileBatch::Failure& f) { return g < f.game; });
        failures_.insert(at, {game, status, {}});
        if (failures_.size() > kFailuresShown) failures_.pop_back();
    }

    void work() {
        std::unique_ptr<WorkerStreams> streams;
        for (;;) {
            GameJob* job = nullptr;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] { return closing_ || !todo_.empty(); });
                if (todo_.empty()) return;
                job = todo_.front();
                todo_.pop_front();
            }
            convert(*job, streams);
            {
                const std::lock_guard lock(mutex_);
                job->done = true;
            }
            done_.notify_all();
        }
    }

    // Replays the job's game and writes its file, keeping its messages.
    void convert(GameJob& job, std::unique_ptr<WorkerStreams>& streams) {
        try {
            if (!streams) streams = std::make_unique<WorkerStreams>();
            job.status = replayAndWrite(job, *streams);
            job.messages = streams->messages.text();
        } catch (const std::bad_alloc&) {
            job.status = kStatusOutOfMemory;
            job.messages = "\nOut of memory";
        }
        job.bytes = {};
    }

    int replayAndWrite(GameJob& job, WorkerStreams& streams) {
        // The game's messages wait in its job until the games before it are
        // reported.
        captureMessages(streams.messages.restart());
        const struct Released {
            ~Released() { captureMessages(nullptr); }
        } released;
        GameState game;
        if (const int status = game.setupInitialPosition()) return status;
        GameRecord record;
        ReadSettings reading;
        reading.gameNumber = job.game;
        reading.limit = settings_.limit;
        reading.warnAtLimit = !settings_.limitGiven;
        if (settings_.extended) reading.record = &record;
        reading.inputIsTheGame = true;
        GameBytes source(job.bytes);
        InputBuffer in(source, 64);
        if (const int status = readGame(game, in, reading)) return status;

        // The whole text is made in memory and written at once; the file
        // then waits, closed, in the staging area.
        writeSplines(game, streams.text.restart(), reading.record, settings_.prefix.c_str());
        const std::string_view text = streams.text.text();

        OutputFile file;
        if (const int status = file.openStaged(pattern_.path(job.game), staging_, job.game)) return status;
        return file.writeStaged(text);
    }

    const RunSettings& settings_;
    const GameSelection& selection_;
    const OutputPattern& pattern_;
    const InputBuffer& in_;
    const ByteSource& source_;
    const std::size_t maxJobs_;
    StagingArea staging_;  // before files_, which puts its files in place
    FileBatch files_;
    std::unique_ptr<GameJob> current_;  // the game being streamed

    std::mutex mutex_;  // guards what follows, and the done flags of the jobs
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<GameJob*> todo_;
    std::deque<std::unique_ptr<GameJob>> inFlight_;  // in game order
    std::size_t bytesInFlight_ = 0;
    bool closing_ = false;
    std::vector<std::thread> workers_;

    std::vector<FileBatch::Failure> placementFailures_;
    std::vector<FileBatch::Failure> failures_;
    std::uint64_t failedCount_ = 0;
    std::uint64_t handedOn_ = 0;
    std::uint64_t lastEnd_ = 0;
    WriteMeter meter_;
};

// "9 998 games written, 2 failed: #17, #512"
std::string summary(const GameBatch& batch) {
    const std::uint64_t written = batch.written();
    std::string line = groupedNumber(written) + (written == 1 ? " game written" : " games written");
    if (batch.failedCount() == 0) return line;
    line += ", " + groupedNumber(batch.failedCount()) + " failed: ";
    for (std::size_t i = 0; i < batch.failures().size(); ++i)
        line += (i ? ", #" : "#") + std::to_string(batch.failures()[i].game);
    if (batch.failedCount() > batch.failures().size())
        line += ", and " + groupedNumber(batch.failedCount() - batch.failures().size()) + " more";
    return line;
}

// Reads the arguments of a run over many games; prints why one is refused.
int readArguments(const RunSettings& s, GameSelection& selection, OutputPattern& pattern) {
    std::string message;
    int status = GameSelection::parse(s.gamesList, selection, message);
    if (status == 0 && s.outputPath == kStandardStream) {
        message = "Standard output cannot take the files of --games; give an output pattern with {n}";
        status = kStatusInvalidFlag;
    }
    if (status == 0) {
        // The output path the command line derives when none is given.
        if (s.outputPath.empty() || s.outputPath == s.inputPath + ".inc")
            pattern = OutputPattern::beside(s.inputPath);
        else
            status = OutputPattern::parse(s.outputPath, pattern, message);
    }
    if (status == 0) status = checkPrefix(s.prefix, message);
    if (status != 0) printError("\n%s", message.c_str());
    return status;
}

}  // namespace

int runGames(const RunSettings& s, const StandardStreams& streams) {
    GameSelection selection;
    OutputPattern pattern;
    if (const int status = readArguments(s, selection, pattern)) return status;
    const std::string inputName = shownName(s.inputPath, "standard input");
    printWarning("\nConverting %s to %s, games %s, through move %.1f", inputName.c_str(), pattern.text().c_str(),
                 s.gamesList.c_str(), s.limit - 1.0);

    struct stat inputStat {};
    const int input = openInput(s, streams, inputName, inputStat);
    if (input < 0) return kStatusInputOpen;
    int status = 0;
    {
        // The source's thread, if it has one, ends before the file is closed.
        // Like every thread of the run it takes no signals, which reach the
        // calling thread.
        const std::unique_ptr<ByteSource> source = [&] {
            const SignalsHeld held;
            return openByteSource(input);
        }();
        if (!source) {
            closeInput(s, input);
            return inputFailure(inputName, nullptr);
        }
        InputBuffer in(*source);
        GameBatch batch(s, selection, pattern, inputStat, threadsFor(s), in, *source);
        const GameStreamEnd end = streamGames(in, batch, selection.last());
        batch.drain();
        // Compressed data is known good only once the checksum of each
        // member, frame or block has matched: the stream stops at one that
        // does not, and the one the last game ends in is checked here. Until
        // then the files wait; those of games from a damaged unit are dropped.
        const ByteSource::Verification verified =
            end.status == GameStreamEnd::Status::ReadError
                ? ByteSource::Verification::Damaged
                : source->verifyRead(std::max<std::uint64_t>(in.offset(), batch.lastEnd()));
        batch.finish(verified == ByteSource::Verification::Damaged ? source->verifiedBytes() : UINT64_MAX);
        if (verified == ByteSource::Verification::Unchecked)
            printWarning("\nInput file %s %s", inputName.c_str(), source->uncheckedWarning().c_str());
        if (verified == ByteSource::Verification::Damaged) {
            status = inputFailure(inputName, source.get());
        } else if (end.status == GameStreamEnd::Status::Done) {
            const std::string missing = missingGamesMessage(selection.beyond(end.games), end.games);
            if (!missing.empty()) printError("\n%s", missing.c_str());
        }
        if (batch.failedCount() > 0)
            printError("\n%s", summary(batch).c_str());
        else
            printWarning("\n%s", summary(batch).c_str());
        if (status == 0 && batch.failedCount() > 0) status = batch.failures().front().status;
        if (status == 0 && batch.written() == 0) status = kStatusGameMissing;
    }
    closeInput(s, input);
    return status;
}

}  // namespace kelvast
