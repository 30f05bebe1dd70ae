// The standard descriptors as the run finds them. One that is closed (as by
// a shell's `>&-`) would be the number the next file opened gets: the output
// file would then take in the messages meant for standard output.
#pragma once

namespace kelvast {

struct StandardStreams {
    bool inputClosed = false;   // descriptor 0 was closed
    bool outputClosed = false;  // descriptor 1
    bool errorsClosed = false;  // descriptor 2
    bool ready = true;          // false when a closed one could not be filled
};

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null, so that
// what is written to it is lost rather than written elsewhere. Call before
// the run opens anything.
StandardStreams openClosedStandardStreams();

}  // namespace kelvast
