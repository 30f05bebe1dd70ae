#include "cli/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace kelvast {

namespace {

constexpr int kTerminationSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2};
static_assert(std::size(kTerminationSignals) == std::size(SavedSignalActions{}.actions));

// The directories of the area in use, for the signal handler.
std::atomic<StagingArea::Dir*> watched = nullptr;

// The file name of `game`'s file: its number.
struct GameName {
    char text[24];
    explicit GameName(std::uint64_t game) { *std::to_chars(text, text + sizeof text - 1, game).ptr = '\0'; }
};

// Removes every entry of the directory open as `fd` (with `flags` for
// unlinkat); with system calls alone, as a signal handler may make them.
void removeEntries(int fd, int flags) {
    alignas(8) static char entries[8192];
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, entries, sizeof entries);
        if (n <= 0) return;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            ::unlinkat(fd, name, flags);
        }
    }
}

// Removes the hidden directory of `d` with all it holds. Threads that go on
// writing may add a file meanwhile, so it tries again a few times.
void removeDirectory(const StagingArea::Dir& d) {
    for (int tries = 0; tries < 100; ++tries) {
        for (const int fd : d.fds)
            if (fd >= 0) removeEntries(fd, 0);
        const int fd = ::open(d.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        removeEntries(fd, AT_REMOVEDIR);
        ::close(fd);
        if (::rmdir(d.path.c_str()) == 0 || errno != ENOTEMPTY) return;
    }
}

int fdOf(const StagingArea::Dir& d, std::uint64_t game) { return d.fds[game % StagingArea::kSpread]; }

extern "C" void removeStagingAndDie(int sig) {
    for (StagingArea::Dir* d = watched.load(std::memory_order_acquire); d; d = d->next) removeDirectory(*d);
    // SA_RESETHAND has restored the default action, which ends the process
    // once the handler returns.
    ::raise(sig);
}

}  // namespace

void catchTerminationSignals(void (*handler)(int), SavedSignalActions& saved) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESETHAND;
    ::sigfillset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
        ::sigaction(kTerminationSignals[i], nullptr, &saved.actions[i]);
        if (saved.actions[i].sa_handler != SIG_IGN) ::sigaction(kTerminationSignals[i], &action, nullptr);
    }
}

void restoreTerminationSignals(const SavedSignalActions& saved) {
    for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i)
        ::sigaction(kTerminationSignals[i], &saved.actions[i], nullptr);
}

SignalsHeld::SignalsHeld() {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old_);
}

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

StagingArea::StagingArea() { catchTerminationSignals(removeStagingAndDie, signals_); }

StagingArea::~StagingArea() {
    Dir* d = last_.load();
    for (Dir* next; d; d = next) {
        next = d->next;
        removeDirectory(*d);
        for (const int fd : d->fds)
            if (fd >= 0) ::close(fd);
        // Unlinked before it is freed, so that the handler never sees it freed.
        watched.store(next, std::memory_order_release);
        delete d;
    }
    restoreTerminationSignals(signals_);
}

StagingArea::Dir* StagingArea::find(const std::string& directory) const {
    // Most runs write to one directory, made first and found first.
    for (Dir* d = last_.load(std::memory_order_acquire); d; d = d->next)
        if (d->directory == directory) return d;
    errno = ENOENT;
    return nullptr;
}

StagingArea::Dir* StagingArea::dirFor(const std::string& directory) {
    if (Dir* d = find(directory)) return d;
    const std::lock_guard lock(mutex_);
    for (Dir* d = last_.load(); d; d = d->next)
        if (d->directory == directory) return d;
    std::string path = directory + "/.kelvast-XXXXXX";
    if (!::mkdtemp(path.data())) return nullptr;
    auto* d = new Dir{directory, path, {}, 0, last_.load()};
    std::fill(std::begin(d->fds), std::end(d->fds), -1);
    // Watched from the start, so that a signal now removes it too.
    watched.store(d, std::memory_order_release);
    struct stat st {};
    int error = 0;
    const int top = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0 || ::fstat(top, &st) != 0) error = errno;
    for (int i = 0; i < kSpread && !error; ++i) {
        const std::string name = std::to_string(i);
        if (::mkdirat(top, name.c_str(), 0700) != 0 ||
            (d->fds[i] = ::openat(top, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0)
            error = errno;
    }
    if (top >= 0) ::close(top);
    if (error) {
        removeDirectory(*d);
        for (const int fd : d->fds)
            if (fd >= 0) ::close(fd);
        watched.store(d->next, std::memory_order_release);
        delete d;
        errno = error;
        return nullptr;
    }
    d->device = st.st_dev;
    last_.store(d, std::memory_order_release);
    return d;
}

int StagingArea::create(const std::string& directory, std::uint64_t game, mode_t mode) {
    Dir* d = dirFor(directory);
    if (!d) return -1;
    return ::openat(fdOf(*d, game), GameName(game).text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

int StagingArea::rename(const std::string& directory, std::uint64_t game, const std::string& target, unsigned flags) {
    const Dir* d = find(directory);
    if (!d) return errno;
    return ::renameat2(fdOf(*d, game), GameName(game).text, AT_FDCWD, target.c_str(), flags) == 0 ? 0 : errno;
}

int StagingArea::place(const std::string& directory, std::uint64_t game, const std::string& target) {
    return rename(directory, game, target, 0);
}

int StagingArea::placeNew(const std::string& directory, std::uint64_t game, const std::string& target) {
    return rename(directory, game, target, RENAME_NOREPLACE);
}

int StagingArea::open(const std::string& directory, std::uint64_t game, int flags) const {
    const Dir* d = find(directory);
    return d ? ::openat(fdOf(*d, game), GameName(game).text, flags | O_CLOEXEC) : -1;
}

void StagingArea::drop(std::uint64_t game) {
    const GameName name(game);
    for (Dir* d = last_.load(std::memory_order_acquire); d; d = d->next) {
        if (::unlinkat(fdOf(*d, game), name.text, 0) == 0) return;
    }
}

bool StagingArea::sync() {
    bool synced = true;
    std::vector<dev_t> done;
    for (Dir* d = last_.load(std::memory_order_acquire); d; d = d->next) {
        if (std::find(done.begin(), done.end(), d->device) != done.end()) continue;
        done.push_back(d->device);
        if (::syncfs(d->fds[0]) != 0) synced = false;
    }
    return synced;
}

}  // namespace kelvast
