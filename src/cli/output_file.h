// The output file, written so that a failing run leaves the output path as it
// was: the text goes to a temporary file beside the target, which replaces the
// target only once it is complete and synced. A path that exists and is not a
// regular file (a FIFO, a terminal, /dev/null) is written directly.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace kelvast {

constexpr int kStatusOutputOpen = -3;  // also: the output could not be written
constexpr int kStatusOutputIsInput = -4;

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { discard(); }

    // Prepares `path` for writing. Returns 0, kStatusOutputIsInput when it names
    // the file `input` describes, or kStatusOutputOpen.
    int open(const std::string& path, const struct stat& input);
    // Prepares the text for the file descriptor `fd` (standard output, named
    // `name` in messages): it is kept in memory and written there whole by
    // commit(), so that a failing run writes nothing. Returns 0 or
    // kStatusOutputOpen.
    int openDescriptor(int fd, const std::string& name);
    std::FILE* stream() { return stream_; }
    // Flushes, syncs and closes the text and puts it in place. Returns 0 or
    // kStatusOutputOpen when any of that failed (the target is then unchanged).
    int commit();
    // Drops the text written so far; the target stays as it was.
    void discard();

private:
    std::FILE* stream_ = nullptr;
    std::string target_;     // the file the text is for, symbolic links followed
    std::string temporary_;  // empty when writing directly
    int descriptor_ = -1;    // for openDescriptor(): where commit() writes the text kept in memory_
    char* memory_ = nullptr;
    std::size_t memorySize_ = 0;
};

}  // namespace kelvast
