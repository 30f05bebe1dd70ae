// Where the files of a run over many games wait for their names: a hidden
// directory ".kelvast-XXXXXX" made in each directory the run writes to, which
// holds each game's file under its number until it is renamed into place
// (one step, so that a reader sees the old file or the whole new one). The
// files are spread over a few directories in it, each made when it is first
// used, so that threads creating files at once seldom wait for the same
// directory's lock. The area holds no descriptor: a run that writes each game
// into a folder of its own uses as few as one that writes one folder. The
// files are closed as soon as they are written, so that any number of them
// can wait, for the one sync of the file system that makes them durable or
// for the checksum of the compressed data their game came from. Whatever is
// still waiting is removed with its directory when the run ends, and on the
// termination signals; only SIGKILL or a crash can leave such a directory.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvast {

// The actions the termination signals had before kelvast caught them.
struct SavedSignalActions {
    struct sigaction actions[7];
};
// Has `handler` take each termination signal (SIGHUP, SIGINT, SIGQUIT,
// SIGTERM, SIGALRM, SIGUSR1, SIGUSR2) once, with every signal blocked while
// it runs, saving the actions they had; one the process ignores (as under
// nohup) stays ignored.
void catchTerminationSignals(void (*handler)(int), SavedSignalActions& saved);
void restoreTerminationSignals(const SavedSignalActions& saved);

// Blocks every signal that can be blocked while it lives: so that a step and
// its record for the signal handler are made as one, or so that the threads
// started meanwhile take no signal, which then reaches the calling thread.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};

class StagingArea {
public:
    // Removes the directories on the termination signals from now on.
    StagingArea();
    // Removes what is left and the directories, and restores the signals' actions.
    ~StagingArea();
    StagingArea(const StagingArea&) = delete;
    StagingArea& operator=(const StagingArea&) = delete;

    // Creates the file of `game` for `directory`, open for writing with
    // `mode` (before the umask). Returns its descriptor, or -1 with errno set.
    int create(const std::string& directory, std::uint64_t game, mode_t mode);
    // Renames the file of `game` to `target`, in `directory`. Returns 0 or an errno value.
    int place(const std::string& directory, std::uint64_t game, const std::string& target);
    // The same where `target` does not exist; EEXIST where it does.
    int placeNew(const std::string& directory, std::uint64_t game, const std::string& target);
    // Opens the file of `game` with `flags`. Returns its descriptor, or -1 with errno set.
    int open(const std::string& directory, std::uint64_t game, int flags) const;
    // Removes the file of `game` for `directory`.
    void drop(const std::string& directory, std::uint64_t game);
    // Syncs each file system the files are on once; false when a sync failed
    // (each file is synced on its own then).
    bool sync();

    // One directory of waiting files, kept in a list that the signal
    // handler walks: a node is complete before it is linked, and its paths
    // stay as they are until the area frees it as it ends.
    static constexpr int kSpread = 32;  // directories in each hidden one, "0" to "31"
    struct Dir {
        std::string directory;  // where the files go
        std::string path;       // the hidden directory, where game g's file is in g % kSpread
        dev_t device = 0;
        std::atomic<std::uint32_t> made = 0;  // bit i: directory i is there
        Dir* next = nullptr;
    };

private:
    // The hidden directory for `directory`, made on first use; null with errno set.
    Dir* dirFor(const std::string& directory);
    // The hidden directory made for `directory`; null with errno set when there is none.
    Dir* find(const std::string& directory) const;
    int rename(const std::string& directory, std::uint64_t game, const std::string& target, unsigned flags);

    SavedSignalActions signals_;
    mutable std::mutex mutex_;  // guards what follows
    std::unordered_map<std::string, std::unique_ptr<Dir>> dirs_;
    std::vector<const Dir*> devices_;  // the first directory made on each file system
    Dir* newest_ = nullptr;            // the newest, where the list of this area's begins
};

}  // namespace kelvast
