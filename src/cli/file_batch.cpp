#include "cli/file_batch.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "cli/output_file.h"
#include "input/messages.h"

namespace kelvast {

FileBatch::Queue::~Queue() {
    if (spill_) std::fclose(spill_);
}

void FileBatch::Queue::push(Waiting w) {
    if (spilled_ == read_ && memory_.size() < held_) {
        memory_.push_back(w);
        return;
    }
    // Past the bound, records go to a temporary file, which the system
    // removes however the process ends, and come back in order.
    if (!spill_ && !(spill_ = std::tmpfile())) throw std::bad_alloc();
    if (spilled_ == read_) {
        std::rewind(spill_);
        spilled_ = read_ = 0;
    }
    if (std::fseek(spill_, static_cast<long>(spilled_ * sizeof w), SEEK_SET) != 0 ||
        std::fwrite(&w, sizeof w, 1, spill_) != 1)
        throw std::bad_alloc();
    ++spilled_;
}

const FileBatch::Waiting& FileBatch::Queue::front() {
    if (memory_.empty()) {
        Waiting w{};
        if (std::fseek(spill_, static_cast<long>(read_ * sizeof w), SEEK_SET) != 0) throw std::bad_alloc();
        for (; read_ < spilled_ && memory_.size() < held_; ++read_) {
            if (std::fread(&w, sizeof w, 1, spill_) != 1) throw std::bad_alloc();
            memory_.push_back(w);
        }
    }
    return memory_.front();
}

void FileBatch::Queue::pop() { memory_.pop_front(); }

FileBatch::FileBatch(StagingArea& area, const OutputPattern& pattern, const struct stat& input, bool force,
                     std::size_t held)
    : area_(area), pattern_(pattern), input_(input), force_(force), waiting_(held) {
    // The threads take no signals: they reach the calling thread, whose
    // handler removes the files waiting.
    try {
        const SignalsHeld held;
        syncer_ = std::thread(&FileBatch::syncing, this);
        namer_ = std::thread(&FileBatch::naming, this);
    } catch (...) {
        stop();
        throw;
    }
}

FileBatch::~FileBatch() {
    {
        const std::lock_guard lock(mutex_);
        ready_.clear();
        toName_.clear();
    }
    stop();
}

void FileBatch::stop() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (syncer_.joinable()) syncer_.join();
    if (namer_.joinable()) namer_.join();
}

void FileBatch::add(std::uint64_t game, std::uint64_t end, std::uint64_t verified, std::vector<Failure>& failures) {
    waiting_.push({game, end});
    release(verified);
    takeFailures(failures);
}

void FileBatch::release(std::uint64_t verified) {
    while (!waiting_.empty() && waiting_.front().end <= verified) {
        handing_.push_back(waiting_.front().game);
        waiting_.pop();
    }
    if (handing_.empty()) return;
    bool wake;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready_.size() < kMaxReady; });
        // The thread waits only when it has nothing to do.
        wake = ready_.empty();
        ready_.insert(ready_.end(), handing_.begin(), handing_.end());
    }
    handing_.clear();
    if (wake) changed_.notify_all();
}

void FileBatch::takeFailures(std::vector<Failure>& failures) {
    const std::lock_guard lock(mutex_);
    failures.insert(failures.end(), failures_.begin(), failures_.end());
    failures_.clear();
}

void FileBatch::syncing() {
    std::chrono::steady_clock::time_point turn{};  // when the last turn began
    for (;;) {
        Batch batch;
        {
            std::unique_lock lock(mutex_);
            // A turn begins kSyncTurn after the one before at the soonest,
            // unless no more files come: each sync commits the file system's
            // journal, which holds up the threads creating files, and a turn
            // of a few files costs that for little.
            changed_.wait_until(lock, turn + kSyncTurn, [&] { return closing_; });
            // One batch synced waits for its names at most, so that the
            // games held stay few when renames are slower than conversions.
            changed_.wait(lock, [&] { return (closing_ || !ready_.empty()) && toName_.size() < 2; });
            if (ready_.empty()) break;
            batch.games.swap(ready_);
        }
        changed_.notify_all();
        turn = std::chrono::steady_clock::now();
        batch.synced = area_.sync();
        {
            const std::lock_guard lock(mutex_);
            toName_.push_back(std::move(batch));
        }
        changed_.notify_all();
    }
    {
        const std::lock_guard lock(mutex_);
        syncDone_ = true;
    }
    changed_.notify_all();
}

void FileBatch::naming() {
    std::vector<Failure> failures;
    // The messages of a file that cannot be put in place go with its
    // failure, for the calling thread to print with the game's number.
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* messages = ::open_memstream(&text, &size);
    captureMessages(messages);
    const struct Released {
        std::FILE* stream;
        char*& text;
        ~Released() {
            captureMessages(nullptr);
            if (stream) std::fclose(stream);
            std::free(text);
        }
    } released{messages, text};
    for (;;) {
        Batch batch;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return syncDone_ || !toName_.empty(); });
            if (toName_.empty()) return;
            batch = std::move(toName_.front());
            toName_.pop_front();
        }
        changed_.notify_all();  // the syncer may take the next batch
        for (const std::uint64_t game : batch.games) {
            OutputFile file;
            file.setForce(force_);
            // Where the one sync failed, each file is synced on its own, so
            // that the files that fail are told apart.
            const int status = file.placeStaged(pattern_.path(game), input_, area_, game, !batch.synced);
            if (status == 0) {
                ++placed_;
                continue;
            }
            failures.push_back({game, status, {}});
            if (messages && std::fflush(messages) == 0) failures.back().messages.assign(text, size);
            if (messages) std::rewind(messages);
        }
        if (!failures.empty()) {
            const std::lock_guard lock(mutex_);
            failures_.insert(failures_.end(), failures.begin(), failures.end());
            failures.clear();
        }
    }
}

void FileBatch::finish(std::uint64_t verified, std::vector<Failure>& failures) {
    release(verified);
    // The rest came from damaged data.
    for (; !waiting_.empty(); waiting_.pop()) {
        const std::uint64_t game = waiting_.front().game;
        area_.drop(directoryOf(pattern_.path(game)), game);
    }
    stop();
    takeFailures(failures);
    // The renames durable too.
    area_.sync();
}

}  // namespace kelvast
