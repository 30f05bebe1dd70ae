// The files of a run over many games, put in place in batches so that the
// run does not wait for a disk flush per file. Each file comes written into
// a file without a name and flushed to the kernel, not synced. A full batch
// goes to a thread of its own, which syncs each file system the batch is on
// once (syncfs), and another then gives each file its name, while the next
// batches fill and sync: an old file is never seen half replaced, and after a crash a name
// holds either the old file or the whole new one. A file that replaces one
// of the same name is named by the calling thread instead, which holds the
// termination signals while the new text has a temporary name beside the
// old file. The files of a batch stay open until then (a file without a name
// cannot be closed and found again), so the batches held are kept well
// below the open-file limit.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/output_file.h"

namespace kelvast {

class FileBatch {
public:
    // A game whose file could not be put in place, and its status; the
    // message has been printed.
    struct Failure {
        std::uint64_t game;
        int status;
    };

    // Files held in a batch: `limit`, lowered so that the batches held fit
    // the open-file limit less `reserved` descriptors.
    FileBatch(std::size_t limit, std::size_t reserved);
    ~FileBatch();
    FileBatch(const FileBatch&) = delete;
    FileBatch& operator=(const FileBatch&) = delete;

    // Takes the file of `game` for `path`: written and flushed, without a
    // name. A full batch is handed on; the failures of those put in place
    // meanwhile are added to `failures`.
    void add(std::uint64_t game, const std::string& path, std::unique_ptr<OutputFile> file,
             std::vector<Failure>& failures);
    // Puts every file held in place, then makes the names given durable:
    // syncs their file systems once more.
    void finish(std::vector<Failure>& failures);
    // The files put in place so far.
    std::uint64_t placed() const { return placed_; }

private:
    struct Held {
        std::uint64_t game;
        dev_t device;
        std::string path;
        std::unique_ptr<OutputFile> file;
    };
    struct Batch {
        std::vector<Held> files;
        std::vector<dev_t> unsynced;  // file systems whose sync failed
    };

    void hand(Batch batch, std::vector<Failure>& failures);
    // Names the files of the batches synced that replace others.
    void takeSynced(std::vector<Failure>& failures);
    // The two threads: one syncs the batches handed on, the other names
    // their files.
    void syncing();
    void naming();
    std::thread start(void (FileBatch::*stage)());
    void stop();
    static void sync(Batch& batch);
    // Puts the files of `batch` in place, those that replace others or not;
    // returns the rest.
    std::vector<Held> place(Batch& batch, bool replacing, std::vector<Failure>& failures);

    std::size_t limit_;
    std::size_t maxHanded_;  // batches handed on and not yet named
    Batch filling_;

    std::mutex mutex_;  // guards what follows
    std::condition_variable changed_;
    std::deque<Batch> toSync_;
    std::deque<Batch> toName_;
    std::deque<Batch> synced_;  // named, but for the files that replace others
    std::size_t handed_ = 0;
    std::vector<Failure> failures_;
    std::vector<std::pair<dev_t, std::string>> placedOn_;  // a path on each file system placed on
    bool closing_ = false;                                 // no more batches come
    bool syncDone_ = false;                                // ... and every batch is synced
    std::atomic<std::uint64_t> placed_ = 0;
    std::thread syncer_;
    std::thread namer_;
};

}  // namespace kelvast
