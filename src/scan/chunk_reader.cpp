#include "scan/chunk_reader.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "scan/game_scan.h"
#include "scan/scan_trace.h"

namespace kelvast {

unsigned defaultThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads); }

std::size_t chunkSlots(unsigned threads, std::size_t perThread) { return perThread * std::max(threads, 1u); }

namespace {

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

// The results of chunk i go into slot i mod the slot count, once chunk i -
// slots has been joined. The threads hand slots over through atomics, which
// wait on a futex only when the other side is behind: a chunk takes tens of
// microseconds, a sleep and wake-up per chunk would slow the join down. The
// atomics hold chunk numbers in 31 bits: waits and wake-ups on 32-bit values
// go straight to the futex (on 64-bit ones through a table of locks), and a
// slot's numbers never differ by 2^31 from the one it is waited for.
using Tick = std::uint32_t;
constexpr Tick tick(std::uint64_t chunk) { return static_cast<Tick>(chunk & 0x7FFFFFFF); }
constexpr Tick kStopped = UINT32_MAX;

struct Slot {
    std::atomic<Tick> mayHold = 0;             // the chunk the slot may take next, or kStopped
    std::atomic<Tick> holds = UINT32_MAX - 1;  // the chunk it holds, scanned
    Chunk chunk{nullptr, 0, 0};
    bool failed = false;
};

// Waits until `value` is no longer `old`; returns the new value.
Tick waitWhile(const std::atomic<Tick>& value, Tick old, [[maybe_unused]] std::uint64_t chunk) {
    Tick now;
    while ((now = value.load(std::memory_order_acquire)) == old) {
        KELVAST_TRACE(Sleep, chunk);
        value.wait(old, std::memory_order_acquire);
        KELVAST_TRACE(Wake, chunk);
    }
    return now;
}

constexpr std::size_t kStackSize = std::size_t{256} << 10;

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
    const std::uint64_t chunks = (end - begin + chunkSize - 1) / chunkSize;
    threads = static_cast<unsigned>(std::clamp<std::uint64_t>(chunks, 1, std::max(threads, 1u)));
    std::vector<Slot> slots(job.slots());
    for (std::size_t s = 0; s < slots.size(); ++s) slots[s].mayHold.store(tick(s), std::memory_order_relaxed);
    std::atomic<std::uint64_t> next = 0;
    // The first exception of any thread (such as std::bad_alloc), rethrown
    // once every worker has ended.
    std::mutex errorMutex;
    std::exception_ptr error;
    const auto keep = [&](std::exception_ptr e) {
        const std::lock_guard lock(errorMutex);
        if (!error) error = std::move(e);
    };

    // Reads and scans chunk i into its slot; false when the run stops first. A
    // thread that cannot scan (no buffer) still hands its chunks over, as
    // failed, so that the join never waits for them.
    const auto scanChunk = [&](std::uint64_t i, unsigned char* buffer) {
        Slot& slot = slots[i % slots.size()];
        const std::uint64_t offset = begin + i * chunkSize;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, end - offset));
        KELVAST_TRACE(Claim, i);
        const long long got = buffer ? readChunkAt(fd, buffer, want, offset) : -1;
        KELVAST_TRACE(Read, i);
        const Chunk chunk{buffer, got > 0 ? static_cast<std::size_t>(got) : 0, offset};
        // The slot is free once chunk i - slots is joined.
        for (Tick may = slot.mayHold.load(std::memory_order_acquire); may != tick(i);
             may = waitWhile(slot.mayHold, may, i))
            if (may == kStopped) return false;
        KELVAST_TRACE(SlotFree, i);
        bool failed = got < 0;
        KELVAST_TRACE_CALL(stallAt(false, i));
        try {
            if (!failed) job.scan(i % slots.size(), chunk);
        } catch (...) {
            keep(std::current_exception());
            failed = true;
        }
        slot.chunk = {nullptr, chunk.size, offset};
        slot.failed = failed;
        slot.holds.store(tick(i), std::memory_order_release);
        slot.holds.notify_one();
        KELVAST_TRACE(Scanned, i);
        return true;
    };
    const auto newBuffer = [&] {
        std::unique_ptr<unsigned char[]> buffer;
        try {
            buffer.reset(new unsigned char[chunkSize + kScanLookahead]);
        } catch (...) {
            keep(std::current_exception());
        }
        return buffer;
    };
#ifdef KELVAST_SCAN_TRACE
    std::atomic<unsigned> workerNumber = 1;
#endif
    const auto work = [&] {
        KELVAST_TRACE_CALL(threadBegins(workerNumber.fetch_add(1)));
        const std::unique_ptr<unsigned char[]> buffer = newBuffer();
        for (;;) {
            const std::uint64_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= chunks || !scanChunk(i, buffer.get())) break;
        }
        KELVAST_TRACE_CALL(threadEnds());
    };
    // Small stacks: the scans need little, and a limit on address space then
    // still leaves room for all threads.
    KELVAST_TRACE_CALL(begin());
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStackSize);
    std::vector<pthread_t> workers;
    const auto run = [](void* f) -> void* {
        (*static_cast<const decltype(work)*>(f))();
        return nullptr;
    };
    // The calling thread is one of the threads: it joins, and scans chunks
    // while the one it is to join next is not ready.
    for (unsigned t = 1; t < threads; ++t) {
        pthread_t thread;
        if (pthread_create(&thread, &attributes, run, const_cast<void*>(static_cast<const void*>(&work))) != 0) break;
        workers.push_back(thread);
    }
    pthread_attr_destroy(&attributes);

    bool ok = true;
    try {
        const std::unique_ptr<unsigned char[]> buffer = newBuffer();
        for (std::uint64_t i = 0; i < chunks; ++i) {
            Slot& slot = slots[i % slots.size()];
            if (slot.holds.load(std::memory_order_relaxed) != tick(i)) KELVAST_TRACE(JoinWait, i);
            for (Tick holds = slot.holds.load(std::memory_order_acquire); holds != tick(i);) {
                // Only a chunk whose slot is free: the join would wait for
                // itself for any other.
                std::uint64_t j = next.load(std::memory_order_relaxed);
                if (j < chunks && j < i + slots.size()) {
                    if (next.compare_exchange_weak(j, j + 1, std::memory_order_relaxed)) scanChunk(j, buffer.get());
                    holds = slot.holds.load(std::memory_order_acquire);
                } else {
                    holds = waitWhile(slot.holds, holds, i);
                }
            }
            KELVAST_TRACE(JoinReady, i);
            if (slot.failed) {
                ok = false;
                break;
            }
            // A file that shrank while it was read ends at its short chunk.
            const bool more = job.join(i % slots.size(), slot.chunk) && slot.chunk.size == chunkSize;
            if (!more) break;
            slot.mayHold.store(tick(i + slots.size()), std::memory_order_release);
            slot.mayHold.notify_all();
            KELVAST_TRACE(Joined, i);
            KELVAST_TRACE_CALL(stallAt(true, i));
        }
    } catch (...) {
        keep(std::current_exception());
    }
    // Workers still reading or waiting for a slot end.
    next.store(chunks, std::memory_order_relaxed);
    for (Slot& slot : slots) {
        slot.mayHold.store(kStopped, std::memory_order_release);
        slot.mayHold.notify_all();
    }
    for (pthread_t t : workers) pthread_join(t, nullptr);
    KELVAST_TRACE_CALL(end());
    if (error) std::rethrow_exception(error);
    return ok;
}

}  // namespace kelvast
