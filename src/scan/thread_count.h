// How many threads the chunked scan runs on by default: the CPUs this process
// may run on (its affinity mask, as taskset and container runtimes set it),
// bounded by the CPU quota of its control group where one is set (a CI
// runner or a container with two CPUs), and by kMaxThreads
// (scan/chunk_reader.h). -jN overrides it.
#pragma once

#include <string>
#include <string_view>

namespace kelvast {

unsigned defaultThreadCount();

// The CPUs of this process's affinity mask (sched_getaffinity), 0 when it
// cannot be told.
unsigned affinityCpuCount();

// The CPUs that the CPU quota of the control group of this process allows,
// rounded up, the smallest along its path from the hierarchy's root: cgroup
// v2's cpu.max ("200000 100000" is two CPUs, "max" none), or v1's
// cpu.cfs_quota_us over cpu.cfs_period_us (-1 is none); 0 when no quota is
// set or none can be read. `cgroups` and `mountinfo` hold /proc/self/cgroup
// and /proc/self/mountinfo; `root` goes before every path read (for tests).
unsigned cgroupCpuLimit(std::string_view cgroups, std::string_view mountinfo, const std::string& root = "");

}  // namespace kelvast
