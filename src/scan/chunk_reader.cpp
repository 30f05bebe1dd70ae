#include "scan/chunk_reader.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "scan/game_scan.h"
#include "scan/scan_trace.h"

namespace kelvast {

std::size_t chunkSlots(unsigned threads, std::size_t perThread) { return perThread * std::max(threads, 1u); }

namespace {

std::atomic<const ChunkHooks*> hooks{nullptr};

// Reads n bytes at `offset`, fewer only at the end of the file; -1 on an error.
long long readFully(int fd, unsigned char* to, std::size_t n, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, to + got, n - got, static_cast<off_t>(offset + got));
        if (r > 0)
            got += static_cast<std::size_t>(r);
        else if (r == 0)
            break;
        else if (errno != EINTR)
            return -1;
    }
    return static_cast<long long>(got);
}

std::uint64_t nanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// Sleeps while `word` holds `seen`, at most `timeout` nanoseconds (0: no limit).
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t seen, std::uint64_t timeout = 0) {
    timespec limit{static_cast<time_t>(timeout / 1000000000u), static_cast<long>(timeout % 1000000000u)};
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, timeout ? &limit : nullptr,
              nullptr, 0);
}

void futexWake(std::atomic<std::uint32_t>& word, int count) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// What the ring says of a chunk, in one word: its number, the slot that holds
// (or is to hold) its result, and how far it is.
enum Status : std::uint64_t {
    kClaimed = 1,  // a thread reads and scans it
    kReady = 2,    // its result is in the slot
    kStolen = 3,   // the join scans it itself; a result that comes is dropped
};
constexpr unsigned kSlotShift = 2;
constexpr unsigned kChunkShift = 24;
constexpr std::uint64_t word(std::uint64_t chunk, std::size_t slot, Status status) {
    return chunk << kChunkShift | std::uint64_t{slot} << kSlotShift | status;
}
constexpr std::uint64_t chunkOf(std::uint64_t w) { return w >> kChunkShift; }
constexpr std::size_t slotOf(std::uint64_t w) { return (w >> kSlotShift) & ((1u << (kChunkShift - kSlotShift)) - 1); }
constexpr Status statusOf(std::uint64_t w) { return static_cast<Status>(w & 3); }
constexpr std::uint64_t kNoChunk = (std::uint64_t{1} << (64 - kChunkShift)) - 1;

// Chunk i's place in the ring, reused by chunk i + the ring's size: a chunk
// is claimed only with a free slot, so no more chunks than slots lie between
// the one to join and the last claimed.
struct alignas(64) Entry {
    std::atomic<std::uint64_t> word{kNoChunk << kChunkShift};
    std::atomic<std::uint64_t> claimedAt{0};  // in nanoseconds
    std::atomic<std::uint64_t> readyAt{0};
};

// What a slot's owner leaves for the join besides the job's result.
struct alignas(64) SlotState {
    Chunk chunk{nullptr, 0, 0};
    bool failed = false;
    std::uint64_t took = 0;  // nanoseconds from the claim to the hand-over
    std::atomic<bool> busy{false};
};

// A thread's slots: how many are free, and whether it sleeps until half are.
struct alignas(64) Owner {
    std::atomic<std::uint32_t> free{0};
    std::atomic<std::uint32_t> sleeping{0};
};

constexpr std::size_t kStackSize = std::size_t{256} << 10;
// An owner is late when it has not handed its chunk over twice as long
// after its claim as chunks take, and this much more.
constexpr std::uint64_t kLateMargin = 20000;
constexpr std::uint64_t kFirstTypical = 100000;
// The longest a thread sleeps for the join: in case the thread that holds it
// is stopped.
constexpr std::uint64_t kAWhile = 2000000;

// The threads, the calling one among them, claim chunks in file order, each
// with a result slot of its own, and hand them over through the ring. The
// calling thread joins between its chunks, and sleeps for the next chunk to
// join when it has nothing else to do; another thread takes the join over
// (if no thread holds it) only when the calling thread is late for it, so
// that the join's memory stays in one core's cache while that thread runs,
// and a calling thread that the system stops holds up no other. The calling
// thread ends the run once the join is done.
class ParallelRead {
public:
    ParallelRead(int fd, std::uint64_t begin, std::uint64_t end, unsigned threads, std::size_t chunkSize, ChunkJob& job)
        : fd_(fd),
          begin_(begin),
          end_(end),
          chunkSize_(chunkSize),
          chunks_((end - begin + chunkSize - 1) / chunkSize),
          job_(job) {
        const std::size_t slots = std::max<std::size_t>(job.slots(), 1);
        threads_ = static_cast<unsigned>(std::clamp<std::uint64_t>(chunks_, 1, std::max(threads, 1u)));
        threads_ = static_cast<unsigned>(std::min<std::size_t>(threads_, slots));
        perThread_ = slots / threads_;
        wanted_ = static_cast<std::uint32_t>((perThread_ + 1) / 2);
        ring_ = std::vector<Entry>(perThread_ * threads_ + threads_);
        states_ = std::vector<SlotState>(perThread_ * threads_);
        owners_ = std::vector<Owner>(threads_);
        for (Owner& o : owners_) o.free.store(static_cast<std::uint32_t>(perThread_), std::memory_order_relaxed);
    }

    bool run();

private:
    void work(unsigned thread);
    std::size_t takeSlot(unsigned thread, unsigned char* buffer);
    void scanClaimed(unsigned thread, std::size_t slot, std::uint64_t chunk, unsigned char* buffer);
    void release(std::size_t slot, bool byJoin);

    // The join, by the thread that holds it.
    void tryJoin(unsigned thread, unsigned char* buffer);
    void joinReady(unsigned char* buffer);
    bool joinSlot(std::uint64_t chunk, std::size_t slot);
    bool scanItself(std::uint64_t chunk, unsigned char* buffer);
    void finishJoin(bool ok);
    std::uint64_t actFrom(unsigned thread) const;
    bool joinable() const;
    void waitForJoin();

    std::size_t chunkBytes(std::uint64_t chunk) const {
        return static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize_, end_ - offsetOf(chunk)));
    }
    std::uint64_t offsetOf(std::uint64_t chunk) const { return begin_ + chunk * chunkSize_; }
    std::unique_ptr<unsigned char[]> newBuffer() const {
        return std::unique_ptr<unsigned char[]>(new unsigned char[chunkSize_ + kScanLookahead]);
    }
    void keep(std::exception_ptr e) {
        const std::lock_guard lock(errorMutex_);
        if (!error_) error_ = std::move(e);
        failed_.store(true, std::memory_order_seq_cst);
    }

    int fd_;
    std::uint64_t begin_, end_;
    std::size_t chunkSize_;
    std::uint64_t chunks_;
    ChunkJob& job_;
    unsigned threads_ = 1;
    std::size_t perThread_ = 1;
    std::uint32_t wanted_ = 1;  // free slots a sleeping thread waits for
    std::vector<Entry> ring_;
    std::vector<SlotState> states_;
    std::vector<Owner> owners_;
    alignas(64) std::atomic<std::uint64_t> next_{0};    // the first chunk no thread has claimed
    alignas(64) std::atomic<std::uint64_t> joined_{0};  // the chunks joined
    std::atomic<bool> joinHeld_{false};
    std::atomic<bool> done_{false};                      // the join has ended
    std::atomic<bool> failed_{false};                    // a thread keeps an exception
    alignas(64) std::atomic<std::uint32_t> bell_{0};     // the calling thread sleeps on it
    std::atomic<std::uint64_t> joinWaits_{kNoChunk};     // ... for this chunk
    std::atomic<std::uint64_t> typical_{kFirstTypical};  // how long chunks take, from claim to hand-over
    // Of the holder of the join.
    std::uint64_t seenChunk_ = kNoChunk;  // a chunk seen claimed but not yet announced, and when
    std::uint64_t seenAt_ = 0;
    bool readFailed_ = false;
    bool ok_ = false;
    std::mutex errorMutex_;
    std::exception_ptr error_;
};

// A free slot of the thread's own, or SIZE_MAX when the run stops. With none
// free, it joins what it may, and sleeps until half are free, woken once by
// the join, not per chunk, or until the chunk to join next is late.
std::size_t ParallelRead::takeSlot(unsigned thread, unsigned char* buffer) {
    Owner& owner = owners_[thread];
    for (;;) {
        if (done_.load(std::memory_order_acquire)) return SIZE_MAX;
        for (std::size_t s = thread * perThread_; s < (thread + 1) * perThread_; ++s) {
            if (!states_[s].busy.load(std::memory_order_acquire)) {
                states_[s].busy.store(true, std::memory_order_relaxed);
                owner.free.fetch_sub(1, std::memory_order_relaxed);
                return s;
            }
        }
        tryJoin(thread, buffer);
        if (thread == 0) {
            // Its slots are freed by its own joins.
            waitForJoin();
            continue;
        }
        owner.sleeping.store(1, std::memory_order_seq_cst);
        const std::uint32_t free = owner.free.load(std::memory_order_seq_cst);
        const std::uint64_t from = actFrom(thread), now = nanoseconds();
        if (free < wanted_ && !done_.load(std::memory_order_seq_cst) && from > now) {
            KELVAST_TRACE(Sleep, 0);
            futexWait(owner.free, free, std::min(from - now, kAWhile));
            KELVAST_TRACE(Wake, 0);
        }
        owner.sleeping.store(0, std::memory_order_relaxed);
    }
}

void ParallelRead::release(std::size_t slot, bool byJoin) {
    states_[slot].busy.store(false, std::memory_order_release);
    const auto thread = static_cast<unsigned>(slot / perThread_);
    Owner& owner = owners_[thread];
    const std::uint32_t free = owner.free.fetch_add(1, std::memory_order_seq_cst) + 1;
    if (byJoin && free >= wanted_ && owner.sleeping.load(std::memory_order_seq_cst)) {
        owner.sleeping.store(0, std::memory_order_relaxed);
        futexWake(owner.free, 1);
    }
}

// Reads and scans a chunk claimed with `slot`, and hands its result over
// unless the join took the chunk in the meantime.
void ParallelRead::scanClaimed(unsigned thread, std::size_t slot, std::uint64_t chunk, unsigned char* buffer) {
    Entry& entry = ring_[chunk % ring_.size()];
    const std::uint64_t claimed = nanoseconds();
    entry.claimedAt.store(claimed, std::memory_order_relaxed);
    // The join may have taken it before it was announced.
    for (std::uint64_t w = entry.word.load(std::memory_order_acquire);;) {
        if (chunkOf(w) == chunk) {
            release(slot, false);
            return;
        }
        if (entry.word.compare_exchange_weak(w, word(chunk, slot, kClaimed), std::memory_order_seq_cst)) break;
    }
    KELVAST_TRACE(Claim, chunk);
    SlotState& state = states_[slot];
    const std::uint64_t offset = offsetOf(chunk);
    const long long got = readChunkAt(fd_, buffer, chunkBytes(chunk), offset);
    KELVAST_TRACE(Read, chunk);
    KELVAST_TRACE(SlotFree, chunk);
    const Chunk bytes{buffer, got > 0 ? static_cast<std::size_t>(got) : 0, offset};
    bool failed = got < 0;
    if (thread != 0) {
        if (const ChunkHooks* h = hooks.load(std::memory_order_acquire); h && h->beforeScan)
            h->beforeScan(chunk, h->context);
    }
    KELVAST_TRACE_CALL(stallAt(false, chunk));
    try {
        if (!failed) job_.scan(slot, bytes);
    } catch (...) {
        keep(std::current_exception());
        failed = true;
    }
    state.chunk = {nullptr, bytes.size, offset};
    state.failed = failed;
    const std::uint64_t ready = nanoseconds();
    state.took = ready - claimed;
    entry.readyAt.store(ready, std::memory_order_relaxed);
    std::uint64_t claimedWord = word(chunk, slot, kClaimed);
    if (!entry.word.compare_exchange_strong(claimedWord, word(chunk, slot, kReady), std::memory_order_seq_cst)) {
        release(slot, false);  // taken: the join has scanned it itself
        return;
    }
    KELVAST_TRACE(Scanned, chunk);
    if (joinWaits_.load(std::memory_order_seq_cst) == chunk) {
        bell_.fetch_add(1, std::memory_order_seq_cst);
        futexWake(bell_, 1);
    }
}

// Whether no thread holds the join and the chunk to join next is there to be
// joined, or to be scanned by the join as nobody has claimed it.
bool ParallelRead::joinable() const {
    if (joinHeld_.load(std::memory_order_seq_cst)) return false;
    const std::uint64_t i = joined_.load(std::memory_order_seq_cst);
    if (i >= chunks_) return false;
    const std::uint64_t w = ring_[i % ring_.size()].word.load(std::memory_order_seq_cst);
    if (chunkOf(w) == i) return statusOf(w) == kReady;
    return next_.load(std::memory_order_seq_cst) <= i;
}

// When `thread` is to act on the chunk to join next: the calling thread at
// once when it is ready or nobody has claimed it, when its owner becomes late
// else; another thread only when the calling thread is late for that too.
std::uint64_t ParallelRead::actFrom(unsigned thread) const {
    // A thread that holds the join acts for it.
    if (joinHeld_.load(std::memory_order_seq_cst)) return nanoseconds() + kAWhile;
    const std::uint64_t i = joined_.load(std::memory_order_acquire);
    if (i >= chunks_) return UINT64_MAX;
    const Entry& entry = ring_[i % ring_.size()];
    const std::uint64_t w = entry.word.load(std::memory_order_seq_cst);
    const std::uint64_t typical = 2 * typical_.load(std::memory_order_relaxed) + kLateMargin;
    const std::uint64_t others = thread == 0 ? 0 : typical;
    if (chunkOf(w) == i) {
        if (statusOf(w) == kReady) return thread == 0 ? 0 : entry.readyAt.load(std::memory_order_relaxed) + others;
        return entry.claimedAt.load(std::memory_order_relaxed) + typical + others;
    }
    if (next_.load(std::memory_order_acquire) <= i) return thread == 0 ? 0 : UINT64_MAX;
    return nanoseconds() + kLateMargin;  // claimed a moment ago: look again soon
}

// Takes the join unless another thread has it, and joins what is ready;
// another thread than the calling one only when that one is late.
void ParallelRead::tryJoin(unsigned thread, unsigned char* buffer) {
    for (;;) {
        if (done_.load(std::memory_order_acquire) || joinHeld_.load(std::memory_order_relaxed)) return;
        if (thread != 0 && nanoseconds() < actFrom(thread)) return;
        if (joinHeld_.exchange(true, std::memory_order_seq_cst)) return;
        try {
            joinReady(buffer);
        } catch (...) {
            keep(std::current_exception());
            finishJoin(false);
        }
        joinHeld_.store(false, std::memory_order_seq_cst);
        // For experiments: the thread is held up once it has let the join go.
        KELVAST_TRACE_CALL(stallAt(true, joined_.load(std::memory_order_relaxed) - 1));
        // The calling thread, asleep while another joined, goes on joining.
        if (thread != 0 && joinWaits_.load(std::memory_order_seq_cst) != kNoChunk) {
            bell_.fetch_add(1, std::memory_order_seq_cst);
            futexWake(bell_, 1);
        }
        // A chunk handed over while the join was held and no longer looked:
        // the calling thread, asleep, may not have been woken for it.
        if (!joinable()) return;
    }
}

// Joins, in file order, the chunks that are ready; scans the next itself when
// nobody has claimed it or its owner is late; returns when it is on its way
// in time, or the join has ended.
void ParallelRead::joinReady(unsigned char* buffer) {
    while (!done_.load(std::memory_order_relaxed)) {
        if (failed_.load(std::memory_order_relaxed)) return finishJoin(false);
        const std::uint64_t i = joined_.load(std::memory_order_relaxed);
        Entry& entry = ring_[i % ring_.size()];
        std::uint64_t w = entry.word.load(std::memory_order_acquire);
        bool more = false;
        if (chunkOf(w) == i && statusOf(w) == kReady) {
            more = joinSlot(i, slotOf(w));
        } else if (chunkOf(w) != i && next_.load(std::memory_order_acquire) == i) {
            // Nobody has claimed it: the join scans it, from the one state it begins in.
            std::uint64_t unclaimed = i;
            if (!next_.compare_exchange_strong(unclaimed, i + 1, std::memory_order_acq_rel)) continue;
            more = scanItself(i, buffer);
        } else {
            // Claimed (perhaps a moment ago and not yet announced): an owner
            // that is late loses it to the join.
            if (chunkOf(w) != i && seenChunk_ != i) {
                seenChunk_ = i;
                seenAt_ = nanoseconds();
            }
            const std::uint64_t since = chunkOf(w) == i ? entry.claimedAt.load(std::memory_order_relaxed) : seenAt_;
            if (nanoseconds() < since + 2 * typical_.load(std::memory_order_relaxed) + kLateMargin) {
                KELVAST_TRACE(JoinWait, i);
                return;
            }
            if (!entry.word.compare_exchange_strong(w, word(i, slotOf(w), kStolen), std::memory_order_seq_cst))
                continue;
            more = scanItself(i, buffer);
        }
        KELVAST_TRACE(Joined, i);
        const bool last = !more || i + 1 == chunks_;
        joined_.store(i + 1, std::memory_order_seq_cst);
        if (const ChunkHooks* h = hooks.load(std::memory_order_acquire); h && h->afterJoin)
            h->afterJoin(i, last, h->context);
        if (last) return finishJoin(!readFailed_);
    }
}

bool ParallelRead::joinSlot([[maybe_unused]] std::uint64_t chunk, std::size_t slot) {
    const SlotState& state = states_[slot];
    KELVAST_TRACE(JoinReady, chunk);
    if (state.failed) {
        readFailed_ = true;
        return false;
    }
    const std::uint64_t typical = typical_.load(std::memory_order_relaxed);
    typical_.store(typical + (static_cast<std::int64_t>(state.took) - static_cast<std::int64_t>(typical)) / 8,
                   std::memory_order_relaxed);
    // A file that shrank while it was read ends at its short chunk.
    const bool more = job_.join(slot, state.chunk) && state.chunk.size == chunkSize_;
    release(slot, true);
    return more;
}

// Scans chunk `chunk` on this thread from the state the join has reached.
bool ParallelRead::scanItself(std::uint64_t chunk, unsigned char* buffer) {
    KELVAST_TRACE(Steal, chunk);
    const std::uint64_t offset = offsetOf(chunk);
    const long long got = readChunkAt(fd_, buffer, chunkBytes(chunk), offset);
    if (got < 0) {
        readFailed_ = true;
        return false;
    }
    const auto size = static_cast<std::size_t>(got);
    return job_.scanAndJoin(Chunk{buffer, size, offset}) && size == chunkSize_;
}

void ParallelRead::finishJoin(bool ok) {
    ok_ = ok;
    done_.store(true, std::memory_order_seq_cst);
    // Threads asleep for a slot or for the join wake up and end.
    for (Owner& owner : owners_) {
        // A changed count ends a sleep that begins after the wake-up.
        owner.free.fetch_add(1, std::memory_order_seq_cst);
        futexWake(owner.free, INT_MAX);
    }
    bell_.fetch_add(1, std::memory_order_seq_cst);
    futexWake(bell_, INT_MAX);
}

// The calling thread: sleeps until the chunk to join next is handed over,
// its owner becomes late, or the join ends.
void ParallelRead::waitForJoin() {
    const std::uint32_t bell = bell_.load(std::memory_order_seq_cst);
    joinWaits_.store(joined_.load(std::memory_order_relaxed), std::memory_order_seq_cst);
    const std::uint64_t from = actFrom(0), now = nanoseconds();
    if (!done_.load(std::memory_order_seq_cst) && from > now) {
        KELVAST_TRACE(Sleep, joined_.load(std::memory_order_relaxed));
        futexWait(bell_, bell, std::min(from - now, kAWhile));
        KELVAST_TRACE(Wake, joined_.load(std::memory_order_relaxed));
    }
    joinWaits_.store(kNoChunk, std::memory_order_relaxed);
}

void ParallelRead::work(unsigned thread) {
    if (thread) KELVAST_TRACE_CALL(threadBegins(thread));
    std::unique_ptr<unsigned char[]> buffer;
    try {
        buffer = newBuffer();
    } catch (...) {
        keep(std::current_exception());
    }
    while (buffer) {
        const std::size_t slot = takeSlot(thread, buffer.get());
        if (slot == SIZE_MAX) break;
        const std::uint64_t chunk = next_.fetch_add(1, std::memory_order_acq_rel);
        if (chunk >= chunks_) {
            release(slot, false);
            break;
        }
        scanClaimed(thread, slot, chunk, buffer.get());
        tryJoin(thread, buffer.get());
    }
    // No chunk left to claim: the calling thread joins what comes, and takes
    // the chunks whose owners are late, until the join ends; the others end.
    if (thread == 0) {
        if (!buffer) {
            // Without a buffer of its own it cannot scan: the error ends the join.
            finishJoin(false);
        }
        while (!done_.load(std::memory_order_acquire)) {
            tryJoin(0, buffer.get());
            if (!done_.load(std::memory_order_acquire)) waitForJoin();
        }
    } else {
        KELVAST_TRACE_CALL(threadEnds());
    }
}

bool ParallelRead::run() {
    if (chunks_ == 0) return true;
    KELVAST_TRACE_CALL(begin());
    // Small stacks: the scans need little, and a limit on address space then
    // still leaves room for all threads.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStackSize);
    struct Start {
        ParallelRead* read;
        unsigned thread;
    };
    std::vector<Start> starts(threads_);
    std::vector<pthread_t> workers;
    const auto start = [](void* p) -> void* {
        const auto* s = static_cast<const Start*>(p);
        s->read->work(s->thread);
        return nullptr;
    };
    for (unsigned t = 1; t < threads_; ++t) {
        starts[t] = {this, t};
        pthread_t thread;
        if (pthread_create(&thread, &attributes, start, &starts[t]) != 0) break;
        workers.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
    work(0);
    for (pthread_t t : workers) pthread_join(t, nullptr);
    KELVAST_TRACE_CALL(end());
    if (error_) std::rethrow_exception(error_);
    return ok_;
}

}  // namespace

long long readChunkAt(int fd, unsigned char* to, std::size_t n, std::uint64_t offset) {
    const long long got = readFully(fd, to, n, offset);
    std::memset(to + std::max(got, 0LL), 0, kScanLookahead);
    return got;
}

const unsigned char* keptOrReadAgain(int fd, const std::vector<unsigned char>& kept, std::size_t n,
                                     std::uint64_t offset, unsigned char* buffer) {
    if (!kept.empty()) return kept.data();
    return readChunkAt(fd, buffer, n, offset) == static_cast<long long>(n) ? buffer : nullptr;
}

bool readChunks(int fd, std::uint64_t begin, std::uint64_t end, unsigned threads, std::size_t chunkSize,
                ChunkJob& job) {
    if (begin >= end) return true;
    ParallelRead read(fd, begin, end, threads, chunkSize, job);
    return read.run();
}

void setChunkHooks(const ChunkHooks* h) { hooks.store(h, std::memory_order_release); }

}  // namespace kelvast
