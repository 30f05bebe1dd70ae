// A compressed file read through its decoder on a thread of its own, so that
// decompression and the scan of the decompressed bytes run side by side. A
// small ring of buffers lies between the two threads; memory stays the same
// whatever the file holds.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "input/byte_source.h"
#include "input/decoder.h"

namespace kelvast {

class DecompressingSource final : public ByteSource {
public:
    // Decompresses the file on `fd` (which stays the caller's), whose first
    // bytes, already read from it, are `head`.
    DecompressingSource(int fd, Compression format, const unsigned char* head, std::size_t headSize);
    // Stops the decompression thread and waits for it.
    ~DecompressingSource() override;
    DecompressingSource(const DecompressingSource&) = delete;
    DecompressingSource& operator=(const DecompressingSource&) = delete;

    // Rethrows std::bad_alloc from the decompression thread.
    ssize_t read(unsigned char* to, std::size_t size) override;
    std::uint64_t fileBytesRead() const override { return fileBytesRead_.load(std::memory_order_relaxed); }
    std::string problem() const override;
    bool checksLater() const override { return true; }

    static constexpr std::size_t kSlots = 8;
    static constexpr std::size_t kSlotSize = std::size_t{128} << 10;  // decompressed bytes
    // A waiting thread is woken once this many slots are ready for it, so
    // that the threads hand over several slots per wake-up.
    static constexpr std::size_t kBatch = kSlots / 2;
    static constexpr std::size_t kFileChunk = std::size_t{128} << 10;  // compressed bytes per read

private:
    // The decompression thread: fills free slots until the data ends, is
    // damaged, or the reader stops.
    void produce();
    void decompress();
    // The next chunk of the file into `file_`; its size, 0 at the end, -1 on an error.
    ssize_t readFile();

    struct Slot {
        std::unique_ptr<unsigned char[]> bytes{new unsigned char[kSlotSize]};
        std::size_t size = 0;
    };

    const int fd_;
    const std::unique_ptr<Decoder> decoder_;
    const char* const format_;
    std::vector<unsigned char> file_;  // compressed bytes as read
    std::size_t headSize_;             // bytes of file_ that are the head, before the first read
    std::atomic<std::uint64_t> fileBytesRead_;

    std::array<Slot, kSlots> slots_;
    mutable std::mutex mutex_;
    std::condition_variable filled_;  // kBatch slots are ready, or the data ended
    std::condition_variable freed_;   // kBatch slots are free, or the reader stops
    // Under mutex_:
    std::uint64_t produced_ = 0;  // slots handed to the reader so far
    std::uint64_t consumed_ = 0;  // slots given back by the reader
    bool ended_ = false;          // no slot follows those produced
    bool failed_ = false;         // ... because of a problem (problem_) or a read error
    bool stopping_ = false;       // the reader needs no more bytes
    std::string problem_;
    std::exception_ptr error_;

    // The reader's own: whether it holds slot consumed_ % kSlots, and how far it has read it.
    bool holding_ = false;
    std::size_t readPosition_ = 0;

    std::thread thread_;
};

}  // namespace kelvast
