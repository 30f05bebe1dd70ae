#include "cli/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kelvast {

namespace {

// The temporary file to remove if the process is interrupted.
char interruptedPath[8192];
volatile std::sig_atomic_t havePath = 0;

extern "C" void removeAndDie(int sig) {
    if (havePath) ::unlink(interruptedPath);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void watchSignals(const std::string& path) {
    if (path.size() >= sizeof interruptedPath) return;
    std::memcpy(interruptedPath, path.c_str(), path.size() + 1);
    havePath = 1;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, removeAndDie);
}

void unwatchSignals() {
    havePath = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// `path` with symbolic links in its last component followed, also to a file
// that does not exist yet.
std::string followLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        std::vector<char> target(4096);
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return path;
        std::string link(target.data(), static_cast<std::size_t>(n));
        path = link.front() == '/' ? link : directoryOf(path) + "/" + link;
    }
    return path;
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

int OutputFile::open(const std::string& path, const struct stat& input) {
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && existing.st_dev == input.st_dev && existing.st_ino == input.st_ino) {
        std::printf("\nOutput file %s is the input file; nothing was written", path.c_str());
        return kStatusOutputIsInput;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or FIFO is written as it is; a directory fails here.
        stream_ = std::fopen(path.c_str(), "w");
    } else {
        target_ = followLinks(path);
        std::string name = directoryOf(target_) + "/.kelvast-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd >= 0) {
            temporary_ = name;
            watchSignals(temporary_);
            const mode_t mode = exists ? existing.st_mode & 07777 : 0666 & ~currentUmask();
            if (exists && ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
                // Only the owner's group may be kept, or nothing: the text still goes in place.
            }
            ::fchmod(fd, mode);
            stream_ = ::fdopen(fd, "w");
            if (!stream_) ::close(fd);
        }
    }
    if (!stream_) {
        discard();
        std::printf("\nOutput file %s could not be opened for write", path.c_str());
        return kStatusOutputOpen;
    }
    return 0;
}

int OutputFile::openDescriptor(int fd, const std::string& name) {
    if (fd >= 0) stream_ = ::open_memstream(&memory_, &memorySize_);
    if (!stream_) {
        std::printf("\nOutput file %s could not be opened for write", name.c_str());
        return kStatusOutputOpen;
    }
    descriptor_ = fd;
    return 0;
}

int OutputFile::commit() {
    if (descriptor_ >= 0) {
        bool ok = std::fclose(stream_) == 0;
        stream_ = nullptr;
        for (std::size_t done = 0; ok && done < memorySize_;) {
            const ssize_t n = ::write(descriptor_, memory_ + done, memorySize_ - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EINTR)
                ok = false;
        }
        discard();
        return ok ? 0 : kStatusOutputOpen;
    }
    bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
    if (ok && !temporary_.empty()) ok = ::fsync(::fileno(stream_)) == 0;
    ok &= std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (ok && !temporary_.empty()) {
        ok = std::rename(temporary_.c_str(), target_.c_str()) == 0;
        if (ok) {
            temporary_.clear();
            unwatchSignals();
            // Make the new directory entry durable too.
            const int dir = ::open(directoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                ::fsync(dir);
                ::close(dir);
            }
        }
    }
    if (!ok) discard();
    return ok ? 0 : kStatusOutputOpen;
}

void OutputFile::discard() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    std::free(memory_);
    memory_ = nullptr;
    descriptor_ = -1;
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
        unwatchSignals();
    }
}

}  // namespace kelvast
