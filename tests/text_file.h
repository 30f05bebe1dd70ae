// A temporary file holding a text, for tests that read input through a file
// descriptor as kelvast reads a file.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace kelvast::testing {

class TextFile {
public:
    explicit TextFile(const std::string& text) : file_(std::tmpfile()) {
        if (!file_ || std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0)
            throw std::runtime_error("cannot write a temporary file");
    }
    ~TextFile() { std::fclose(file_); }
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    int fd() const { return fileno(file_); }
    // The descriptor, positioned at the start of the file.
    int rewound() const {
        ::lseek(fd(), 0, SEEK_SET);
        return fd();
    }

private:
    std::FILE* file_;
};

}  // namespace kelvast::testing
