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
// a text given as the output by mistake is kept.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cli/held_text.h"

namespace kelvast {

constexpr int kStatusOutputOpen = -3;  // also: the output could not be written
constexpr int kStatusOutputIsInput = -4;
constexpr int kStatusNoUnnamedFile = -7;  // open(UnnamedOnly): the file system has no unnamed files

class OutputFile {
public:
    // How the new text is held until it is complete: Unnamed falls back to
    // Named where the file system has no unnamed files; UnnamedOnly returns
    // kStatusNoUnnamedFile when no unnamed file can be made (the caller opens
    // it as Named then, which says why if that fails too), for a caller that
    // opens files on several threads (only one named temporary at a time is
    // removed on a termination signal).
    enum class Temporary { Unnamed, Named, UnnamedOnly };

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
    std::FILE* stream() { return stream_; }
    // Whether the text goes to a file without a name, which a run over many
    // games may keep open until it has synced the file system once for all.
    bool unnamed() const { return unnamed_; }
    // Whether a file of that name exists, which commit() replaces: it links
    // the new text beside it under a name of its own for an instant, with
    // signals held, before the rename.
    bool replaces() const { return targetExists_; }
    // Hands the text written so far to the kernel and closes the stream,
    // keeping the file open by its descriptor for commit(), so that a caller
    // holding many files holds no stream for each. Returns 0, or
    // kStatusOutputOpen with a message when a write failed.
    int flush();
    // The descriptor of the file being written.
    int fileDescriptor() const { return stream_ ? ::fileno(stream_) : parked_; }
    // Whether commit() makes the file durable itself (Now), or the caller has
    // synced its file system after flush() and syncs the directory entry
    // later (Done).
    enum class Sync { Now, Done };
    // Flushes, syncs and closes the text and puts it in place. Returns 0, or
    // kStatusOutputOpen with a message giving the reason when a write or any
    // of that failed (the target is then unchanged).
    int commit(Sync sync = Sync::Now);
    // Drops the text written so far; the target stays as it was.
    void discard();

private:
    int fail(const char* what, int error);
    int refuseForeign();
    // putInPlace()'s result when the target turned out not to be replaceable.
    static constexpr int kForeign = -1;
    bool stillReplaceable();
    int putInPlace(Sync sync);
    int writeHeld();

    std::FILE* stream_ = nullptr;
    int parked_ = -1;     // after flush(): the file, its stream closed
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
};

}  // namespace kelvast
