// Streaming decompressors, one per format, each over its library: ISA-L's
// igzip inflate for gzip, libzstd, libbz2 and liblzma. Every one reads data
// made of several members, frames or streams one after another.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "input/byte_source.h"

namespace kelvast {

// The checksum that a member or frame stores of its decoded bytes, computed
// as the bytes pass.
class ContentCheck {
public:
    virtual ~ContentCheck() = default;
    virtual void add(std::span<const unsigned char> bytes) = 0;
    // The checksum of the bytes added since the last call, as the data
    // stores it; the next bytes begin a new one.
    virtual std::uint64_t take() = 0;
};

// Where a member, frame or block ends, and how its decoded bytes are known
// to be those that were compressed: by the checksum its data stores, which
// the reader compares (Stored), by the decoder, which has compared it
// already (Decoder), or not at all, as its data stores none (None).
struct UnitEnd {
    enum class Check { Stored, Decoder, None };
    Check check = Check::None;
    std::uint64_t checksum = 0;  // for Stored
};

class Decoder {
public:
    virtual ~Decoder() = default;
    // Decompresses from `in` into `out`, advancing `in` past the bytes taken
    // and `out` past the bytes written; `inputEnds` says that no compressed
    // bytes follow those in `in`. Returns what is wrong with the data (see
    // ByteSource::problem()), or an empty string.
    virtual std::string decode(std::span<const unsigned char>& in, std::span<unsigned char>& out, bool inputEnds) = 0;
    // Once the input has ended and decode() writes nothing more: what is
    // wrong if the data stopped inside a member, frame or stream, else empty.
    virtual std::string endOfInput() const = 0;

    // gzip, zstd and xz leave the checksum of their output to its reader (a
    // checksum costs as much as a fifth of the decoding, which the thread that
    // decodes is then spared): their check, null for a decoder that checks
    // its output itself.
    virtual std::unique_ptr<ContentCheck> makeCheck() const { return nullptr; }
    // Whether the last decode() ended a member, frame or block, with how its
    // output since the previous end is checked (a stored checksum the reader
    // compares with its ContentCheck's); once for each end. bzip2's decoder
    // ends a unit wherever its library has checked all it gave.
    std::optional<UnitEnd> takeEnd() { return std::exchange(end_, std::nullopt); }

protected:
    void ended(UnitEnd end) { end_ = end; }

private:
    std::optional<UnitEnd> end_;
};

// The unsigned number stored little-endian in the `size` bytes at `p` (at most 8),
// as the formats store their checksums, sizes and magic numbers.
inline std::uint64_t littleEndian(const unsigned char* p, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

// The decoder for a compressed format (not None).
std::unique_ptr<Decoder> makeDecoder(Compression format);
std::unique_ptr<Decoder> makeGzipDecoder();
std::unique_ptr<Decoder> makeZstdDecoder();
std::unique_ptr<Decoder> makeBzip2Decoder();
std::unique_ptr<Decoder> makeXzDecoder();

// "gzip", "zstd", "bzip2" or "xz".
const char* formatName(Compression format);

// The memory a decoder may use for its window or dictionary: zstd's default
// window limit, which xz data is held to as well.
constexpr std::size_t kDecoderMemoryLimit = std::size_t{128} << 20;

// The problem text for damaged data: "is damaged: " and what.
inline std::string damaged(const std::string& what) { return "is damaged: " + what; }

// The problem text for data whose checksum does not match it.
inline std::string checksumMismatch(const char* format) {
    return damaged(std::string(format) + " data does not match its checksum");
}

// The problem text for data that would need more memory than the limit:
// "cannot be decompressed: ", what, and the limit.
std::string tooLarge(const std::string& what);

}  // namespace kelvast
