// The run sequence: settings, banner, files, then setup, reading and writing.
#pragma once

namespace kelvast {

// Internal statuses besides those of the command line, the reader and the
// output file.
constexpr int kStatusInputOpen = -2;  // also: the input could not be read
constexpr int kStatusOutOfMemory = -5;
constexpr int kStatusInputDamaged = -6;  // compressed input that is damaged or needs too much memory

// Runs one conversion and returns its internal status.
int run(int argc, const char* const* argv);

// The process exit code of an internal status. POSIX keeps only the low
// eight bits, so statuses such as 256 are mapped to codes of their own.
int exitCode(int status);

}  // namespace kelvast
