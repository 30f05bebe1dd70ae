// Text held back until it is known to be wanted, as the include file for
// standard output is until the run succeeds: in memory up to kInMemory
// bytes, past that in an unnamed temporary file (O_TMPFILE in /tmp; a file
// removed as soon as it is made where the file system has no unnamed ones),
// so that memory stays bounded whatever the size of the text.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

namespace kelvast {

// Writes all `size` bytes to `fd`, again where a write is cut short or
// interrupted; 0 or an errno value.
int writeAll(int fd, const char* bytes, std::size_t size);

class HeldText {
public:
    static constexpr std::size_t kInMemory = std::size_t{4} << 20;

    // `directory`: where the temporary file is made.
    explicit HeldText(std::string directory = "/tmp") : directory_(std::move(directory)) {}
    ~HeldText();
    HeldText(const HeldText&) = delete;
    HeldText& operator=(const HeldText&) = delete;

    // The stream the text is written to; null (errno set) when it cannot be
    // made. A write that cannot be held (no temporary file, a full disk)
    // puts the stream in error, with error() telling why.
    std::FILE* open();
    // Closes the stream and writes the whole text to `fd`. Returns 0 or an
    // errno value.
    int writeTo(int fd);
    int error() const { return error_; }
    // Bytes of the text kept in memory.
    std::size_t inMemory() const { return memory_.capacity(); }

private:
    static ssize_t take(void* self, const char* bytes, std::size_t size);
    static int closed(void* self);
    // Moves the text so far into a temporary file; false (error_ set) when
    // none can be made.
    bool spill();

    std::string directory_;
    std::FILE* stream_ = nullptr;
    std::string memory_;
    int file_ = -1;
    int error_ = 0;
};

}  // namespace kelvast
