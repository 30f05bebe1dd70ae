// The files of a run over many games, put in place in batches so that the
// run does not wait for a disk flush per file. Each file comes written and
// closed in a StagingArea, its writing out to disk begun. A thread of its own
// takes every file ready since its last turn, a turn at most every
// kSyncTurn, and syncs their file systems once (syncfs); another then
// renames each into place while the next turn syncs: an old file is never
// seen half replaced, and after a crash a name holds either the old file or
// the whole new one. The slower the sync, the more files the next turn takes.
//
// A file is ready once the bytes its game came from are known good: with
// compressed input, once the member, frame or block they end in has passed
// its checksum. Until then it waits, in game order, its game and where its
// bytes end kept in memory up to a bound and in a temporary file past it,
// so that memory stays the same however many files wait.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/game_selection.h"
#include "cli/staging.h"

namespace kelvast {

class FileBatch {
public:
    // A game whose file could not be put in place, its status, and the
    // messages that say why, as printed, each after a line feed.
    struct Failure {
        std::uint64_t game;
        int status;
        std::string messages;
    };

    // Puts the files waiting in `area` in place at the paths `pattern` gives,
    // as OutputFile does for the input `input`; `force`: whatever the files
    // there hold. At most `held` files waiting are kept in memory.
    static constexpr std::size_t kHeld = std::size_t{1} << 14;
    FileBatch(StagingArea& area, const OutputPattern& pattern, const struct stat& input, bool force,
              std::size_t held = kHeld);
    // Files not yet in place are left to the area, which removes them.
    ~FileBatch();
    FileBatch(const FileBatch&) = delete;
    FileBatch& operator=(const FileBatch&) = delete;

    // Takes the file of `game`, whose bytes end at offset `end` of the
    // input; the input is known good up to `verified`. The failures of
    // files put in place meanwhile are added to `failures`.
    void add(std::uint64_t game, std::uint64_t end, std::uint64_t verified, std::vector<Failure>& failures);
    // Puts the files whose bytes end by `verified` in place and drops the
    // rest, then makes the names given durable: syncs their file systems
    // once more.
    void finish(std::uint64_t verified, std::vector<Failure>& failures);
    // The files put in place so far.
    std::uint64_t placed() const { return placed_; }

private:
    struct Waiting {
        std::uint64_t game;
        std::uint64_t end;
    };
    // The files waiting for the check of their bytes, in game order.
    class Queue {
    public:
        explicit Queue(std::size_t held) : held_(held) {}
        ~Queue();
        bool empty() const { return memory_.empty() && spilled_ == read_; }
        void push(Waiting w);
        // The first; the queue is not empty.
        const Waiting& front();
        void pop();

    private:
        const std::size_t held_;
        std::deque<Waiting> memory_;
        std::FILE* spill_ = nullptr;  // the records past those held
        std::uint64_t spilled_ = 0;   // records written to spill_ ...
        std::uint64_t read_ = 0;      // ... and read back
    };

    // Hands the files whose bytes end by `verified` to the thread.
    void release(std::uint64_t verified);
    void takeFailures(std::vector<Failure>& failures);
    // The two threads: one syncs the files ready, the other then names them.
    static constexpr std::chrono::milliseconds kSyncTurn{50};
    void syncing();
    void naming();
    void stop();

    StagingArea& area_;
    const OutputPattern& pattern_;
    const struct stat& input_;
    const bool force_;
    Queue waiting_;            // the calling thread's
    std::vector<std::uint64_t> handing_;  // ... games to hand on at once

    // Ready files that the calling thread waits for to go below, so that
    // the list stays small when syncs and renames are slower than conversions.
    static constexpr std::size_t kMaxReady = std::size_t{1} << 15;
    std::mutex mutex_;  // guards what follows
    std::condition_variable changed_;
    std::vector<std::uint64_t> ready_;  // games whose files may be put in place
    std::vector<Failure> failures_;
    struct Batch {
        std::vector<std::uint64_t> games;
        bool synced = false;  // their one sync succeeded
    };
    std::deque<Batch> toName_;
    bool closing_ = false;   // no more files come
    bool syncDone_ = false;  // ... and every batch is synced
    std::atomic<std::uint64_t> placed_ = 0;
    std::thread syncer_;
    std::thread namer_;
};

}  // namespace kelvast
