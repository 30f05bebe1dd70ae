// Helpers of the bad-input tests: a scratch directory per test whose run/
// subdirectory the program runs in, files written and read back whole or in
// repeated units, and a short legal game.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "program_runner.h"

namespace kelvast::bad_input {

namespace fs = std::filesystem;

constexpr std::size_t kMegabyte = std::size_t{1} << 20;

// A fresh directory for one test, removed with everything in it afterwards.
// The program runs in its subdirectory run/, so that all it may change lies
// there.
class Scratch {
public:
    Scratch() {
        std::string name = (fs::path(::testing::TempDir()) / "kelvast-bad-input-XXXXXX").string();
        if (!::mkdtemp(name.data())) throw std::runtime_error("cannot create a scratch directory");
        root_ = name;
        // Open to others, so that a run without root privileges gets in.
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        fs::create_directory(run());
        fs::permissions(run(), fs::perms::all);
    }
    ~Scratch() {
        // A row may have taken away the right to change a directory.
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(root_, ignored); it != fs::recursive_directory_iterator();
             it.increment(ignored))
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
    }
    fs::path run() const { return root_ / "run"; }

private:
    fs::path root_;
};

inline void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Appends `count` times `unit` to `out` without holding it all.
inline void appendRepeated(std::ofstream& out, const std::string& unit, std::size_t count) {
    const std::size_t perBlock = std::max<std::size_t>(1, kMegabyte / unit.size());
    std::string block;
    for (std::size_t i = 0; i < perBlock; ++i) block += unit;
    for (std::size_t done = 0; done < count; done += perBlock) {
        const std::size_t n = std::min(perBlock, count - done);
        out.write(block.data(), static_cast<std::streamsize>(n * unit.size()));
    }
}

inline void writeRepeated(const fs::path& path, const std::string& head, const std::string& unit, std::size_t count,
                          const std::string& tail) {
    std::ofstream out(path, std::ios::binary);
    out << head;
    appendRepeated(out, unit, count);
    out << tail;
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using testing::kCannotDropRoot;
using testing::ProgramRun;
using testing::RunLimits;

// Runs the program in the scratch run directory with `args`.
inline ProgramRun runProgram(const Scratch& scratch, const std::vector<std::string>& args, RunLimits limits = {}) {
    return testing::runProgram(args, scratch.run(), limits);
}

// A short legal game ending in mate.
const std::string kGame =
    "[Event \"Scholar's mate\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7# 1-0\n";

}  // namespace kelvast::bad_input
