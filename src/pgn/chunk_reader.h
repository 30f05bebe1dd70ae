// Reading a regular file in chunks on several threads: each chunk is read
// with pread and handed to a job on a worker thread, then, in file order, to
// the job again on the calling thread, which joins the chunks' results. A
// bounded ring of chunk buffers keeps memory flat however large the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvast {

// A chunk fits a core's second-level cache.
constexpr std::size_t kChunkSize = std::size_t{128} << 10;
constexpr unsigned kMaxThreads = 16;

// The threads to use by default: one per core, at most kMaxThreads.
unsigned defaultThreads();

struct Chunk {
    const unsigned char* data;  // followed by zero bytes that scans may load
    std::size_t size;
    std::uint64_t offset;  // of data[0] in the file
};

class ChunkJob {
public:
    virtual ~ChunkJob() = default;
    // On a worker thread: the chunk that fills `slot` (below chunkSlots).
    virtual void scan(std::size_t slot, const Chunk& chunk) = 0;
    // On the calling thread, chunk after chunk in file order; false ends the run.
    virtual bool join(std::size_t slot, const Chunk& chunk) = 0;
};

// The number of chunk buffers for `threads` threads.
std::size_t chunkSlots(unsigned threads);

// Reads bytes [begin, end) of the file `fd` in chunks of `chunkSize` bytes on
// `threads` worker threads. Returns false when the file could not be read.
bool readChunks(int fd, std::uint64_t begin, std::uint64_t end, unsigned threads, std::size_t chunkSize, ChunkJob& job);

}  // namespace kelvast
