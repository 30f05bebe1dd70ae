// gzip: members one after another, as `cat a.gz b.gz` and parallel
// compressors make, each with its header, deflate data and trailer. The
// header and the deflate data are the library's to read; the trailer is read
// here, and the CRC it holds is left to the reader of the output.
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "input/decoder.h"

namespace kelvast {

namespace {

class MemberCheck final : public ContentCheck {
public:
    void add(std::span<const unsigned char> bytes) override {
        crc_ = crc32_gzip_refl(crc_, bytes.data(), bytes.size());
    }
    std::uint64_t take() override { return std::exchange(crc_, 0); }

private:
    std::uint32_t crc_ = 0;
};

class GzipDecoder final : public Decoder {
public:
    GzipDecoder() : state_(std::make_unique<inflate_state>()) {}

    std::string decode(std::span<const unsigned char>& in, std::span<unsigned char>& out, bool) override {
        if (stage_ == Stage::Between) {
            if (in.empty()) return {};
            isal_inflate_init(state_.get());  // raw deflate: no CRC of its own
            isal_gzip_header_init(&header_);  // no field of the header is kept
            stage_ = Stage::Header;
            firstMember_ = !begun_;
            begun_ = true;
        }
        // The library takes non-const pointers but does not write the input.
        state_->next_in = const_cast<unsigned char*>(in.data());
        state_->avail_in = static_cast<std::uint32_t>(in.size());
        int result = ISAL_DECOMP_OK;
        if (stage_ == Stage::Header) {
            result = isal_read_gzip_header(state_.get(), &header_);
            if (result == ISAL_DECOMP_OK) stage_ = Stage::Data;
        }
        if (stage_ == Stage::Data) {
            state_->next_out = out.data();
            state_->avail_out = static_cast<std::uint32_t>(out.size());
            result = isal_inflate(state_.get());
            out = out.subspan(out.size() - std::min<std::size_t>(state_->avail_out, out.size()));
            if (result == ISAL_DECOMP_OK && state_->block_state == ISAL_BLOCK_FINISH) {
                stage_ = Stage::Trailer;
                if (!takeBufferedTrailer(in.first(in.size() - state_->avail_in)))
                    return damaged("gzip data cannot be decoded");
            }
        }
        // After an error the library's counts may be off (more bytes left
        // than it was given): they are held to the buffers.
        in = in.subspan(in.size() - std::min<std::size_t>(state_->avail_in, in.size()));
        switch (result) {
            case ISAL_DECOMP_OK:
            case ISAL_END_INPUT: break;  // the header goes on in the next bytes
            case ISAL_INVALID_WRAPPER:
                return damaged(firstMember_ ? "gzip header is broken"
                                            : "gzip member is followed by data that is not gzip");
            case ISAL_UNSUPPORTED_METHOD: return damaged("gzip member is not compressed with deflate");
            case ISAL_INCORRECT_CHECKSUM: return checksumMismatch("gzip");  // of the header
            default: return damaged("gzip data is corrupt");
        }
        return stage_ == Stage::Trailer ? readTrailer(in) : std::string();
    }

    std::string endOfInput() const override {
        return stage_ != Stage::Between ? damaged("gzip data ends inside a member") : std::string();
    }

    std::unique_ptr<ContentCheck> makeCheck() const override { return std::make_unique<MemberCheck>(); }

private:
    // The library reads its input in words: the first bytes of the trailer
    // may wait in its bit buffer, after the bits that end the deflate data's
    // last byte. Bytes it keeps in its own input buffer come from the input
    // just taken: they are given back.
    bool takeBufferedTrailer(std::span<const unsigned char> taken) {
        std::uint64_t bits = state_->read_in >> (state_->read_in_length % 8);
        for (int n = state_->read_in_length / 8; n > 0 && trailerSize_ < sizeof trailer_; --n, bits >>= 8)
            trailer_[trailerSize_++] = static_cast<unsigned char>(bits);
        state_->read_in_length = 0;
        const auto kept = static_cast<std::size_t>(state_->tmp_in_size);
        if (kept == 0) return true;
        if (kept > taken.size() || std::memcmp(taken.data() + taken.size() - kept, state_->tmp_in_buffer, kept) != 0)
            return false;
        state_->next_in -= kept;
        state_->avail_in += static_cast<std::uint32_t>(kept);
        state_->tmp_in_size = 0;
        return true;
    }

    // The CRC of the member's data and its size modulo 2^32, which is checked here.
    std::string readTrailer(std::span<const unsigned char>& in) {
        const std::size_t n = std::min(in.size(), sizeof trailer_ - trailerSize_);
        if (n) std::memcpy(trailer_ + trailerSize_, in.data(), n);
        in = in.subspan(n);
        trailerSize_ += n;
        if (trailerSize_ < sizeof trailer_) return {};
        trailerSize_ = 0;
        stage_ = Stage::Between;
        if (littleEndian(trailer_ + 4, 4) != state_->total_out) return checksumMismatch("gzip");
        ended({UnitEnd::Check::Stored, littleEndian(trailer_, 4)});
        return {};
    }

    enum class Stage { Between, Header, Data, Trailer };

    std::unique_ptr<inflate_state> state_;
    isal_gzip_header header_{};
    Stage stage_ = Stage::Between;
    unsigned char trailer_[8];
    std::size_t trailerSize_ = 0;
    bool firstMember_ = true;
    bool begun_ = false;  // a member has been started
};

}  // namespace

std::unique_ptr<Decoder> makeGzipDecoder() { return std::make_unique<GzipDecoder>(); }

}  // namespace kelvast
