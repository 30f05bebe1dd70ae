#include "scan/thread_count.h"

#include <algorithm>
#include <thread>

#include "scan/chunk_reader.h"

namespace kelvast {

unsigned defaultThreadCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads); }

}  // namespace kelvast
