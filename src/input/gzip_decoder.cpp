// gzip: members one after another, as `cat a.gz b.gz` and parallel
// compressors make, each with its header, deflate data and checked trailer.
#include <isa-l/igzip_lib.h>

#include <memory>

#include "input/decoder.h"

namespace kelvast {

namespace {

class GzipDecoder final : public Decoder {
public:
    GzipDecoder() : state_(std::make_unique<inflate_state>()) {}

    std::string decode(std::span<const unsigned char>& in, std::span<unsigned char>& out, bool) override {
        if (!inMember_) {
            if (in.empty()) return {};
            isal_inflate_init(state_.get());
            state_->crc_flag = ISAL_GZIP;  // parse the header, check the trailer
            inMember_ = true;
            firstMember_ = !begun_;
            begun_ = true;
        }
        // The library takes non-const pointers but does not write the input.
        state_->next_in = const_cast<unsigned char*>(in.data());
        state_->avail_in = static_cast<std::uint32_t>(in.size());
        state_->next_out = out.data();
        state_->avail_out = static_cast<std::uint32_t>(out.size());
        const int result = isal_inflate(state_.get());
        in = in.subspan(in.size() - state_->avail_in);
        out = out.subspan(out.size() - state_->avail_out);
        switch (result) {
            case ISAL_DECOMP_OK: break;
            case ISAL_INVALID_WRAPPER:
                return damaged(firstMember_ ? "gzip header is broken"
                                            : "gzip member is followed by data that is not gzip");
            case ISAL_UNSUPPORTED_METHOD: return damaged("gzip member is not compressed with deflate");
            case ISAL_INCORRECT_CHECKSUM: return damaged("gzip data does not match its checksum");
            default: return damaged("gzip data is corrupt");
        }
        if (state_->block_state == ISAL_BLOCK_FINISH) inMember_ = false;
        return {};
    }

    std::string endOfInput() const override {
        return inMember_ ? damaged("gzip data ends inside a member") : std::string();
    }

private:
    std::unique_ptr<inflate_state> state_;
    bool inMember_ = false;
    bool firstMember_ = true;
    bool begun_ = false;  // a member has been started
};

}  // namespace

std::unique_ptr<Decoder> makeGzipDecoder() { return std::make_unique<GzipDecoder>(); }

}  // namespace kelvast
