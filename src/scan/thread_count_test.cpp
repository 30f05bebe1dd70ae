// The default thread count follows the CPUs the process may run on and the
// CPU quota of its control group.
#include "scan/thread_count.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scan/chunk_reader.h"

namespace kelvast {
namespace {

// Restricts the calling thread to `cpus` CPUs of its mask; puts the mask
// back when it goes.
class RestrictedAffinity {
public:
    // Keeps the lowest-numbered CPUs of the current mask. ok() turns false when the mask cannot be
    // read, holds fewer than `cpus` CPUs or cannot be set, so a test has to check it before
    // relying on the count.
    explicit RestrictedAffinity(unsigned cpus) {
        CPU_ZERO(&saved_);
        ok_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
        if (!ok_) return;
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        unsigned taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &fewer);
                ++taken;
            }
        ok_ = taken == cpus && sched_setaffinity(0, sizeof fewer, &fewer) == 0;
    }
    // Pid 0 means the calling thread, so the object has to go on the thread that made it.
    ~RestrictedAffinity() { sched_setaffinity(0, sizeof saved_, &saved_); }
    bool ok() const { return ok_; }

private:
    cpu_set_t saved_;
    bool ok_ = false;
};

TEST(ThreadCount, FollowsTheAffinityMask) {
    const unsigned all = affinityCpuCount();
    ASSERT_GE(all, 1u);
    EXPECT_GE(defaultThreadCount(), 1u);
    EXPECT_LE(defaultThreadCount(), std::min(all, kMaxThreads));
    for (unsigned cpus : {1u, 2u}) {
        if (cpus > all) continue;
        SCOPED_TRACE(std::to_string(cpus) + " CPUs");
        // Already bounded by any quota and by kMaxThreads: under a quota of one CPU it is 1, and a
        // mask of two CPUs must still give min(2, 1) = 1.
        const unsigned before = defaultThreadCount();
        {
            const RestrictedAffinity restricted(cpus);
            ASSERT_TRUE(restricted.ok());
            EXPECT_EQ(affinityCpuCount(), cpus);
            // The quota, where one is set, may allow fewer.
            EXPECT_EQ(defaultThreadCount(), std::min(cpus, before));
        }
        EXPECT_EQ(affinityCpuCount(), all);
        EXPECT_EQ(defaultThreadCount(), before);
    }
}

// A file tree under a temporary directory, as /sys/fs/cgroup lays it out.
class CgroupTree {
public:
    CgroupTree() {
        // mkdtemp writes the final name over the X's, hence a writable array and not a literal.
        char path[] = "/tmp/kelvast-cgroup-XXXXXX";
        root_ = ::mkdtemp(path) ? path : "";
    }
    ~CgroupTree() {
        // With an error_code a failed removal does not throw filesystem_error, which would end the
        // program if it left a destructor.
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    const std::string& root() const { return root_; }
    void write(const std::string& path, const std::string& text) const {
        // Joined as strings because `path` begins with a slash: the path operator / would drop
        // root_ and write to the real /sys.
        std::filesystem::create_directories(std::filesystem::path(root_ + path).parent_path());
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before the next read.
        std::ofstream(root_ + path) << text;
    }

private:
    std::string root_;
};

TEST(ThreadCount, CgroupV2QuotaIsTheSmallestAlongThePath) {
    const CgroupTree tree;
    ASSERT_FALSE(tree.root().empty());
    const std::string mountinfo =
        "25 1 0:23 / / rw - ext4 /dev/vda rw\n"
        "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
    tree.write("/sys/fs/cgroup/kubepods/cpu.max", "max 100000\n");
    tree.write("/sys/fs/cgroup/kubepods/pod1/cpu.max", "250000 100000\n");
    tree.write("/sys/fs/cgroup/kubepods/pod1/c1/cpu.max", "max 100000\n");
    // The walk goes c1 (max, none), pod1 ((250000 + 99999) / 100000 = 3), kubepods (none), then
    // the mount point, which has no cpu.max.
    EXPECT_EQ(cgroupCpuLimit("0::/kubepods/pod1/c1\n", mountinfo, tree.root()), 3u);  // 2.5 CPUs, rounded up
    tree.write("/sys/fs/cgroup/kubepods/pod1/c1/cpu.max", "100000 100000\n");
    EXPECT_EQ(cgroupCpuLimit("0::/kubepods/pod1/c1\n", mountinfo, tree.root()), 1u);
    EXPECT_EQ(cgroupCpuLimit("0::/kubepods\n", mountinfo, tree.root()), 0u);   // no quota
    EXPECT_EQ(cgroupCpuLimit("0::/elsewhere\n", mountinfo, tree.root()), 0u);  // nothing to read
    // Without a "0::" line the process has no v2 path, and the cgroup2 mount is passed over.
    EXPECT_EQ(cgroupCpuLimit("", mountinfo, tree.root()), 0u);
}

TEST(ThreadCount, CgroupV2InAContainerSeesItsGroupAsTheRoot) {
    const CgroupTree tree;
    // The mount's root is the container's group; the process sees its path as /.
    const std::string mountinfo = "40 35 0:26 /docker/abc /sys/fs/cgroup ro,nosuid - cgroup2 cgroup2 rw\n";
    tree.write("/sys/fs/cgroup/cpu.max", "200000 100000\n");
    // The path "/" does not begin with the mount's root /docker/abc, so it is dropped and cpu.max
    // is read at the mount point itself.
    EXPECT_EQ(cgroupCpuLimit("0::/\n", mountinfo, tree.root()), 2u);
}

TEST(ThreadCount, CgroupV1QuotaAndPeriod) {
    const CgroupTree tree;
    // Only the second mount counts: tmpfs is no cgroup type, and the memory mount lacks the cpu
    // option.
    const std::string mountinfo =
        "36 27 0:32 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
        "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
        "38 36 0:34 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
    const std::string cgroups = "5:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n";
    tree.write("/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
    tree.write("/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
    tree.write("/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "150000\n");
    tree.write("/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n");
    // 150000 over 100000 rounds up to 2; the -1 at the mount point sets no limit and does not
    // lower the result.
    EXPECT_EQ(cgroupCpuLimit(cgroups, mountinfo, tree.root()), 2u);
    tree.write("/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "-1\n");
    EXPECT_EQ(cgroupCpuLimit(cgroups, mountinfo, tree.root()), 0u);
    // A memory group alone sets no CPU quota.
    EXPECT_EQ(cgroupCpuLimit("5:memory:/docker/abc\n", mountinfo, tree.root()), 0u);
}

TEST(ThreadCount, BothHierarchiesAndEscapedMountPoints) {
    const CgroupTree tree;
    // The doubled backslash leaves \040 in the text, octal for 4 * 8 = 32, a space: the directory
    // read is "cpu x".
    const std::string mountinfo =
        "37 36 0:33 / /sys/fs/cgroup/cpu\\040x rw - cgroup cgroup rw,cpu\n"
        "46 36 0:42 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n";
    tree.write("/sys/fs/cgroup/cpu x/job/cpu.cfs_quota_us", "400000\n");
    tree.write("/sys/fs/cgroup/cpu x/job/cpu.cfs_period_us", "100000\n");
    tree.write("/sys/fs/cgroup/unified/job/cpu.max", "300000 100000\n");
    // The v1 group allows 4 CPUs and the v2 group 3; the smaller holds across both hierarchies.
    EXPECT_EQ(cgroupCpuLimit("1:cpu:/job\n0::/job\n", mountinfo, tree.root()), 3u);
}

}  // namespace
}  // namespace kelvast
