// Runs the built kelvast program for tests of the whole program: a fresh
// temporary directory per test, the program started there with the given
// arguments, its standard output captured byte for byte and its exit code
// returned; files are written and read back with the helpers below.
// Self-contained (C++ standard library and POSIX).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvast::testing {

// A temporary directory, removed with everything in it at the end of its scope.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvast-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of a file in the directory.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

    // The names of the entries in the directory, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::string& path, std::string_view content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file) throw std::runtime_error("cannot write " + path);
}

// The file's bytes; empty when it cannot be read (see exists()).
inline std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline bool exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

struct ProgramRun {
    int exitCode = 0;    // the exit code, or minus the signal that ended the program
    std::string output;  // standard output, exactly
    std::string errors;  // standard error
};

// The exit code of a child that could not give up root before running the
// program.
constexpr int kCannotDropRoot = 125;

struct RunLimits {
    bool asNobody = false;      // when the test runs as root, run the program as the unprivileged user
    rlim_t addressSpace = 0;    // bytes of address space the program may map, or 0 for no limit
    rlim_t fileSize = 0;        // bytes a file the program writes may grow to (ulimit -f), or 0 for no limit
    bool closedOutput = false;  // standard output is a pipe whose reader has gone (nothing is captured)
    std::chrono::milliseconds timeout = std::chrono::seconds(30);  // then the run is killed
    std::string standardInput = {};           // a file or FIFO to read standard input from, instead of /dev/null
    std::vector<int> closedDescriptors = {};  // of 0, 1 and 2: closed when the program starts (as by >&-)
    rlim_t processes = 0;                     // processes and threads its user may have (ulimit -u), or 0 for no limit
    rlim_t openFiles = 0;                     // descriptors the program may have open (ulimit -n), or 0 for no limit
};

// Runs the program under test with `args` in `directory`, standard input from
// /dev/null unless the limits name a file. A run that outlasts its time is killed and reported as ended by
// SIGKILL.
inline ProgramRun runProgram(const std::vector<std::string>& args, const std::filesystem::path& directory,
                             RunLimits limits = {}) {
    const std::string program = KELVAST_BINARY;
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string cwd = directory.string();
    const std::string input = limits.standardInput.empty() ? "/dev/null" : limits.standardInput;

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls in the child.
        const int in = ::open(input.c_str(), O_RDONLY);
        if (::chdir(cwd.c_str()) != 0 || in < 0 || ::dup2(in, STDIN_FILENO) < 0 ||
            ::dup2(outPipe[1], STDOUT_FILENO) < 0 || ::dup2(errPipe[1], STDERR_FILENO) < 0)
            ::_exit(126);
        const struct rlimit space { limits.addressSpace, limits.addressSpace };
        if (limits.addressSpace && ::setrlimit(RLIMIT_AS, &space) != 0) ::_exit(126);
        const struct rlimit size { limits.fileSize, limits.fileSize };
        if (limits.fileSize && ::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(126);
        const struct rlimit files { limits.openFiles, limits.openFiles };
        if (limits.openFiles && ::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(126);
        int closed[2];
        if (limits.closedOutput &&
            (::pipe(closed) != 0 || ::close(closed[0]) != 0 || ::dup2(closed[1], STDOUT_FILENO) < 0))
            ::_exit(126);
        for (const int fd : limits.closedDescriptors) ::close(fd);
        // As a shell starts it: writing to a closed pipe or past the size limit kills by default.
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);
        constexpr uid_t kNobody = 65534;
        if (limits.asNobody && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(kCannotDropRoot);
        // After giving up root: a user past the limit at setuid() could not
        // start the program at all, as when other tests run as nobody.
        const struct rlimit processes { limits.processes, limits.processes };
        if (limits.processes && ::setrlimit(RLIMIT_NPROC, &processes) != 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    ProgramRun result;
    std::string* sinks[2] = {&result.output, &result.errors};
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
    bool killed = false;
    for (int open = 2; open > 0;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (killed)
        result.exitCode = -SIGKILL;
    else if (WIFSIGNALED(status))
        result.exitCode = -WTERMSIG(status);
    else
        result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace kelvast::testing
