/*
 * Bytes pass through a ring of slots: fillSlot() decodes or copies the file into a slot, check()
 * compares stored checksums where the format has them, and read() or lend() hands the slot to the
 * reader. Each stage normally has its own thread; if one cannot be started, the reader runs the
 * same steps in produceHere(). The counters hold consumed_ <= checked_ <= produced_ <= consumed_ +
 * kSlots and change under mutex_, while a slot's contents are touched without it by the one stage
 * that owns the slot. verifyRead() then tells whether the units behind the bytes used passed their
 * checks.
 */
#include "input/read_ahead_source.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvast {

namespace {

// Copies `size` bytes with stores that go past the caches to memory. A slot's
// old bytes sit in the caches of the threads that read them, and plain stores
// would have to take each of those lines back before writing it, which costs
// the thread that fills the slots more than decoding the bytes does.
void storePastCaches(unsigned char* to, const unsigned char* from, std::size_t size) {
#if defined(__SSE2__)
    // Whole cache lines, each written at once: a line written in parts may
    // reach memory in parts.
    constexpr std::size_t kLine = 64;
    // Streaming stores need an aligned target, so plain copying goes up to the next line boundary:
    // an address 16 past one gives 48 bytes, an aligned one 0 thanks to the outer modulo.
    std::size_t done = std::min(size, (kLine - reinterpret_cast<std::uintptr_t>(to) % kLine) % kLine);
    std::memcpy(to, from, done);
    for (; done + kLine <= size; done += kLine) {
        __m128i part[4];
        for (int i = 0; i < 4; ++i) part[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done) + i);
        for (int i = 0; i < 4; ++i) _mm_stream_si128(reinterpret_cast<__m128i*>(to + done) + i, part[i]);
    }
    _mm_sfence();  // the stores are seen before the slot is handed over
    std::memcpy(to + done, from + done, size - done);
#else
    std::memcpy(to, from, size);
#endif
}

}  // namespace

// Rounds up to whole pages: 5000 bytes take 8192, and 0 is raised to 1 and so takes 4096.
ReadAheadSource::PageBytes ReadAheadSource::pageBytes(std::size_t size) {
    constexpr std::size_t kPage = 4096;
    // aligned_alloc takes whole multiples of the alignment.
    auto* bytes = static_cast<unsigned char*>(
        std::aligned_alloc(kPage, (std::max<std::size_t>(size, 1) + kPage - 1) / kPage * kPage));
    if (!bytes) throw std::bad_alloc();
    return PageBytes(bytes);
}

// The initialisers read decoder_, slotSize_ and fileSize_, so the class must declare these before
// the members computed from them.
ReadAheadSource::ReadAheadSource(int fd, Compression format, const unsigned char* head, std::size_t headSize)
    : fd_(fd),
      decoder_(makeDecoder(format)),
      check_(decoder_ ? decoder_->makeCheck() : nullptr),
      format_(formatName(format)),
      slotSize_(format == Compression::Gzip ? kGzipSlotSize : kSlotSize),
      staging_(pageBytes(decoder_ ? slotSize_ : kPlainRead)),
      fileSize_(std::max(decoder_ ? kFileChunk : 0, headSize)),
      file_(pageBytes(fileSize_)),
      headSize_(headSize),
      fileBytesRead_(headSize) {
    // InputBuffer::borrow() writes its unread bytes in front of a lent chunk, and scans load past
    // its end, so a slot has room on both sides.
    for (Slot& slot : slots_) slot.buffer.reset(new unsigned char[kLendHeadroom + slotSize_ + kLendPadding]);
    if (headSize) std::memcpy(file_.get(), head, headSize);
    // A decoder starts on the head as its first input. Without one, readPlain() fetches the head
    // from file_ itself.
    in_ = std::span<const unsigned char>(file_.get(), decoder_ ? headSize_ : 0);
    // The checking thread first: until slots come, it only waits.
    try {
        if (check_) checkThread_ = std::thread(&ReadAheadSource::checkSlots, this);
        thread_ = std::thread(&ReadAheadSource::produce, this);
    } catch (const std::system_error&) {
        // The system refuses threads (a process limit): the reader does
        // their work.
        stop();
        stopping_ = false;
        here_ = true;
    }
}

ReadAheadSource::~ReadAheadSource() { stop(); }

// The flag is set under the mutex so that a thread about to wait cannot miss it. A thread busy
// with a slot finishes it before it stops.
void ReadAheadSource::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    freed_.notify_one();
    toCheck_.notify_one();
    if (thread_.joinable()) thread_.join();
    if (checkThread_.joinable()) checkThread_.join();
}

// Skips slots without bytes, which exist only to carry the end of a unit.
bool ReadAheadSource::next() {
    while (takeNext())
        if (slots_[consumed_ % kSlots].size > 0) return true;
    return false;
}

bool ReadAheadSource::takeNext() {
    if (holding_) {
        bool wake;
        {
            const std::lock_guard lock(mutex_);
            const Slot& slot = slots_[consumed_ % kSlots];
            // Both totals are taken before consumed_ rises, because the slot may be refilled, and
            // its ends cleared, from then on.
            givenBack_ += slot.size;
            for (const Slot::End& end : slot.ends) unchecked_ |= end.unit.check == UnitEnd::Check::None;
            ++consumed_;
            holding_ = false;
            // The filling thread waits only on a full ring, and the count falls by one at a time,
            // so it meets this value exactly once per wait.
            wake = produced_ - consumed_ == kSlots - kBatch;
        }
        if (wake) freed_.notify_one();
    }
    if (here_) produceHere();
    std::unique_lock lock(mutex_);
    // With fewer than kBatch slots ready the reader sleeps only if it had none at all. After
    // produceHere() a slot is ready or the end is known, so it does not sleep with nobody to wake
    // it.
    if (checked_ == consumed_) ready_.wait(lock, [this] { return checked_ - consumed_ >= kBatch || checkEnded_; });
    if (checked_ == consumed_) {
        // Slots finished before the exception have been read by now.
        if (error_) std::rethrow_exception(error_);
        return false;
    }
    holding_ = true;
    readPosition_ = 0;
    // The slot's units were checked before it was handed over; one that
    // failed is its last.
    for (const Slot::End& end : slots_[consumed_ % kSlots].ends)
        if (!end.failed) verified_ = givenBack_ + end.at;
    return true;
}

// Makes one slot ready at a time. An exception from the decoder goes straight to the reader here,
// not through error_. After the last slot is consumed, one more round lets checkNext() set
// checkEnded_.
void ReadAheadSource::produceHere() {
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            if (checked_ != consumed_ || checkEnded_) return;
        }
        if (!ended_) fillSlot(slots_[produced_ % kSlots]);
        if (check_) checkNext();
    }
}

void ReadAheadSource::checkSlots() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (produced_ == checked_)
                toCheck_.wait(lock, [this] { return stopping_ || produced_ - checked_ >= kBatch || ended_; });
            if (stopping_) return;
        }
        if (!checkNext()) return;
    }
}

bool ReadAheadSource::checkNext() {
    Slot* slot;
    {
        std::unique_lock lock(mutex_);
        if (produced_ == checked_) {
            if (!ended_) return true;
            checkEnded_ = true;
            lock.unlock();
            ready_.notify_one();
            return false;
        }
        // Slots from checked_ up to produced_ belong to this stage, so the check runs without the
        // lock until checked_ rises.
        slot = &slots_[checked_ % kSlots];
    }
    const bool passed = check(*slot);
    bool wake;
    {
        const std::lock_guard lock(mutex_);
        ++checked_;
        // The failed slot still counts as checked: the reader gets its bytes up to the bad end,
        // and nothing after them.
        if (!passed) checkEnded_ = checkFailed_ = true;
        wake = !passed || checked_ - consumed_ == kBatch;
    }
    if (wake) ready_.notify_one();
    return passed;
}

// The checksum runs on across slots: if a member ends at byte 300 of 1000, those 300 complete its
// sum and the other 700 begin the next one.
bool ReadAheadSource::check(Slot& slot) {
    std::size_t from = 0;
    for (Slot::End& end : slot.ends) {
        check_->add({slot.bytes() + from, end.at - from});
        from = end.at;
        // take() must come first in the condition: it also resets the sum, which is needed even
        // where no checksum is stored.
        if (check_->take() != end.unit.checksum && end.unit.check == UnitEnd::Check::Stored) {
            // The slot ends where the member does, marked: verifyRead()
            // refuses what the reader took of it.
            slot.size = end.at;
            std::memset(slot.bytes() + slot.size, 0, kLendPadding);
            end.failed = true;
            slot.ends.resize(static_cast<std::size_t>(&end - slot.ends.data()) + 1);
            return false;
        }
    }
    check_->add({slot.bytes() + from, slot.size - from});
    return true;
}

ssize_t ReadAheadSource::read(unsigned char* to, std::size_t size) {
    for (;;) {
        if (holding_) {
            const Slot& slot = slots_[consumed_ % kSlots];
            if (readPosition_ < slot.size) {
                const std::size_t n = std::min(size, slot.size - readPosition_);
                std::memcpy(to, slot.bytes() + readPosition_, n);
                readPosition_ += n;
                return static_cast<ssize_t>(n);
            }
        }
        if (!next()) return failed() ? -1 : 0;
    }
}

ssize_t ReadAheadSource::lend(unsigned char*& bytes) {
    bytes = nullptr;
    if (!next()) return failed() ? -1 : 0;
    Slot& slot = slots_[consumed_ % kSlots];
    // Marks the slot as wholly read, so that a later read() goes on with the next one.
    readPosition_ = slot.size;
    bytes = slot.bytes();
    return static_cast<ssize_t>(slot.size);
}

// failed_ may be set while good slots still wait in the ring, so callers ask only after next() or
// takeNext() has returned false.
bool ReadAheadSource::failed() const {
    const std::lock_guard lock(mutex_);
    return failed_ || checkFailed_;
}

std::string ReadAheadSource::problem() const {
    const std::lock_guard lock(mutex_);
    // A mismatch goes first, as checking runs behind decoding and so concerns earlier data than
    // problem_ does.
    return checkFailed_ ? checksumMismatch(format_) : problem_;
}

// An exception leaving a thread's function would end the program, so it is kept in error_ for
// takeNext() to rethrow.
void ReadAheadSource::produce() {
    try {
        fill();
    } catch (...) {
        std::condition_variable* next;
        {
            const std::lock_guard lock(mutex_);
            error_ = std::current_exception();
            ended_ = failed_ = true;
            next = &passOn().stage;
        }
        next->notify_one();
    }
}

// Call with mutex_ held. Without a check, new slots and the end count as checked at once and go
// straight to the reader.
ReadAheadSource::NextStage ReadAheadSource::passOn() {
    if (check_) return {toCheck_, produced_ - checked_};
    checked_ = produced_;
    checkEnded_ = ended_;
    return {ready_, checked_ - consumed_};
}

void ReadAheadSource::fill() {
    for (;;) {
        Slot* slot;
        {
            std::unique_lock lock(mutex_);
            if (produced_ - consumed_ == kSlots)
                freed_.wait(lock, [this] { return stopping_ || produced_ - consumed_ <= kSlots - kBatch; });
            if (stopping_) return;
            slot = &slots_[produced_ % kSlots];
        }
        if (!fillSlot(*slot)) return;
    }
}

bool ReadAheadSource::fillSlot(Slot& slot) {
    std::span<unsigned char> out(staging_.get(), slotSize_);
    const unsigned char* from = staging_.get();
    slot.ends.clear();
    bool ends = false;
    bool readError = false;
    std::string problem;
    // Plain data must not enter the loop below, as decoder_ is null: kPlainRead has to be a
    // multiple of slotSize_, so that only the last slot stays partly empty.
    if (!decoder_) ends = readPlain(from, out, readError);
    while (!out.empty() && !ends) {
        if (in_.empty() && !inputEnded_) {
            const ssize_t n = readFile(file_.get(), fileSize_);
            if (n < 0) {
                ends = readError = true;
                break;
            }
            // The decoder is still called with empty input after this, so that it can give out
            // what it holds back.
            inputEnded_ = n == 0;
            in_ = std::span<const unsigned char>(file_.get(), static_cast<std::size_t>(n));
        }
        const std::size_t inBefore = in_.size();
        const std::size_t outBefore = out.size();
        problem = decoder_->decode(in_, out, inputEnded_);
        // The decoder remembers a single end, so it is asked after each call, before another end
        // could replace it.
        if (const auto unit = decoder_->takeEnd()) slot.ends.push_back({slotSize_ - out.size(), *unit});
        // Taking nothing and writing nothing: the data has ended, or
        // the decoder cannot go on.
        const bool stuck = in_.size() == inBefore && out.size() == outBefore;
        // Being stuck with no input left, but more of the file to come, is no problem: the next
        // round reads on.
        if (problem.empty() && stuck && (inputEnded_ || !in_.empty()))
            problem = in_.empty() ? decoder_->endOfInput() : damaged(std::string(format_) + " data cannot be decoded");
        ends = !problem.empty() || (stuck && inputEnded_ && in_.empty());
    }
    const std::size_t size = slotSize_ - out.size();
    storePastCaches(slot.bytes(), from, size);
    std::memset(slot.bytes() + size, 0, kLendPadding);
    std::condition_variable* wake = nullptr;
    {
        const std::lock_guard lock(mutex_);
        slot.size = size;
        // A slot may hold an end and no bytes, as when a member's last byte filled the slot before
        // and its trailer is read only now.
        const bool filled = slot.size > 0 || !slot.ends.empty();
        if (filled) ++produced_;
        if (ends) {
            ended_ = true;
            failed_ = readError || !problem.empty();
            problem_ = problem;
        }
        const NextStage next = passOn();
        if (ends || (filled && next.waiting == kBatch)) wake = &next.stage;
    }
    if (wake) wake->notify_one();
    return !ends;
}

// Takes further slots until it meets the deciding end, so lent bytes are no longer valid
// afterwards. With givenBack_ at 1000 and used at 1300, from is 300: an end at 200 is passed over
// and one at 900 decides.
ByteSource::Verification ReadAheadSource::verifyRead(std::uint64_t used) {
    if (!decoder_) return Verification::Verified;
    // The bytes used end in the slot held, or before it. The first unit end
    // at or after that point ends the unit the last of them came from; every
    // end before it has been checked already.
    std::size_t from = 0;
    if (holding_ && used > givenBack_)
        from = static_cast<std::size_t>(std::min<std::uint64_t>(used - givenBack_, slots_[consumed_ % kSlots].size));
    bool unchecked = unchecked_;
    for (bool held = holding_; held || takeNext(); held = false, from = 0) {
        for (const Slot::End& end : slots_[consumed_ % kSlots].ends) {
            // Counted before the position test, so an earlier unit without a checksum also makes
            // the result Unchecked.
            unchecked |= end.unit.check == UnitEnd::Check::None;
            if (end.at < from) continue;
            if (end.failed) return Verification::Damaged;
            return unchecked ? Verification::Unchecked : Verification::Verified;
        }
    }
    if (failed()) return Verification::Damaged;
    return unchecked ? Verification::Unchecked : Verification::Verified;
}

std::string ReadAheadSource::uncheckedWarning() const {
    return "holds " + std::string(format_) + " data without a checksum: damage to it could not be detected";
}

bool ReadAheadSource::readPlain(const unsigned char*& from, std::span<unsigned char>& out, bool& readError) {
    if (staged_ == stagedEnd_ && !plainEnded_) {
        // The staging buffer is used up: read the next kPlainRead bytes into it.
        staged_ = stagedEnd_ = 0;
        if (headSize_) {
            std::memcpy(staging_.get(), file_.get(), headSize_);
            stagedEnd_ = headSize_;
            headSize_ = 0;
        }
        // Short reads are repeated until the buffer is full, which keeps each slot but the last
        // full.
        while (stagedEnd_ < kPlainRead) {
            const ssize_t n = readFile(staging_.get() + stagedEnd_, kPlainRead - stagedEnd_);
            if (n <= 0) {
                plainEnded_ = true;
                plainFailed_ = n < 0;
                break;
            }
            stagedEnd_ += static_cast<std::size_t>(n);
        }
    }
    const std::size_t size = std::min(out.size(), stagedEnd_ - staged_);
    from = staging_.get() + staged_;
    staged_ += size;
    out = out.subspan(size);
    readError = plainFailed_;
    // True with the last staged bytes, so a read error is reported after the data before it.
    return plainEnded_ && staged_ == stagedEnd_;
}

ssize_t ReadAheadSource::readFile(unsigned char* to, std::size_t size) {
    const ssize_t n = readSome(fd_, to, size);
    // Relaxed order is enough, as no other data is published through this count.
    if (n > 0) fileBytesRead_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    return n;
}

}  // namespace kelvast
