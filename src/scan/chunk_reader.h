// Reading a regular file in chunks on several threads: each reads a chunk
// with pread into its own buffer (which stays in its core's cache) and hands
// it to a job, which keeps what the join needs in a result slot; the calling
// thread, one of them, joins the results in file order, and scans chunks
// while the next to join is not ready. A bounded ring of result slots keeps
// memory flat however large the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvast {

// A chunk fits a core's second-level cache.
constexpr std::size_t kChunkSize = std::size_t{128} << 10;
constexpr unsigned kMaxThreads = 16;

// The threads to use by default: one per core, at most kMaxThreads.
unsigned defaultThreads();

struct Chunk {
    const unsigned char* data;  // followed by zero bytes that scans may load; null when joined
    std::size_t size;
    std::uint64_t offset;  // of data[0] in the file
};

class ChunkJob {
public:
    virtual ~ChunkJob() = default;
    // On any of the threads: the chunk whose results go into `slot` (below
    // slots()). Its bytes are the thread's own and valid only in the call.
    virtual void scan(std::size_t slot, const Chunk& chunk) = 0;
    // On the calling thread, chunk after chunk in file order, with the size
    // and offset only; false ends the run.
    virtual bool join(std::size_t slot, const Chunk& chunk) = 0;
    // The results it keeps, at least one: the scans run at most that many
    // chunks ahead of the join.
    virtual std::size_t slots() const = 0;
};

// The number of result slots for `threads` threads, `perThread` each. The
// further the scans may run ahead of the join, the less a thread that the
// system holds up for a while (as it does on a machine with other work) holds
// up all the others.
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
// ended.
bool readChunks(int fd, std::uint64_t begin, std::uint64_t end, unsigned threads, std::size_t chunkSize, ChunkJob& job);

}  // namespace kelvast
