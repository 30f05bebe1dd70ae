// The output file, written so that a run leaves the output path either as it
// was or holding the whole new text, and nothing else behind. The text goes to
// a file without a name (O_TMPFILE) in the target's directory, which the
// kernel drops however the process ends; once complete and synced it gets a
// name beside the target and is renamed over it. Where the file system has no
// unnamed files, a named temporary ".kelvast-XXXXXX" beside the target is used
// instead and removed on the termination signals. A path that exists and is
// not a regular file (a FIFO, a terminal, /dev/null) is written directly.
// An existing regular file is replaced only when it is empty or its first
// line that is not blank begins with "#declare ", as every include file
// kelvast writes does, unless the caller forces it: a PGN file, an image or
// a text given as the output by mistake is kept. A run over many games
// writes each text into a StagingArea instead, and puts it in place later
// with the same checks.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "cli/held_text.h"
#include "cli/staging.h"

namespace kelvast {

constexpr int kStatusOutputOpen = -3;  // also: the output could not be written
constexpr int kStatusOutputIsInput = -4;

// The directory part of `path`: "." for a name alone.
std::string directoryOf(const std::string& path);

class OutputFile {
public:
    // How the new text is held until it is complete: Unnamed falls back to
    // Named where the file system has no unnamed files.
    enum class Temporary { Unnamed, Named };

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { discard(); }

    // Replace an existing regular file whatever it holds (--force).
    void setForce(bool force) { force_ = force; }
    // Prepares `path` for writing. Returns 0, kStatusOutputIsInput when it
    // names the file `input` describes, or kStatusOutputOpen (a symbolic-link
    // loop, a write-protected file, a file kelvast did not write, a missing
    // directory, ...), with a message.
    int open(const std::string& path, const struct stat& input, Temporary temporary = Temporary::Unnamed);
    // Prepares the text for the file descriptor `fd` (standard output, named
    // `name` in messages): it is held back (see HeldText) and written there
    // whole by commit(), so that a failing run writes nothing. Returns 0 or
    // kStatusOutputOpen.
    int openDescriptor(int fd, const std::string& name);
    // For a run over many games: the text for `path` goes to the file of
    // `game` in `area`, which writeStaged() leaves there, unsynced, for
    // placeStaged(). Nothing is looked up at `path` yet, so that threads
    // writing files at once never wait for the lock of its directory.
    // Returns 0 or kStatusOutputOpen with a message.
    int openStaged(const std::string& path, StagingArea& area, std::uint64_t game);
    // After openStaged(): hands `text`, all of the file, to the kernel and
    // closes the file. Returns 0, or kStatusOutputOpen with a message when a
    // write failed (the file is dropped then).
    int writeStaged(std::string_view text);
    // Puts the file of `game` waiting in `area` in place at `path`, once the
    // run has synced its file system (or, with `syncFile`, syncing it first),
    // as open() and commit() would: a free name takes it at once; a file
    // there is replaced only as open() allows (it keeps its mode), and a
    // device, a FIFO or a symbolic link to another directory gets the text
    // through open() and commit(). The file waiting is gone afterwards.
    // Returns 0, kStatusOutputIsInput or kStatusOutputOpen with a message
    // (the target unchanged).
    int placeStaged(const std::string& path, const struct stat& input, StagingArea& area, std::uint64_t game,
                    bool syncFile);
    std::FILE* stream() { return stream_; }
    // Flushes, syncs and closes the text and puts it in place. Returns 0, or
    // kStatusOutputOpen with a message giving the reason when a write or any
    // of that failed (the target is then unchanged).
    int commit();
    // Drops the text written so far; the target stays as it was.
    void discard();

private:
    int fail(const char* what, int error);
    int refuseForeign();
    // What open() and placeStaged() check before the text goes to `path`:
    // sets `existing`, and opens the stream of a path written directly.
    int prepare(const std::string& path, const struct stat& input, struct stat& existing);
    void keepOwnerAndMode(int fd, const struct stat& existing);
    // Writes the file of `game` waiting in `area` to `path` through open() (unless the
    // stream is open already) and commit().
    int copyStaged(const std::string& path, const struct stat& input, const StagingArea& area,
                   const std::string& directory, std::uint64_t game);
    // putInPlace()'s result when the target turned out not to be replaceable.
    static constexpr int kForeign = -1;
    bool stillReplaceable();
    int putInPlace();
    int writeHeld();

    std::FILE* stream_ = nullptr;
    std::string path_;    // as given, for messages (escaped as quoted text is)
    std::string target_;  // the file the text is for, symbolic links followed
    bool targetExists_ = false;
    bool force_ = false;
    // The existing target as it was found replaceable: compared again right
    // before the new text takes its name.
    struct stat checked_ {};
    bool unnamed_ = false;   // the text is in a file without a name
    std::string temporary_;  // the named temporary, while there is one
    int descriptor_ = -1;    // for openDescriptor(): where commit() writes the text held_
    std::unique_ptr<HeldText> held_;
    StagingArea* staged_ = nullptr;  // for openStaged(): where the file waits, until it is complete
    int stagedFd_ = -1;
    std::uint64_t game_ = 0;
    std::string stagedFor_;  // ... the directory it is for
};

}  // namespace kelvast
