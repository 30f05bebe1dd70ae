/*
 * Gathers text through a stdio stream whose write callback is take(), which appends to memory
 * until spill() moves everything to a file. writeTo() closes the stream first, so that bytes still
 * in the stdio buffer pass through take() before anything is copied out. The first error is kept
 * in error_ and makes later writes fail.
 */
#include "cli/held_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace kelvast {

int writeAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // A write that makes no progress would otherwise repeat forever.
        if (n == 0) return EIO;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

namespace {

// A file without a name in `directory`, open for reading and writing; -1
// (errno set) when none can be made.
int unnamedFile(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Other errors, such as ENOENT for a missing directory, are returned without trying a named
    // file.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // No unnamed files there: a named one, removed at once.
    std::string name = directory + "/.kelvast-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

}  // namespace

HeldText::~HeldText() {
    // Closing the stream flushes it through take(), which may still need file_, so the descriptor
    // is closed second.
    if (stream_) std::fclose(stream_);
    if (file_ >= 0) ::close(file_);
}

std::FILE* HeldText::open() {
    const cookie_io_functions_t io{nullptr, take, nullptr, closed};
    stream_ = ::fopencookie(this, "w", io);
    return stream_;
}

ssize_t HeldText::take(void* self, const char* bytes, std::size_t size) {
    auto& text = *static_cast<HeldText*>(self);
    // A cookie write function reports failure as 0, not as a negative value.
    if (text.error_) return 0;
    // Text of exactly kInMemory bytes stays in memory; one byte more spills.
    if (text.file_ < 0 && text.memory_.size() + size <= kInMemory) {
        text.memory_.append(bytes, size);
        return static_cast<ssize_t>(size);
    }
    if (text.file_ < 0 && !text.spill()) return 0;
    if ((text.error_ = writeAll(text.file_, bytes, size)) != 0) return 0;
    return static_cast<ssize_t>(size);
}

int HeldText::closed(void* self) {
    // Keeps the destructor from closing the stream again after writeTo().
    static_cast<HeldText*>(self)->stream_ = nullptr;
    return 0;
}

bool HeldText::spill() {
    file_ = unnamedFile(directory_);
    if (file_ < 0) {
        error_ = errno;
        return false;
    }
    error_ = writeAll(file_, memory_.data(), memory_.size());
    std::string().swap(memory_);  // gives the memory back
    return error_ == 0;
}

int HeldText::writeTo(int fd) {
    // An error take() recorded is the real cause, so errno from the close does not replace it.
    if (stream_ && std::fclose(stream_) != 0 && !error_) error_ = errno ? errno : EIO;
    if (error_) return error_;
    if (file_ < 0) return writeAll(fd, memory_.data(), memory_.size());
    std::vector<char> chunk(std::size_t{1} << 16);
    for (off_t at = 0;;) {
        // Reads at an explicit offset, as the descriptor's own position is at the end after the
        // writes.
        const ssize_t n = ::pread(file_, chunk.data(), chunk.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (const int error = writeAll(fd, chunk.data(), static_cast<std::size_t>(n))) return error;
        at += n;
    }
}

}  // namespace kelvast
