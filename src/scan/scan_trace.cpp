/*
 * Gathers timestamped events in memory, one Timeline per thread, and appends them to a text file
 * once a scan is over. begin() empties the list and sets the time origin; after that each thread
 * adds to its own Timeline through a thread-local pointer and needs the mutex only to register it.
 * end() closes the calling thread's timeline, then writes and clears the whole list, so the
 * workers must have stopped recording by then.
 */
#include "scan/scan_trace.h"

#ifdef KELVAST_SCAN_TRACE

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvast::scan_trace {

namespace {

struct Entry {
    std::uint64_t nanoseconds;
    std::uint64_t chunk;
    Event event;
};

struct Timeline {
    unsigned thread = 0;
    std::vector<Entry> entries;
};

std::mutex mutex;
// Held by pointer, so that a thread's `own` stays valid when another registration makes the vector
// grow.
std::vector<std::unique_ptr<Timeline>> timelines;
std::uint64_t origin = 0;
thread_local Timeline* own = nullptr;

std::atomic<bool>& stallFired() {
    static std::atomic<bool> fired{false};
    return fired;
}

struct Stall {
    bool joining = false;
    std::uint64_t chunk = UINT64_MAX;
    unsigned long microseconds = 0;
} stall;

std::uint64_t now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

void registerThread(unsigned thread) {
    auto timeline = std::make_unique<Timeline>();
    timeline->thread = thread;
    timeline->entries.reserve(std::size_t{1} << 16);
    own = timeline.get();
    const std::lock_guard lock(mutex);
    timelines.push_back(std::move(timeline));
}

}  // namespace

void begin() {
    stallFired().store(false);
    if (const char* s = std::getenv("KELVAST_SCAN_STALL")) {
        unsigned long long chunk = 0;
        unsigned long microseconds = 0;
        char what[8] = {};
        // All three fields must parse or the stall stays as it was: "join:12:500" holds the
        // joining thread 500 microseconds at chunk 12. The width of 7 leaves room in `what` for
        // the terminating zero.
        if (std::sscanf(s, "%7[a-z]:%llu:%lu", what, &chunk, &microseconds) == 3) {
            stall.joining = std::strcmp(what, "join") == 0;
            stall.chunk = chunk;
            stall.microseconds = microseconds;
        }
    }
    const std::lock_guard lock(mutex);
    timelines.clear();
    origin = now();
    own = nullptr;
}

void stallAt(bool joining, std::uint64_t chunk) {
    // Once a run: a joining thread may let the join go after the same chunk again.
    if (chunk == stall.chunk && joining == stall.joining && !stallFired().exchange(true)) {
        record(Event::Stall, chunk);
        std::this_thread::sleep_for(std::chrono::microseconds(stall.microseconds));
    }
}

void threadBegins(unsigned thread) { registerThread(thread); }

void threadEnds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    record(Event::Switches, static_cast<std::uint64_t>(usage.ru_nvcsw));
    record(Event::Involuntary, static_cast<std::uint64_t>(usage.ru_nivcsw));
    own = nullptr;
}

void record(Event event, std::uint64_t chunk) {
    // The thread that called begin() gets its timeline here, as number 0, with its first event.
    if (!own) registerThread(0);
    own->entries.push_back({now(), chunk, event});
}

void end() {
    // Must come before the lock: with no event recorded yet, it registers the thread, which takes
    // the same non-recursive mutex.
    threadEnds();
    const char* path = std::getenv("KELVAST_SCAN_TRACE");
    const std::lock_guard lock(mutex);
    if (path && *path) {
        if (std::FILE* out = std::fopen(path, "a")) {
            std::fprintf(out, "# scan\n");
            for (const auto& timeline : timelines)
                for (const Entry& e : timeline->entries)
                    std::fprintf(out, "%u %u %llu %llu\n", timeline->thread, static_cast<unsigned>(e.event),
                                 static_cast<unsigned long long>(e.chunk),
                                 static_cast<unsigned long long>(e.nanoseconds - origin));
            std::fclose(out);
        }
    }
    timelines.clear();
}

}  // namespace kelvast::scan_trace

#endif
