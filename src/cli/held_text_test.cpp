#include "cli/held_text.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace kelvast {
namespace {

// The bytes written to the memory file `fd`.
std::string contents(int fd) {
    std::string text(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    EXPECT_EQ(::pread(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    return text;
}

// Some text of `size` bytes, in lines of different lengths.
std::string lines(std::size_t size) {
    std::string text;
    for (unsigned i = 0; text.size() < size; ++i) text += std::string(i % 70, static_cast<char>('a' + i % 26)) + "\n";
    text.resize(size);
    return text;
}

// Small text stays in memory; text past the limit goes to a temporary file
// and out of memory; either way the whole text comes out, in order.
TEST(HeldText, KeepsLittleInMemoryAndGivesBackAllOfIt) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1000}, HeldText::kInMemory, 3 * HeldText::kInMemory}) {
        const std::string text = lines(size);
        HeldText held;
        std::FILE* stream = held.open();
        ASSERT_NE(stream, nullptr);
        for (std::size_t at = 0; at < text.size(); at += 4099)
            ASSERT_EQ(std::fwrite(text.data() + at, 1, std::min<std::size_t>(4099, text.size() - at), stream),
                      std::min<std::size_t>(4099, text.size() - at));
        ASSERT_EQ(std::fflush(stream), 0);
        EXPECT_LE(held.inMemory(), HeldText::kInMemory) << size;
        if (size > HeldText::kInMemory) {
            EXPECT_LT(held.inMemory(), 1000u) << size;
        }
        const int out = ::memfd_create("held-text", MFD_CLOEXEC);
        ASSERT_GE(out, 0);
        EXPECT_EQ(held.writeTo(out), 0);
        EXPECT_TRUE(contents(out) == text) << size;
        ::close(out);
    }
}

// Where no temporary file can be made, the text past the limit fails to be
// held, with the reason, and nothing is written.
TEST(HeldText, AFileThatCannotBeMadeIsAnError) {
    {
        HeldText held("/nonexistent-directory-of-kelvast");
        std::FILE* stream = held.open();
        ASSERT_NE(stream, nullptr);
        const std::string text = lines(HeldText::kInMemory + 1);
        std::fwrite(text.data(), 1, text.size(), stream);
        EXPECT_NE(std::fflush(stream), 0);
        EXPECT_EQ(held.error(), ENOENT);
        const int out = ::memfd_create("held-text", MFD_CLOEXEC);
        EXPECT_EQ(held.writeTo(out), ENOENT);
        EXPECT_EQ(contents(out), "");
        ::close(out);
    }
}

}  // namespace
}  // namespace kelvast
