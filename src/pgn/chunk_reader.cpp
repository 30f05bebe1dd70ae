#include "pgn/chunk_reader.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pgn/game_scan.h"

namespace kelvast {

unsigned defaultThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads); }

std::size_t chunkSlots(unsigned threads) { return 4 * std::max(threads, 1u); }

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
// slots has been joined.
struct Slot {
    std::uint64_t mayHold = 0;         // the chunk the slot may take next
    std::uint64_t holds = UINT64_MAX;  // the chunk it holds, scanned
    Chunk chunk{nullptr, 0, 0};
    bool failed = false;
    std::condition_variable filled;  // it holds its next chunk
    std::condition_variable freed;   // it may take its next chunk
};

constexpr std::size_t kStackSize = std::size_t{256} << 10;

// Without worker threads: each chunk read, scanned and joined in turn.
bool readInOrder(int fd, std::uint64_t begin, std::uint64_t end, std::size_t chunkSize, ChunkJob& job) {
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunkSize + kScanLookahead]);
    for (std::uint64_t offset = begin; offset < end; offset += chunkSize) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, end - offset));
        const long long got = readChunkAt(fd, buffer.get(), want, offset);
        if (got < 0) return false;
        const Chunk chunk{buffer.get(), static_cast<std::size_t>(got), offset};
        job.scan(0, chunk);
        if (!job.join(0, {nullptr, chunk.size, offset}) || chunk.size < chunkSize) break;
    }
    return true;
}

}  // namespace

long long readChunkAt(int fd, unsigned char* to, std::size_t n, std::uint64_t offset) {
    const long long got = readFully(fd, to, n, offset);
    std::memset(to + std::max(got, 0LL), 0, kScanLookahead);
    return got;
}

bool readChunks(int fd, std::uint64_t begin, std::uint64_t end, unsigned threads, std::size_t chunkSize,
                ChunkJob& job) {
    if (begin >= end) return true;
    const std::uint64_t chunks = (end - begin + chunkSize - 1) / chunkSize;
    threads = static_cast<unsigned>(std::clamp<std::uint64_t>(chunks, 1, std::max(threads, 1u)));
    std::vector<Slot> slots(chunkSlots(threads));
    for (std::size_t s = 0; s < slots.size(); ++s) slots[s].mayHold = s;
    std::mutex mutex;
    std::uint64_t next = 0;
    bool stop = false;

    const auto work = [&] {
        const std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunkSize + kScanLookahead]);
        std::unique_lock lock(mutex);
        for (;;) {
            const std::uint64_t i = next++;
            if (stop || i >= chunks) return;
            Slot& slot = slots[i % slots.size()];
            lock.unlock();
            const std::uint64_t offset = begin + i * chunkSize;
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, end - offset));
            const long long got = readChunkAt(fd, buffer.get(), want, offset);
            const Chunk chunk{buffer.get(), got > 0 ? static_cast<std::size_t>(got) : 0, offset};
            lock.lock();
            slot.freed.wait(lock, [&] { return stop || slot.mayHold == i; });
            if (stop) return;
            lock.unlock();
            if (got >= 0) job.scan(i % slots.size(), chunk);
            lock.lock();
            slot.chunk = {nullptr, chunk.size, offset};
            slot.failed = got < 0;
            slot.holds = i;
            slot.filled.notify_one();
        }
    };
    // Small stacks: the scans need little, and a limit on address space then
    // still leaves room for all threads.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStackSize);
    std::vector<pthread_t> workers;
    const auto run = [](void* f) -> void* {
        (*static_cast<const decltype(work)*>(f))();
        return nullptr;
    };
    for (unsigned t = 0; t < threads; ++t) {
        pthread_t thread;
        if (pthread_create(&thread, &attributes, run, const_cast<void*>(static_cast<const void*>(&work))) != 0) break;
        workers.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
    if (workers.empty()) return readInOrder(fd, begin, end, chunkSize, job);

    bool ok = true;
    for (std::uint64_t i = 0; i < chunks; ++i) {
        Slot& slot = slots[i % slots.size()];
        {
            std::unique_lock lock(mutex);
            slot.filled.wait(lock, [&] { return slot.holds == i; });
        }
        if (slot.failed) {
            ok = false;
            break;
        }
        // A file that shrank while it was read ends at its short chunk.
        const bool more = job.join(i % slots.size(), slot.chunk) && slot.chunk.size == chunkSize;
        if (!more) break;
        std::lock_guard lock(mutex);
        slot.mayHold = i + slots.size();
        slot.freed.notify_one();
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
        for (Slot& slot : slots) slot.freed.notify_all();
    }
    for (pthread_t t : workers) pthread_join(t, nullptr);
    return ok;
}

}  // namespace kelvast
