// Reading a regular file in chunks on several threads: each reads a chunk
// with pread into its own buffer (which stays in its core's cache) and hands
// it to a job, which keeps what the join needs in a result slot; the results
// are joined in file order, one thread at a time, by whichever thread is
// running (the calling thread is one of them). No thread that is late holds
// the join up: not a joining thread that the system stops, as the others
// then join, nor the owner of the chunk to join next when it has not handed
// it over in time (the system did not run it, or it waits for a page): the
// join then scans that chunk itself, from the one state the join has
// reached, and the owner's result is dropped when it comes. Each thread has
// slots of its own, so that memory stays flat however large the file, and
// one that has none free sleeps until half of them are, not once a chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvast {

// A chunk fits a core's second-level cache.
constexpr std::size_t kChunkSize = std::size_t{128} << 10;
constexpr unsigned kMaxThreads = 16;

struct Chunk {
    const unsigned char* data;  // followed by kScanLookahead zero bytes that scans may load; null when joined
    std::size_t size;
    std::uint64_t offset;  // of data[0] in the file
};

class ChunkJob {
public:
    virtual ~ChunkJob() = default;
    // On any of the threads: the chunk whose results go into `slot` (below
    // slots()), which may begin in any state. Its bytes are the thread's own
    // and valid only in the call.
    virtual void scan(std::size_t slot, const Chunk& chunk) = 0;
    // On one thread at a time, chunk after chunk in file order, either join
    // (the results a scan left in `slot`; the chunk with its size and offset
    // only) or scanAndJoin (the chunk's bytes, to scan from the state the
    // join has reached, in place of a scan and its join); false ends the run.
    virtual bool join(std::size_t slot, const Chunk& chunk) = 0;
    virtual bool scanAndJoin(const Chunk& chunk) = 0;
    // The results it keeps, at least one a thread: the scans run at most that
    // many chunks ahead of the join.
    virtual std::size_t slots() const = 0;
};

// The number of result slots for `threads` threads, `perThread` each. The
// further the scans may run ahead of the join, the less the join holds the
// threads up when it is late itself.
std::size_t chunkSlots(unsigned threads, std::size_t perThread);

// Reads n bytes of the file at `offset` into `to`, fewer only at its end, and
// zeroes kScanLookahead bytes after them; -1 on an error.
long long readChunkAt(int fd, unsigned char* to, std::size_t n, std::uint64_t offset);

// The n bytes of the file at `offset`, followed by kScanLookahead zero bytes:
// those `kept` holds, or when it is empty, read again into `buffer`; null
// when that read fails.
const unsigned char* keptOrReadAgain(int fd, const std::vector<unsigned char>& kept, std::size_t n,
                                     std::uint64_t offset, unsigned char* buffer);

// Reads bytes [begin, end) of the file `fd` in chunks of `chunkSize` bytes on
// `threads` threads, the calling one among them. Returns false when the file
// could not be read; an exception of the job on any thread (such as
// std::bad_alloc) is rethrown on the calling thread once every worker has
// ended. A chunk that comes short (the file shrank) is the last one joined;
// bytes past `end` (the file grew) are not read.
bool readChunks(int fd, std::uint64_t begin, std::uint64_t end, unsigned threads, std::size_t chunkSize, ChunkJob& job);

// For tests: called, when set, on a thread other than the calling one
// before it scans chunk number `chunk` (counted from 0), and on the joining
// thread after it joined one (by either way; `last` when the join ends
// there), with `context`.
struct ChunkHooks {
    void (*beforeScan)(std::uint64_t chunk, void* context) = nullptr;
    void (*afterJoin)(std::uint64_t chunk, bool last, void* context) = nullptr;
    void* context = nullptr;
};
void setChunkHooks(const ChunkHooks* hooks);

}  // namespace kelvast
