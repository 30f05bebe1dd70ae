// The checksum of zstd frames: the low 32 bits of XXH64 with seed 0, over
// the content however it is split into pieces, and fresh for each frame.
#include <gtest/gtest.h>

#include <string>

#include "input/decoder.h"

namespace kelvast {
namespace {

std::span<const unsigned char> bytes(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(ZstdFrameCheck, GivesTheKnownDigests) {
    std::string pattern;
    for (int i = 0; i < 1000; ++i) pattern += static_cast<char>((i * 31 + 7) & 0xff);
    const struct {
        const char* what;
        std::string content;
        std::uint64_t xxh64;  // the whole digest; a frame stores its low 32 bits
    } cases[] = {
        {"nothing", "", 0xef46db3751d8e999},
        {"abc", "abc", 0x44bc2cf5ad770999},
        {"a game", "[Event \"x\"]\n\n1. e4 e5 *\n", 0x83629013ed278331},
        {"1000 bytes", pattern, 0x99594f4828043d35},
    };
    const auto check = makeZstdDecoder()->makeCheck();
    ASSERT_TRUE(check);
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{32}, std::size_t{1000}}) {
            for (std::size_t at = 0; at < c.content.size(); at += piece) check->add(bytes(c.content.substr(at, piece)));
            EXPECT_EQ(check->take(), c.xxh64 & 0xffffffff) << c.what << " in pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace kelvast
