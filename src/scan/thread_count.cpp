#include "scan/thread_count.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "scan/chunk_reader.h"

namespace kelvast {

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(by);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// A path of mountinfo, whose spaces, tabs, line feeds and backslashes are
// written as octal escapes (\040).
std::string unescaped(std::string_view field) {
    std::string path;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view octal = field.substr(i + 1, 3);
            if (std::all_of(octal.begin(), octal.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                path += static_cast<char>((octal[0] - '0') * 64 + (octal[1] - '0') * 8 + (octal[2] - '0'));
                i += 3;
                continue;
            }
        }
        path += field[i];
    }
    return path;
}

// A whole number at the start of `text`, or -1.
long long number(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return -1;
    long long n = 0;
    for (; !text.empty() && text.front() >= '0' && text.front() <= '9'; text.remove_prefix(1)) {
        if (n > (INT64_MAX - 9) / 10) return -1;
        n = n * 10 + (text.front() - '0');
    }
    return n;
}

// CPUs allowed by `quota` microseconds every `period`, rounded up; 0 for none.
unsigned cpusOf(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return 0;
    return static_cast<unsigned>(std::min<long long>((quota + period - 1) / period, 1 << 20));
}

// The quota a cgroup directory sets, as CPUs; 0 for none.
unsigned limitIn(const std::string& dir, bool v2) {
    if (v2) {
        // "max 100000" or "QUOTA PERIOD".
        const std::string text = fileText(dir + "/cpu.max");
        const std::size_t space = text.find(' ');
        if (space == std::string::npos) return 0;
        return cpusOf(number(std::string_view(text).substr(0, space)), number(std::string_view(text).substr(space)));
    }
    return cpusOf(number(fileText(dir + "/cpu.cfs_quota_us")), number(fileText(dir + "/cpu.cfs_period_us")));
}

// The smallest quota from `dir` (under the mount point `mount`) up to the mount point.
unsigned limitAlong(std::string dir, const std::string& mount, bool v2) {
    unsigned limit = 0;
    for (;;) {
        if (const unsigned here = limitIn(dir, v2); here && (!limit || here < limit)) limit = here;
        if (dir.size() <= mount.size()) return limit;
        const std::size_t slash = dir.rfind('/');
        if (slash == std::string::npos || slash < mount.size()) {
            dir = mount;
        } else {
            dir.resize(slash);
        }
    }
}

}  // namespace

unsigned cgroupCpuLimit(std::string_view cgroups, std::string_view mountinfo, const std::string& root) {
    // This process's path in the v2 hierarchy ("0::/path") and in the v1 one with the cpu controller.
    std::string_view v2Path, v1Path;
    bool haveV2 = false, haveV1 = false;
    for (std::string_view line : split(cgroups, '\n')) {
        const std::vector<std::string_view> parts = split(line, ':');
        if (parts.size() < 3) continue;
        const std::string_view path = line.substr(parts[0].size() + parts[1].size() + 2);
        if (parts[0] == "0" && parts[1].empty()) {
            v2Path = path;
            haveV2 = true;
        } else {
            for (std::string_view controller : split(parts[1], ','))
                if (controller == "cpu") {
                    v1Path = path;
                    haveV1 = true;
                }
        }
    }
    unsigned limit = 0;
    const auto take = [&](unsigned found) {
        if (found && (!limit || found < limit)) limit = found;
    };
    for (std::string_view line : split(mountinfo, '\n')) {
        // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
        const std::vector<std::string_view> fields = split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
        const std::string_view type = dash[1];
        bool v2 = false;
        if (type == "cgroup2") {
            if (!haveV2) continue;
            v2 = true;
        } else if (type == "cgroup") {
            const std::vector<std::string_view> options = split(dash[3], ',');
            if (!haveV1 || std::find(options.begin(), options.end(), std::string_view("cpu")) == options.end())
                continue;
        } else {
            continue;
        }
        // The process's directory: its path less the mount's root (a
        // container sees its own group as the root), under the mount point.
        std::string mountRoot = unescaped(fields[3]);
        std::string path(v2 ? v2Path : v1Path);
        if (mountRoot != "/" && path.compare(0, mountRoot.size(), mountRoot) == 0) {
            path.erase(0, mountRoot.size());
        } else if (mountRoot != "/") {
            path.clear();
        }
        const std::string mount = root + unescaped(fields[4]);
        while (!path.empty() && path.back() == '/') path.pop_back();
        take(limitAlong(mount + path, mount, v2));
    }
    return limit;
}

unsigned affinityCpuCount() {
    // Masks of more CPUs than cpu_set_t holds need a larger set.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 4) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) return 0;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int got = sched_getaffinity(0, size, set);
        const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got == 0) return static_cast<unsigned>(count);
        if (errno != EINVAL) return 0;
    }
    return 0;
}

unsigned defaultThreadCount() {
    unsigned cpus = affinityCpuCount();
    if (cpus == 0) cpus = std::thread::hardware_concurrency();
    const unsigned limit = cgroupCpuLimit(fileText("/proc/self/cgroup"), fileText("/proc/self/mountinfo"));
    if (limit) cpus = std::min(cpus, limit);
    return std::clamp(cpus, 1u, kMaxThreads);
}

}  // namespace kelvast
