#include "cli/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "input/byte_source.h"
#include "input/messages.h"
#include "input/utf8_text.h"

namespace kelvast {

namespace {

// The named temporary to remove if a termination signal arrives, or null. It
// is set and cleared only while signals are blocked.
const char* volatile interruptedPath = nullptr;

SavedSignalActions previousActions;

extern "C" void removeAndDie(int sig) {
    if (const char* path = interruptedPath) ::unlink(path);
    // SA_RESETHAND has restored the default action, which ends the process
    // once the handler returns.
    ::raise(sig);
}

// Removes `path` when a termination signal arrives. Call with signals held.
void watchSignals(const std::string& path) {
    interruptedPath = path.c_str();
    catchTerminationSignals(removeAndDie, previousActions);
}

void unwatchSignals() {
    if (!interruptedPath) return;
    interruptedPath = nullptr;
    restoreTerminationSignals(previousActions);
}

// Where a regular output file goes: `path` with symbolic links in its last
// component followed, also to a name that does not exist yet. Sets `error`
// to an errno value when the chain cannot be followed.
std::string followLinks(std::string path, int& error) {
    constexpr int kMaxLinks = 40;  // as the kernel allows before ELOOP
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            // A free name; a missing directory on the way shows when the file is created.
            if (errno != ENOENT) error = errno;
            return path;
        }
        if (!S_ISLNK(st.st_mode)) return path;
        std::vector<char> text(4096);
        const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
        if (n < 0 || static_cast<std::size_t>(n) >= text.size()) {
            error = n < 0 ? errno : ENAMETOOLONG;
            return path;
        }
        const std::string link(text.data(), static_cast<std::size_t>(n));
        path = link.front() == '/' ? link : directoryOf(path) + "/" + link;
    }
    error = ELOOP;
    return path;
}

// The process's umask, which kelvast never changes: read once, as reading
// it means setting it, which threads opening files at once must not do.
mode_t currentUmask() {
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

// A name of the form ".kelvast-XXXXXX" in `directory`, as mkstemp makes them.
std::string freshName(const std::string& directory) {
    static std::uint64_t counter = 0;
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    // splitmix64 over the time, the process and a counter.
    std::uint64_t x = static_cast<std::uint64_t>(t.tv_nsec) ^ (static_cast<std::uint64_t>(t.tv_sec) << 30) ^
                      (static_cast<std::uint64_t>(::getpid()) << 48) ^ ++counter * 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    x ^= x >> 31;
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = directory + "/.kelvast-";
    for (int i = 0; i < 6; ++i, x /= 62) name += kLetters[x % 62];
    return name;
}

// Gives the unnamed file open as `fd` the name `to`. Returns 0 or an errno value.
int linkUnnamed(int fd, const std::string& to) {
    // Through /proc needs no privilege; AT_EMPTY_PATH serves where /proc is not mounted.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
    if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno;
}

// What an existing output file holds, as far as replacing it goes.
enum class Existing { Replaceable, Foreign, Absent };

// Whether the regular file open as `fd` is empty or an include file kelvast
// wrote: its first line that is not blank begins with "#declare ".
bool holdsInclude(int fd) {
    static constexpr std::string_view kDeclare = "#declare ";
    char head[4096];
    std::size_t size = 0;
    std::size_t at = 0;  // the first byte that is not blank
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, head + size, sizeof head - size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
        offset += n;
        while (at < size && (head[at] == '\n' || head[at] == '\r' || head[at] == ' ' || head[at] == '\t')) ++at;
        if (size - at >= kDeclare.size()) break;
        if (at == size) size = at = 0;  // all blank so far: read on
        if (size == sizeof head) break;
    }
    return at == size || std::string_view(head + at, size - at).starts_with(kDeclare);
}

// Whether the regular file at `path` may be replaced, read through one
// descriptor of it; `st` receives what it is.
Existing examine(const std::string& path, struct stat& st) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Existing::Absent : Existing::Foreign;
    Existing result = Existing::Foreign;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && holdsInclude(fd)) result = Existing::Replaceable;
    ::close(fd);
    return result;
}

bool sameVersion(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Makes the directory entries made in `directory` durable.
void syncDirectory(const std::string& directory) {
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

}  // namespace

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int OutputFile::fail(const char* what, int error) {
    printError("\nOutput file %s %s: %s", path_.c_str(), what, std::strerror(error));
    return kStatusOutputOpen;
}

int OutputFile::refuseForeign() {
    printError(
        "\nOutput file %s exists and is not an include file kelvast wrote; nothing was written (use --force "
        "to replace it)",
        path_.c_str());
    return kStatusOutputOpen;
}

int OutputFile::prepare(const std::string& path, const struct stat& input, struct stat& existing) {
    path_ = escapedForMessage(path);
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return fail("could not be opened for write", errno);
    if (exists && existing.st_dev == input.st_dev && existing.st_ino == input.st_ino) {
        printError("\nOutput file %s is the input file; nothing was written", path_.c_str());
        return kStatusOutputIsInput;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or FIFO is written as it is; a directory fails here.
        stream_ = std::fopen(path.c_str(), "w");
        if (!stream_) return fail("could not be opened for write", errno);
        return 0;
    }
    int error = 0;
    target_ = followLinks(path, error);
    if (error) return fail("could not be opened for write", error);
    // Replacing a file the user may not write would go round its protection,
    // as a shell's '>' does not.
    if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        printError("\nOutput file %s is write-protected; nothing was written", path_.c_str());
        return kStatusOutputOpen;
    }
    if (exists && !force_ && examine(target_, checked_) != Existing::Replaceable) return refuseForeign();
    targetExists_ = exists;
    return 0;
}

// The new text keeps the owner's group and the mode of the file it replaces.
void OutputFile::keepOwnerAndMode(int fd, const struct stat& existing) {
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        // Only the owner's group may be kept, or nothing: the text still goes in place.
    }
    ::fchmod(fd, existing.st_mode & 07777);
}

int OutputFile::open(const std::string& path, const struct stat& input, Temporary temporary) {
    struct stat existing {};
    if (const int status = prepare(path, input, existing)) return status;
    if (stream_) return 0;  // written directly
    const std::string directory = directoryOf(target_);
    int fd = -1;
    if (temporary != Temporary::Named) {
        fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        unnamed_ = fd >= 0;
    }
    if (fd < 0) {
        const SignalsHeld held;
        std::string name = directory + "/.kelvast-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return fail("could not be opened for write", errno);
        temporary_ = name;
        watchSignals(temporary_);
    }
    if (targetExists_)
        keepOwnerAndMode(fd, existing);
    else
        ::fchmod(fd, 0666 & ~currentUmask());
    stream_ = ::fdopen(fd, "w");
    if (!stream_) {
        const int cause = errno;
        ::close(fd);
        discard();
        return fail("could not be opened for write", cause);
    }
    return 0;
}

int OutputFile::openStaged(const std::string& path, StagingArea& area, std::uint64_t game) {
    // A new file gets the mode the umask leaves, as it is created.
    stagedFor_ = directoryOf(path);
    stagedFd_ = area.create(stagedFor_, game, 0666);
    if (stagedFd_ < 0) {
        path_ = escapedForMessage(path);
        return fail("could not be opened for write", errno);
    }
    staged_ = &area;
    game_ = game;
    path_ = path;  // escaped only for a message
    return 0;
}

int OutputFile::writeStaged(std::string_view text) {
    int error = writeAll(stagedFd_, text.data(), text.size());
    // Starts writing the file out now, on the calling thread, so that the
    // disk works while the run converts the next games and the sync that
    // makes the file durable finds little left to write. A failure to write
    // out is reported by that sync.
    if (!error) ::sync_file_range(stagedFd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(stagedFd_) != 0 && !error && errno != EINTR) error = errno;
    stagedFd_ = -1;
    if (error) {
        discard();
        path_ = escapedForMessage(path_);
        return fail("could not be written", error);
    }
    staged_ = nullptr;  // the file waits in the area
    return 0;
}

int OutputFile::placeStaged(const std::string& path, const struct stat& input, StagingArea& area, std::uint64_t game,
                            bool syncFile) {
    const std::string directory = directoryOf(path);
    // Most files take a free name, given only if no file (nor a symbolic
    // link) appeared there meanwhile: then there is nothing to look at.
    if (!syncFile && area.placeNew(directory, game, path) == 0) return 0;
    staged_ = &area;  // dropped by discard() unless it is renamed
    game_ = game;
    stagedFor_ = directory;
    struct stat existing {};
    int status = prepare(path, input, existing);
    if (status == 0 && !stream_ && directoryOf(target_) == directory) {
        int error = 0;
        const int fd = area.open(directory, game, O_RDONLY);
        if (fd < 0) error = errno;
        if (fd >= 0 && targetExists_) keepOwnerAndMode(fd, existing);
        if (fd >= 0 && syncFile && ::fsync(fd) != 0) error = errno;
        if (fd >= 0) ::close(fd);
        if (!error) error = stillReplaceable() ? area.place(directory, game, target_) : kForeign;
        if (error == 0) staged_ = nullptr;
        status = error == kForeign ? refuseForeign() : error ? fail("could not be written", error) : 0;
    } else if (status == 0) {
        // Written directly, or in the directory the link leads to: the text
        // is copied there as a single conversion writes it.
        status = copyStaged(path, input, area, directory, game);
    }
    discard();
    return status;
}

int OutputFile::copyStaged(const std::string& path, const struct stat& input, const StagingArea& area,
                           const std::string& directory, std::uint64_t game) {
    if (!stream_)
        if (const int status = open(path, input)) return status;
    const int fd = area.open(directory, game, O_RDONLY);
    if (fd < 0) {
        const int error = errno;
        discard();
        return fail("could not be written", error);
    }
    char buffer[16384];
    ssize_t n;
    while ((n = readSome(fd, reinterpret_cast<unsigned char*>(buffer), sizeof buffer)) > 0)
        std::fwrite(buffer, 1, static_cast<std::size_t>(n), stream_);  // a failed write shows in commit
    const int error = n < 0 ? errno : 0;
    ::close(fd);
    if (error) {
        discard();
        return fail("could not be written", error);
    }
    return commit();
}

int OutputFile::openDescriptor(int fd, const std::string& name) {
    path_ = name;
    if (fd < 0) return fail("could not be opened for write", EBADF);
    held_ = std::make_unique<HeldText>();
    stream_ = held_->open();
    if (!stream_) return fail("could not be opened for write", errno ? errno : ENOMEM);
    descriptor_ = fd;
    return 0;
}

// Writes the text held back to the descriptor; returns 0 or the error.
int OutputFile::writeHeld() {
    stream_ = nullptr;  // closed by the HeldText
    return held_->writeTo(descriptor_);
}

// Whether the target may still be replaced, checked right before the new
// text takes its name: a file that appeared or changed since open() is read
// again.
bool OutputFile::stillReplaceable() {
    if (force_) return true;
    struct stat now {};
    if (::stat(target_.c_str(), &now) != 0) return errno == ENOENT;
    if (targetExists_ && sameVersion(now, checked_)) return true;
    return examine(target_, now) != Existing::Foreign;
}

int OutputFile::putInPlace() {
    const SignalsHeld held;  // nothing but SIGKILL or power loss between link and rename
    if (!stillReplaceable()) return kForeign;
    if (unnamed_) {
        const int fd = ::fileno(stream_);
        int error = targetExists_ ? EEXIST : linkUnnamed(fd, target_);
        if (error == 0) {
            syncDirectory(directoryOf(target_));
            return 0;
        }
        if (error != EEXIST) return error;
        // A name cannot be linked over an existing one: link the file beside
        // it, then rename that over it.
        for (int tries = 0; tries < 100 && error == EEXIST; ++tries) {
            temporary_ = freshName(directoryOf(target_));
            error = linkUnnamed(fd, temporary_);
        }
        if (error) {
            temporary_.clear();
            return error;
        }
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) return errno;
    unwatchSignals();
    temporary_.clear();
    syncDirectory(directoryOf(target_));
    return 0;
}

int OutputFile::commit() {
    if (descriptor_ >= 0) {
        const int error = writeHeld();
        discard();
        return error ? fail("could not be written", error) : 0;
    }
    const bool direct = !unnamed_ && temporary_.empty();
    errno = 0;
    int error = !stream_ || (std::fflush(stream_) == 0 && !std::ferror(stream_)) ? 0 : errno ? errno : EIO;
    if (!error && !direct && ::fsync(::fileno(stream_)) != 0) error = errno;
    if (!error && !direct) error = putInPlace();
    if (error == kForeign) {
        discard();
        return refuseForeign();
    }
    // A file put in place is synced already; only a direct write can still fail here.
    if (stream_ && std::fclose(stream_) != 0 && !error && direct) error = errno;
    stream_ = nullptr;
    if (error) {
        discard();
        return fail("could not be written", error);
    }
    return 0;
}

void OutputFile::discard() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    held_.reset();
    descriptor_ = -1;
    if (stagedFd_ >= 0) ::close(stagedFd_);
    stagedFd_ = -1;
    if (staged_) staged_->drop(stagedFor_, game_);
    staged_ = nullptr;
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        const SignalsHeld held;
        unwatchSignals();
        temporary_.clear();
    }
}

}  // namespace kelvast
