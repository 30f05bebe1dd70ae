// xz: streams one after another, with stream padding between them. The
// memory a stream's dictionary needs is held to the decoders' limit.
#include <lzma.h>

#include <new>

#include "input/decoder.h"

namespace kelvast {

namespace {

class XzDecoder final : public Decoder {
public:
    XzDecoder() {
        if (lzma_stream_decoder(&stream_, kDecoderMemoryLimit, LZMA_CONCATENATED) != LZMA_OK) throw std::bad_alloc();
    }
    ~XzDecoder() override { lzma_end(&stream_); }
    XzDecoder(const XzDecoder&) = delete;
    XzDecoder& operator=(const XzDecoder&) = delete;

    std::string decode(std::span<const unsigned char>& in, std::span<unsigned char>& out, bool inputEnds) override {
        stream_.next_in = in.data();
        stream_.avail_in = in.size();
        stream_.next_out = out.data();
        stream_.avail_out = out.size();
        const lzma_ret result = lzma_code(&stream_, inputEnds ? LZMA_FINISH : LZMA_RUN);
        in = in.subspan(in.size() - stream_.avail_in);
        out = out.subspan(out.size() - stream_.avail_out);
        switch (result) {
            case LZMA_OK: return {};
            case LZMA_STREAM_END: ended_ = true; return {};
            case LZMA_MEM_ERROR: throw std::bad_alloc();
            case LZMA_MEMLIMIT_ERROR:
                return tooLarge("its xz data needs " + std::to_string((lzma_memusage(&stream_) + (1 << 20) - 1) >> 20) +
                                " MB of memory, which is");
            case LZMA_BUF_ERROR: return endOfInput();  // no progress: the data stops short
            case LZMA_FORMAT_ERROR: return damaged("xz stream is followed by data that is not xz");
            case LZMA_OPTIONS_ERROR: return damaged("xz data uses options this xz library does not know");
            default: return damaged("xz data is corrupt");
        }
    }

    std::string endOfInput() const override { return ended_ ? std::string() : damaged("xz data ends inside a stream"); }

private:
    lzma_stream stream_ = LZMA_STREAM_INIT;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<Decoder> makeXzDecoder() { return std::make_unique<XzDecoder>(); }

}  // namespace kelvast
