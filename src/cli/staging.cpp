#include "cli/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <string>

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

int spreadOf(std::uint64_t game) { return static_cast<int>(game % StagingArea::kSpread); }

// The path of the directory of `game` in `d`, and of its file there.
std::string spreadPath(const StagingArea::Dir& d, std::uint64_t game) {
    return d.path + '/' + std::to_string(spreadOf(game));
}
std::string filePath(const StagingArea::Dir& d, std::uint64_t game) {
    return spreadPath(d, game) + '/' + GameName(game).text;
}

// Removes every entry of the directory open as `fd`, the directories among
// them with what they hold (one level down); with system calls alone, as a
// signal handler may make them.
void removeEntries(int fd, int depth = 0) {
    alignas(8) static char entries[2][8192];
    char* buffer = entries[depth];
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof entries[0]);
        if (n <= 0) return;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            if (entry->d_type == DT_DIR && depth == 0) {
                const int inner = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (inner >= 0) {
                    removeEntries(inner, 1);
                    ::close(inner);
                }
                ::unlinkat(fd, name, AT_REMOVEDIR);
            } else {
                ::unlinkat(fd, name, 0);
            }
        }
    }
}

// Removes the hidden directory of `d` with all it holds. Threads that go on
// writing may add a file meanwhile, so it tries again a few times.
void removeDirectory(const StagingArea::Dir& d) {
    for (int tries = 0; tries < 100; ++tries) {
        const int fd = ::open(d.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        removeEntries(fd);
        ::close(fd);
        if (::rmdir(d.path.c_str()) == 0 || errno != ENOTEMPTY) return;
    }
}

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
    for (const Dir* d = newest_; d; d = d->next) removeDirectory(*d);
    // Unlinked before they are freed, so that the handler never sees them freed.
    watched.store(nullptr, std::memory_order_release);
    dirs_.clear();
    restoreTerminationSignals(signals_);
}

StagingArea::Dir* StagingArea::find(const std::string& directory) const {
    const std::lock_guard lock(mutex_);
    const auto found = dirs_.find(directory);
    if (found != dirs_.end()) return found->second.get();
    errno = ENOENT;
    return nullptr;
}

StagingArea::Dir* StagingArea::dirFor(const std::string& directory) {
    const std::lock_guard lock(mutex_);
    if (const auto found = dirs_.find(directory); found != dirs_.end()) return found->second.get();
    std::string path = directory + "/.kelvast-XXXXXX";
    if (!::mkdtemp(path.data())) return nullptr;
    auto d = std::make_unique<Dir>();
    d->directory = directory;
    d->path = std::move(path);
    d->next = newest_;
    struct stat st {};
    if (::stat(d->path.c_str(), &st) != 0) {
        const int error = errno;
        ::rmdir(d->path.c_str());
        errno = error;
        return nullptr;
    }
    d->device = st.st_dev;
    // Watched from now on, so that a signal removes it too.
    newest_ = d.get();
    watched.store(newest_, std::memory_order_release);
    bool known = false;
    for (const Dir* other : devices_) known = known || other->device == d->device;
    if (!known) devices_.push_back(d.get());
    return dirs_.emplace(directory, std::move(d)).first->second.get();
}

int StagingArea::create(const std::string& directory, std::uint64_t game, mode_t mode) {
    Dir* d = dirFor(directory);
    if (!d) return -1;
    // The directory of the game's file, made on its first use.
    const std::uint32_t bit = std::uint32_t{1} << spreadOf(game);
    if (!(d->made.load(std::memory_order_acquire) & bit)) {
        if (::mkdir(spreadPath(*d, game).c_str(), 0700) != 0 && errno != EEXIST) return -1;
        d->made.fetch_or(bit, std::memory_order_acq_rel);
    }
    return ::open(filePath(*d, game).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int StagingArea::rename(const std::string& directory, std::uint64_t game, const std::string& target, unsigned flags) {
    const Dir* d = find(directory);
    if (!d) return errno;
    return ::renameat2(AT_FDCWD, filePath(*d, game).c_str(), AT_FDCWD, target.c_str(), flags) == 0 ? 0 : errno;
}

int StagingArea::place(const std::string& directory, std::uint64_t game, const std::string& target) {
    return rename(directory, game, target, 0);
}

int StagingArea::placeNew(const std::string& directory, std::uint64_t game, const std::string& target) {
    return rename(directory, game, target, RENAME_NOREPLACE);
}

int StagingArea::open(const std::string& directory, std::uint64_t game, int flags) const {
    const Dir* d = find(directory);
    return d ? ::open(filePath(*d, game).c_str(), flags | O_NOFOLLOW | O_CLOEXEC) : -1;
}

void StagingArea::drop(const std::string& directory, std::uint64_t game) {
    if (const Dir* d = find(directory)) ::unlink(filePath(*d, game).c_str());
}

bool StagingArea::sync() {
    std::vector<std::string> paths;
    {
        const std::lock_guard lock(mutex_);
        for (const Dir* d : devices_) paths.push_back(d->path);
    }
    bool synced = true;
    for (const std::string& path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0) synced = false;
        if (fd >= 0) ::close(fd);
    }
    return synced;
}

}  // namespace kelvast
