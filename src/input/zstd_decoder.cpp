// zstd: frames one after another, skippable frames among them. The window a
// frame may ask for stays at the library's default limit. The checksum of a
// frame's content is left to the reader of the output.
#define ZSTD_STATIC_LINKING_ONLY  // for ZSTD_WINDOWLOG_LIMIT_DEFAULT and ZSTD_d_forceIgnoreChecksum
#include <xxhash.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "input/decoder.h"

namespace kelvast {

namespace {

static_assert(kDecoderMemoryLimit == std::size_t{1} << ZSTD_WINDOWLOG_LIMIT_DEFAULT);

// The checksum a zstd frame stores: the low 32 bits of the XXH64 (seed 0)
// of its content, computed as the bytes pass.
class FrameCheck final : public ContentCheck {
public:
    FrameCheck() : state_(XXH64_createState()) {
        if (!state_ || XXH64_reset(state_.get(), 0) != XXH_OK) throw std::bad_alloc();
    }
    void add(std::span<const unsigned char> bytes) override { XXH64_update(state_.get(), bytes.data(), bytes.size()); }
    std::uint64_t take() override {
        const auto digest = static_cast<std::uint32_t>(XXH64_digest(state_.get()));
        XXH64_reset(state_.get(), 0);
        return digest;
    }

private:
    struct Free {
        void operator()(XXH64_state_t* state) const { XXH64_freeState(state); }
    };
    std::unique_ptr<XXH64_state_t, Free> state_;
};

class ZstdDecoder final : public Decoder {
public:
    ZstdDecoder() : context_(ZSTD_createDStream()) {
        if (!context_) throw std::bad_alloc();
        ZSTD_DCtx_setParameter(context_, ZSTD_d_forceIgnoreChecksum, ZSTD_d_ignoreChecksum);
    }
    ~ZstdDecoder() override { ZSTD_freeDStream(context_); }
    ZstdDecoder(const ZstdDecoder&) = delete;
    ZstdDecoder& operator=(const ZstdDecoder&) = delete;

    std::string decode(std::span<const unsigned char>& in, std::span<unsigned char>& out, bool) override {
        ZSTD_inBuffer from{in.data(), in.size(), 0};
        ZSTD_outBuffer to{out.data(), out.size(), 0};
        const std::size_t result = ZSTD_decompressStream(context_, &to, &from);
        note(in.first(from.pos));
        in = in.subspan(from.pos);
        out = out.subspan(to.pos);
        if (ZSTD_isError(result)) return problemOf(ZSTD_getErrorCode(result));
        // 0: a frame has been decoded and flushed whole. Between frames the
        // stream stays there until bytes of the next one are taken.
        betweenFrames_ = result == 0 || (betweenFrames_ && from.pos == 0 && to.pos == 0);
        if (result == 0) {
            // A frame with a checksum ends with it: the 4 bytes last taken. A
            // skippable frame holds nothing of the output.
            if (!skippable_) ended({checked_ ? UnitEnd::Check::Stored : UnitEnd::Check::None, littleEndian(last_, 4)});
            headerSize_ = 0;
            headerRead_ = false;
        }
        return {};
    }

    std::unique_ptr<ContentCheck> makeCheck() const override { return std::make_unique<FrameCheck>(); }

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

    // Keeps what the frame's checksum needs of the bytes taken: whether its
    // header announces one, and the last 4 bytes, which end the frame.
    void note(std::span<const unsigned char> taken) {
        if (taken.empty()) return;
        if (!headerRead_) {
            const std::size_t n = std::min(taken.size(), sizeof header_ - headerSize_);
            std::memcpy(header_ + headerSize_, taken.data(), n);
            headerSize_ += n;
            // 0 once the header is whole; more bytes are needed while it is
            // above 0; a header the library refuses fails the decoding anyway.
            ZSTD_frameHeader frame{};
            const std::size_t result = ZSTD_getFrameHeader(&frame, header_, headerSize_);
            headerRead_ = result == 0 || ZSTD_isError(result) || headerSize_ == sizeof header_;
            checked_ = result == 0 && frame.frameType == ZSTD_frame && frame.checksumFlag;
            skippable_ = result == 0 && frame.frameType == ZSTD_skippableFrame;
        }
        const std::size_t n = std::min(taken.size(), sizeof last_);
        std::memmove(last_, last_ + n, sizeof last_ - n);
        std::memcpy(last_ + sizeof last_ - n, taken.data() + taken.size() - n, n);
    }

    ZSTD_DStream* context_;
    bool betweenFrames_ = true;
    unsigned char header_[ZSTD_FRAMEHEADERSIZE_MAX];  // the first bytes of the frame
    std::size_t headerSize_ = 0;
    bool headerRead_ = false;
    bool checked_ = false;
    bool skippable_ = false;
    unsigned char last_[4] = {};
};

}  // namespace

std::unique_ptr<Decoder> makeZstdDecoder() { return std::make_unique<ZstdDecoder>(); }

}  // namespace kelvast
