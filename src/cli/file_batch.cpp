#include "cli/file_batch.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace kelvast {

FileBatch::FileBatch(std::size_t limit, std::size_t reserved) : limit_(limit), maxHanded_(6) {
    struct rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        // The batch filling and those handed on fit in what is left after
        // the reserved descriptors.
        const auto open = static_cast<std::size_t>(files.rlim_cur);
        const std::size_t room = open > reserved ? open - reserved : 0;
        limit_ = std::clamp<std::size_t>(room / 4, 1, limit);
        maxHanded_ = std::clamp<std::size_t>(room / limit_, 4, maxHanded_ + 1) - 1;
    }
    filling_.files.reserve(limit_);
    syncer_ = start(&FileBatch::syncing);
    try {
        namer_ = start(&FileBatch::naming);
    } catch (...) {
        stop();
        throw;
    }
}

std::thread FileBatch::start(void (FileBatch::*stage)()) {
    // The threads take no signals: the calling thread holds them while it
    // names a file, and removes a named temporary when one arrives.
    sigset_t all, old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
        std::thread thread(stage, this);
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return thread;
    } catch (...) {
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        throw;
    }
}

void FileBatch::stop() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (syncer_.joinable()) syncer_.join();
    if (namer_.joinable()) namer_.join();
}

FileBatch::~FileBatch() {
    // Files not put in place are dropped with their batch.
    {
        const std::lock_guard lock(mutex_);
        toSync_.clear();
        toName_.clear();
    }
    stop();
}

void FileBatch::add(std::uint64_t game, const std::string& path, std::unique_ptr<OutputFile> file,
                    std::vector<Failure>& failures) {
    struct stat st {};
    const dev_t device = ::fstat(file->fileDescriptor(), &st) == 0 ? st.st_dev : 0;
    filling_.files.push_back({game, device, path, std::move(file)});
    if (filling_.files.size() >= limit_) {
        hand(std::move(filling_), failures);
        filling_ = Batch();
        filling_.files.reserve(limit_);
    } else if (filling_.files.size() % 64 == 0) {
        takeSynced(failures);
    }
}

void FileBatch::hand(Batch batch, std::vector<Failure>& failures) {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return handed_ < maxHanded_; });
        ++handed_;
        toSync_.push_back(std::move(batch));
    }
    changed_.notify_all();
    takeSynced(failures);
}

void FileBatch::takeSynced(std::vector<Failure>& failures) {
    std::deque<Batch> synced;
    {
        const std::lock_guard lock(mutex_);
        synced.swap(synced_);
        failures.insert(failures.end(), failures_.begin(), failures_.end());
        failures_.clear();
    }
    for (Batch& batch : synced) place(batch, true, failures);
}

void FileBatch::syncing() {
    for (;;) {
        Batch batch;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return closing_ || !toSync_.empty(); });
            if (toSync_.empty()) {
                syncDone_ = true;
                break;
            }
            batch = std::move(toSync_.front());
            toSync_.pop_front();
        }
        sync(batch);
        {
            const std::lock_guard lock(mutex_);
            toName_.push_back(std::move(batch));
        }
        changed_.notify_all();
    }
    changed_.notify_all();
}

void FileBatch::naming() {
    for (;;) {
        Batch batch;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return syncDone_ || !toName_.empty(); });
            if (toName_.empty()) return;
            batch = std::move(toName_.front());
            toName_.pop_front();
        }
        std::vector<Failure> failures;
        batch.files = place(batch, false, failures);
        {
            const std::lock_guard lock(mutex_);
            failures_.insert(failures_.end(), failures.begin(), failures.end());
            if (!batch.files.empty()) synced_.push_back(std::move(batch));
            --handed_;
        }
        changed_.notify_all();
    }
}

void FileBatch::sync(Batch& batch) {
    std::vector<dev_t> synced;
    for (const Held& h : batch.files) {
        if (std::find(synced.begin(), synced.end(), h.device) != synced.end()) continue;
        synced.push_back(h.device);
        if (::syncfs(h.file->fileDescriptor()) != 0) batch.unsynced.push_back(h.device);
    }
}

std::vector<FileBatch::Held> FileBatch::place(Batch& batch, bool replacing, std::vector<Failure>& failures) {
    std::vector<Held> rest;
    for (Held& h : batch.files) {
        if (h.file->replaces() != replacing) {
            rest.push_back(std::move(h));
            continue;
        }
        // Where the one sync failed, each file is synced on its own, so that
        // the files that fail are told apart.
        const bool unsynced = std::find(batch.unsynced.begin(), batch.unsynced.end(), h.device) != batch.unsynced.end();
        if (const int status = h.file->commit(unsynced ? OutputFile::Sync::Now : OutputFile::Sync::Done)) {
            failures.push_back({h.game, status});
            continue;
        }
        ++placed_;
        const std::lock_guard lock(mutex_);
        const auto known = [&](const std::pair<dev_t, std::string>& p) { return p.first == h.device; };
        if (std::none_of(placedOn_.begin(), placedOn_.end(), known)) placedOn_.emplace_back(h.device, h.path);
    }
    return rest;
}

void FileBatch::finish(std::vector<Failure>& failures) {
    if (!filling_.files.empty()) hand(std::move(filling_), failures);
    filling_ = Batch();
    stop();
    takeSynced(failures);
    for (const auto& [device, path] : placedOn_) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        ::syncfs(fd);
        ::close(fd);
    }
    placedOn_.clear();
}

}  // namespace kelvast
