// A timeline of the chunked scan, per thread, for measuring where its time
// goes: when each chunk is claimed, read, scanned and handed over, when the
// join waits for one and for how long a thread sleeps. Compiled in only with
// the CMake option KELVAST_SCAN_TRACE (the macro of the same name); the
// points below are then empty. A traced kelvast writes the timeline of each
// scan to the file named by the environment variable KELVAST_SCAN_TRACE, one
// event a line ("thread event chunk nanoseconds"), which bench/scan_trace.py
// sums up.
#pragma once

#include <cstdint>

namespace kelvast::scan_trace {

enum class Event : std::uint8_t {
    Claim,        // the thread takes the chunk
    Read,         // its bytes are read
    SlotFree,     // its result slot is free (the thread may have waited for that)
    Scanned,      // its result is in the slot and handed over
    JoinWait,     // the join needs the chunk and it is not there yet
    JoinReady,    // the join has the chunk's result
    Joined,       // the join is done with the chunk
    Sleep,        // the thread starts a blocking wait (for the chunk)
    Wake,         // ... and returns from it
    Steal,        // the join scans the chunk itself, from its known state, as its owner is late
    Switches,     // at the thread's end: its voluntary context switches (in place of the chunk)
    Involuntary,  // ... and its involuntary ones
    Stall,        // the thread is held up for an experiment (KELVAST_SCAN_STALL)
};

#ifdef KELVAST_SCAN_TRACE
// Starts a timeline (the calling thread is thread 0) and writes it out.
void begin();
void end();
// Registers the calling thread (a worker) and records its context switches at its end.
void threadBegins(unsigned thread);
void threadEnds();
void record(Event event, std::uint64_t chunk);
// For experiments, once a run: KELVAST_SCAN_STALL="join:CHUNK:MICROSECONDS"
// holds the thread that joined CHUNK up that long once it lets the join go
// (a joining thread that the system stops between its joins),
// "scan:CHUNK:MICROSECONDS" the thread that scans CHUNK before its scan.
void stallAt(bool joining, std::uint64_t chunk);
#define KELVAST_TRACE(event, chunk) ::kelvast::scan_trace::record(::kelvast::scan_trace::Event::event, (chunk))
#define KELVAST_TRACE_CALL(call) ::kelvast::scan_trace::call
#else
#define KELVAST_TRACE(event, chunk) ((void)0)
#define KELVAST_TRACE_CALL(call) ((void)0)
#endif

}  // namespace kelvast::scan_trace
