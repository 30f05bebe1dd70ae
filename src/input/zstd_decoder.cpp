// zstd: frames one after another, skippable frames among them. The window a
// frame may ask for stays at the library's default limit.
#define ZSTD_STATIC_LINKING_ONLY  // for ZSTD_WINDOWLOG_LIMIT_DEFAULT only
#include <zstd.h>
#include <zstd_errors.h>

#include <new>

#include "input/decoder.h"

namespace kelvast {

namespace {

static_assert(kDecoderMemoryLimit == std::size_t{1} << ZSTD_WINDOWLOG_LIMIT_DEFAULT);

class ZstdDecoder final : public Decoder {
public:
    ZstdDecoder() : context_(ZSTD_createDStream()) {
        if (!context_) throw std::bad_alloc();
    }
    ~ZstdDecoder() override { ZSTD_freeDStream(context_); }
    ZstdDecoder(const ZstdDecoder&) = delete;
    ZstdDecoder& operator=(const ZstdDecoder&) = delete;

    std::string decode(std::span<const unsigned char>& in, std::span<unsigned char>& out, bool) override {
        ZSTD_inBuffer from{in.data(), in.size(), 0};
        ZSTD_outBuffer to{out.data(), out.size(), 0};
        const std::size_t result = ZSTD_decompressStream(context_, &to, &from);
        in = in.subspan(from.pos);
        out = out.subspan(to.pos);
        if (ZSTD_isError(result)) return problemOf(ZSTD_getErrorCode(result));
        // 0: a frame has been decoded and flushed whole. Between frames the
        // stream stays there until bytes of the next one are taken.
        betweenFrames_ = result == 0 || (betweenFrames_ && from.pos == 0 && to.pos == 0);
        return {};
    }

    std::string endOfInput() const override {
        return betweenFrames_ ? std::string() : damaged("zstd data ends inside a frame");
    }

private:
    static std::string problemOf(ZSTD_ErrorCode code) {
        switch (code) {
            case ZSTD_error_memory_allocation: throw std::bad_alloc();
            case ZSTD_error_frameParameter_windowTooLarge: return tooLarge("a zstd frame asks for a window");
            case ZSTD_error_prefix_unknown: return damaged("zstd frame is followed by data that is not zstd");
            case ZSTD_error_checksum_wrong: return damaged("zstd data does not match its checksum");
            case ZSTD_error_dictionary_wrong: return damaged("zstd data needs a dictionary");
            default: return damaged("zstd data is corrupt");
        }
    }

    ZSTD_DStream* context_;
    bool betweenFrames_ = true;
};

}  // namespace

std::unique_ptr<Decoder> makeZstdDecoder() { return std::make_unique<ZstdDecoder>(); }

}  // namespace kelvast
