/*
 * Matches a file's first bytes against the signatures of the four formats, and from the result
 * makes the decoder or gives the format's name for messages. None runs through all of it as the
 * plain case: no decoder, and the name "plain".
 */
#include "input/decoder.h"

#include <cstring>

namespace kelvast {

Compression detectCompression(const unsigned char* head, std::size_t size) {
    const auto startsWith = [&](const char* magic, std::size_t n) {
        // The length is compared first, so a head shorter than the signature is not read past its
        // end.
        return size >= n && std::memcmp(head, magic, n) == 0;
    };
    if (startsWith("\x1f\x8b", 2)) return Compression::Gzip;
    if (startsWith("\x28\xb5\x2f\xfd", 4)) return Compression::Zstd;
    // A skippable zstd frame: 0x184D2A50 to 0x184D2A5F, little-endian.
    if (size >= 4 && (head[0] & 0xf0) == 0x50 && std::memcmp(head + 1, "\x2a\x4d\x18", 3) == 0)
        return Compression::Zstd;
    if (startsWith("BZh", 3) && size >= 4 && head[3] >= '1' && head[3] <= '9') return Compression::Bzip2;
    // The literal is split because a hex escape takes every hex digit after it: the 7 would join
    // \xfd.
    if (startsWith("\xfd"
                   "7zXZ\0",
                   6))
        return Compression::Xz;
    return Compression::None;
}

const char* formatName(Compression format) {
    switch (format) {
        case Compression::Gzip: return "gzip";
        case Compression::Zstd: return "zstd";
        case Compression::Bzip2: return "bzip2";
        case Compression::Xz: return "xz";
        case Compression::None: break;
    }
    return "plain";
}

std::unique_ptr<Decoder> makeDecoder(Compression format) {
    switch (format) {
        case Compression::Gzip: return makeGzipDecoder();
        case Compression::Zstd: return makeZstdDecoder();
        case Compression::Bzip2: return makeBzip2Decoder();
        case Compression::Xz: return makeXzDecoder();
        case Compression::None: break;
    }
    return nullptr;
}

std::string tooLarge(const std::string& what) {
    // Shifting by 20 turns bytes into MB: 128 << 20 is shown as 128.
    return "cannot be decompressed: " + what + " above the limit of " + std::to_string(kDecoderMemoryLimit >> 20) +
           " MB";
}

}  // namespace kelvast
