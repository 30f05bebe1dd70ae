// A file read on a thread of its own, and decompressed there when it is
// compressed, so that reading and the scan of the bytes run side by side. A
// small ring of buffers lies between the two threads, whose bytes the scan
// borrows; memory stays the same whatever the file holds. When the decoder
// leaves the checksums of its output to its reader, a third thread checks
// each buffer after it is filled and before the scan takes it. Where the
// system refuses those threads, the reader fills and checks each buffer
// itself when it needs it: slower, with the same bytes.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "input/byte_source.h"
#include "input/decoder.h"

namespace kelvast {

class ReadAheadSource final : public ByteSource {
public:
    // Reads the file on `fd` (which stays the caller's), decompressing it
    // unless `format` is None; its first bytes, already read from it, are `head`.
    ReadAheadSource(int fd, Compression format, const unsigned char* head, std::size_t headSize);
    // Stops the threads and waits for them.
    ~ReadAheadSource() override;
    ReadAheadSource(const ReadAheadSource&) = delete;
    ReadAheadSource& operator=(const ReadAheadSource&) = delete;

    // Both rethrow std::bad_alloc from the thread.
    ssize_t read(unsigned char* to, std::size_t size) override;
    bool lends() const override { return true; }
    ssize_t lend(unsigned char*& bytes) override;
    std::uint64_t fileBytesRead() const override { return fileBytesRead_.load(std::memory_order_relaxed); }
    std::string problem() const override;
    Verification verifyRead(std::uint64_t used) override;
    std::string uncheckedWarning() const override;
    std::uint64_t verifiedBytes() const override { return decoder_ ? verified_ : UINT64_MAX; }

    static constexpr std::size_t kSlots = 16;
    // Bytes as the scan reads them. gzip's decoder saves the last 32 KiB it
    // wrote as the window of the next call, a copy that larger slots make rarer;
    // the other decoders are fastest with small ones.
    static constexpr std::size_t kSlotSize = std::size_t{64} << 10;
    static constexpr std::size_t kGzipSlotSize = std::size_t{256} << 10;
    // A waiting thread is woken once this many slots are ready for it, so
    // that the threads hand over several slots per wake-up.
    static constexpr std::size_t kBatch = kSlots / 2;
    static constexpr std::size_t kFileChunk = std::size_t{128} << 10;  // compressed bytes per read
    // A plain file is read this many bytes at a time, a few slots' worth:
    // fewer system calls for the thread that also copies every byte.
    static constexpr std::size_t kPlainRead = std::size_t{256} << 10;

private:
    // Its bytes begin after kLendHeadroom bytes, and kLendPadding zero bytes follow them.
    struct Slot {
        struct End {
            std::size_t at;  // bytes of the slot before the end
            UnitEnd unit;
            bool failed = false;  // its bytes did not match the checksum
        };
        std::unique_ptr<unsigned char[]> buffer;
        std::size_t size = 0;
        std::vector<End> ends;  // of the members or frames that end in the slot
        unsigned char* bytes() const { return buffer.get() + kLendHeadroom; }
    };

    // Stops the threads and waits for them.
    void stop();
    // The reading thread: fills free slots until the data ends, is damaged, or the
    // reader stops.
    void produce();
    void fill();
    // Fills `slot`, the next to be produced, and passes it on; false when no
    // slot follows it.
    bool fillSlot(Slot& slot);
    // Without threads of its own: fills and checks slots here until one is
    // ready for the reader or none follows.
    void produceHere();
    // Under mutex_: the stage that takes the slots filled next, the check or
    // else the reader, and how many slots wait for it. Without a check, the
    // filled slots and the end of the data are passed on to the reader here.
    struct NextStage {
        std::condition_variable& stage;
        std::uint64_t waiting;
    };
    NextStage passOn();
    // The next bytes of the plain file for a slot, up to out.size(): points
    // `from` at them in the staging buffer (read kPlainRead at a time) and
    // moves `out` past as many; whether the file ends or fails (readError) there.
    bool readPlain(const unsigned char*& from, std::span<unsigned char>& out, bool& readError);
    // The checking thread: checks the filled slots in turn until none follows
    // or one fails its check.
    void checkSlots();
    // Checks the next filled slot and passes it on to the reader, or marks
    // the end of the checked slots when none is filled and none follows;
    // false once no slot follows those checked.
    bool checkNext();
    // Checks the bytes of a slot against the checksums of the members or
    // frames that end in it; false on a mismatch, after which the slot ends
    // where the member does.
    bool check(Slot& slot);
    // Gives back the slot held and takes the next that holds bytes, or
    // (takeNext) the next of any; false when none follows.
    bool next();
    bool takeNext();
    bool failed() const;
    // Reads up to `size` bytes of the file into `to`, counting them; how many,
    // 0 at the end, -1 on an error.
    ssize_t readFile(unsigned char* to, std::size_t size);

    const int fd_;
    const std::unique_ptr<Decoder> decoder_;     // null for a plain file
    const std::unique_ptr<ContentCheck> check_;  // the checking thread's, when the decoder leaves the checksums to it
    const char* const format_;
    const std::size_t slotSize_;
    // The reading thread's: the bytes of a slot are read or decoded here, in
    // its own cache, and then stored into the slot.
    // Memory that read() fills, aligned to a page: on some processors the
    // kernel's copy runs several times slower into a buffer that begins a few
    // bytes past a page boundary, where a large allocation begins.
    struct FreeBytes {
        void operator()(unsigned char* bytes) const noexcept { std::free(bytes); }
    };
    using PageBytes = std::unique_ptr<unsigned char[], FreeBytes>;
    static PageBytes pageBytes(std::size_t size);

    const PageBytes staging_;
    const std::size_t fileSize_;
    const PageBytes file_;               // compressed bytes as read (of a plain file, the head only)
    std::size_t headSize_;               // bytes of file_ that are the head, before the first read
    std::span<const unsigned char> in_;  // the producer's: compressed bytes of file_ not yet decoded
    bool inputEnded_ = false;            // ... and no more follow
    std::size_t staged_ = 0;             // of a plain file: the bytes of staging_ given to slots
    std::size_t stagedEnd_ = 0;          // ... and those read into it
    bool plainEnded_ = false;            // ... and the file ended after them
    bool plainFailed_ = false;           // ... on a read error
    std::atomic<std::uint64_t> fileBytesRead_;

    std::array<Slot, kSlots> slots_;
    mutable std::mutex mutex_;
    std::condition_variable toCheck_;  // kBatch slots wait for their check, or the data ended
    std::condition_variable ready_;    // kBatch slots are ready for the reader, or no more follow
    std::condition_variable freed_;    // kBatch slots are free, or the reader stops
    // Under mutex_. Slots are filled, then checked when there is a check, then
    // read; produced_ >= checked_ >= consumed_, and without a check the first two are one.
    std::uint64_t produced_ = 0;  // slots filled so far
    std::uint64_t checked_ = 0;   // slots ready for the reader so far
    std::uint64_t consumed_ = 0;  // slots given back by the reader
    bool ended_ = false;          // no slot follows those produced
    bool failed_ = false;         // ... because of a problem (problem_) or a read error
    bool checkEnded_ = false;     // no slot follows those checked
    bool checkFailed_ = false;    // ... because the last did not match its checksum
    bool stopping_ = false;       // the reader needs no more bytes
    std::string problem_;
    std::exception_ptr error_;

    // The reader's own: whether it holds slot consumed_ % kSlots, and how far
    // it has read it.
    bool holding_ = false;
    std::size_t readPosition_ = 0;
    std::uint64_t givenBack_ = 0;  // bytes of the slots given back
    bool unchecked_ = false;       // ... some of which came from a unit without a checksum
    std::uint64_t verified_ = 0;   // where the last unit that passed its check ends, of the slots taken

    bool here_ = false;  // the reader fills and checks the slots itself

    std::thread thread_;
    std::thread checkThread_;  // when there is a check
};

}  // namespace kelvast
