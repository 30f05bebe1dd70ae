// How many threads the chunked scan runs on by default.
#pragma once

namespace kelvast {

// One per core, at most kMaxThreads (scan/chunk_reader.h).
unsigned defaultThreadCount();

}  // namespace kelvast
