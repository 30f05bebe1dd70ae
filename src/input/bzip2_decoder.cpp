// bzip2: streams one after another, as parallel compressors and cat make.
// The library checks each block's CRC itself, once it has given out the
// block's last byte, and goes straight on into the next block while input
// lasts: a call that runs out of input and leaves room in the output has
// checked all it gave, and ends a unit there for the reader. The input is
// handed over in small pieces, so that such a call comes soon after each
// block's end.
#include <bzlib.h>

#include <algorithm>
#include <new>

#include "input/decoder.h"

namespace kelvast {

namespace {

class Bzip2Decoder final : public Decoder {
public:
    Bzip2Decoder() = default;
    ~Bzip2Decoder() override { endStream(); }
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

    std::string decode(std::span<const unsigned char>& in, std::span<unsigned char>& out, bool) override {
        if (!inStream_) {
            if (in.empty()) return {};
            stream_ = bz_stream{};
            if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) throw std::bad_alloc();
            inStream_ = true;
        }
        // The library takes non-const pointers but does not write the input.
        stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
        stream_.avail_in = static_cast<unsigned>(std::min(in.size(), kPiece));
        stream_.next_out = reinterpret_cast<char*>(out.data());
        stream_.avail_out = static_cast<unsigned>(out.size());
        const int result = BZ2_bzDecompress(&stream_);
        in = in.subspan(std::min(in.size(), kPiece) - stream_.avail_in);
        given_ |= stream_.avail_out < out.size();
        out = out.subspan(out.size() - stream_.avail_out);
        switch (result) {
            case BZ_OK:
                if (given_ && !out.empty()) checked();
                return {};
            case BZ_STREAM_END:
                endStream();
                if (given_) checked();
                return {};
            case BZ_MEM_ERROR: throw std::bad_alloc();
            case BZ_DATA_ERROR_MAGIC: return damaged("bzip2 stream is followed by data that is not bzip2");
            default: return damaged("bzip2 data is corrupt");
        }
    }

    std::string endOfInput() const override {
        return inStream_ ? damaged("bzip2 data ends inside a stream") : std::string();
    }

private:
    // Compressed bytes per call: about what a block of text takes, so that
    // a call mostly ends while the next block is read, before it gives out
    // bytes (where blocks are smaller, a unit ends a block later); smaller
    // pieces cost time.
    static constexpr std::size_t kPiece = std::size_t{64} << 10;

    void checked() {
        ended({UnitEnd::Check::Decoder, 0});
        given_ = false;
    }

    void endStream() {
        // The flag keeps the destructor from ending a stream that decode() has already ended.
        if (inStream_) BZ2_bzDecompressEnd(&stream_);
        inStream_ = false;
    }

    bz_stream stream_{};
    bool inStream_ = false;
    bool given_ = false;  // bytes given out since the last unit ended
};

}  // namespace

std::unique_ptr<Decoder> makeBzip2Decoder() { return std::make_unique<Bzip2Decoder>(); }

}  // namespace kelvast
