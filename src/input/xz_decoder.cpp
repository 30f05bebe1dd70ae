// xz: streams one after another, with stream padding between them. A stream
// is read here field by field (its header, its blocks, its index and footer),
// so that a block's CRC64, the usual check, can be left to the reader of the
// output; the library decodes each block and checks the other kinds itself.
// The memory a block's dictionary needs is held to the decoders' limit.
#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "input/decoder.h"

namespace kelvast {

namespace {

class BlockCheck final : public ContentCheck {
public:
    void add(std::span<const unsigned char> bytes) override { crc_ = lzma_crc64(bytes.data(), bytes.size(), crc_); }
    std::uint64_t take() override { return std::exchange(crc_, 0); }

private:
    std::uint64_t crc_ = 0;
};

class XzDecoder final : public Decoder {
public:
    XzDecoder() : index_(lzma_index_hash_init(nullptr, nullptr)) {
        if (!index_) throw std::bad_alloc();
        filters_[0].id = LZMA_VLI_UNKNOWN;
    }
    ~XzDecoder() override {
        lzma_end(&block_);
        lzma_index_hash_end(index_, nullptr);
    }
    XzDecoder(const XzDecoder&) = delete;
    XzDecoder& operator=(const XzDecoder&) = delete;

    std::string decode(std::span<const unsigned char>& in, std::span<unsigned char>& out, bool) override {
        for (;;) {
            std::string problem;
            switch (stage_) {
                case Stage::StreamHeader:
                    if (!gather(in, LZMA_STREAM_HEADER_SIZE)) return {};
                    problem = startStream();
                    break;
                case Stage::BlockHeader:
                    if (in.empty()) return {};
                    if (field_.empty() && in[0] == 0) {  // the index's indicator, where a block would begin
                        stage_ = Stage::Index;
                        break;
                    }
                    if (!gather(in, lzma_block_header_size_decode(field_.empty() ? in[0] : field_[0]))) return {};
                    problem = startBlock();
                    break;
                case Stage::Block: {
                    block_.next_in = in.data();
                    block_.avail_in = in.size();
                    block_.next_out = out.data();
                    block_.avail_out = out.size();
                    const lzma_ret result = lzma_code(&block_, LZMA_RUN);
                    in = in.subspan(in.size() - block_.avail_in);
                    out = out.subspan(out.size() - block_.avail_out);
                    if (result == LZMA_OK || result == LZMA_BUF_ERROR) return {};
                    // The reader learns of an end where the output stops.
                    return result == LZMA_STREAM_END ? endBlock() : problemOf(result);
                }
                case Stage::Index: {
                    std::size_t taken = 0;
                    const lzma_ret result = lzma_index_hash_decode(index_, in.data(), &taken, in.size());
                    in = in.subspan(taken);
                    if (result == LZMA_OK || result == LZMA_BUF_ERROR) return {};
                    if (result != LZMA_STREAM_END) return problemOf(result);
                    stage_ = Stage::StreamFooter;
                    break;
                }
                case Stage::StreamFooter:
                    if (!gather(in, LZMA_STREAM_HEADER_SIZE)) return {};
                    problem = endStream();
                    break;
                case Stage::Padding:
                    while (!in.empty() && in[0] == 0) {
                        in = in.subspan(1);
                        ++padding_;
                    }
                    if (in.empty()) return {};
                    if (padding_ % 4 != 0) return damaged("xz data is corrupt");
                    stage_ = Stage::StreamHeader;
                    break;
            }
            if (!problem.empty()) return problem;
        }
    }

    std::string endOfInput() const override {
        if (stage_ != Stage::Padding) return damaged("xz data ends inside a stream");
        return padding_ % 4 == 0 ? std::string() : damaged("xz data is corrupt");
    }

    std::unique_ptr<ContentCheck> makeCheck() const override { return std::make_unique<BlockCheck>(); }

private:
    enum class Stage { StreamHeader, BlockHeader, Block, Index, StreamFooter, Padding };

    // Collects the `size` bytes of a field, which may come in pieces; whether
    // they are all there.
    bool gather(std::span<const unsigned char>& in, std::size_t size) {
        const std::size_t n = std::min(in.size(), size - field_.size());
        field_.insert(field_.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
        in = in.subspan(n);
        return field_.size() == size;
    }

    std::string startStream() {
        const lzma_ret result = lzma_stream_header_decode(&flags_, field_.data());
        field_.clear();
        if (result == LZMA_FORMAT_ERROR) return damaged("xz stream is followed by data that is not xz");
        if (result != LZMA_OK) return problemOf(result);
        if (!lzma_index_hash_init(index_, nullptr)) throw std::bad_alloc();
        stage_ = Stage::BlockHeader;
        return {};
    }

    std::string startBlock() {
        lzma_block block{};
        block.version = 1;
        block.check = flags_.check;
        block.header_size = static_cast<std::uint32_t>(field_.size());
        block.filters = filters_;
        lzma_ret result = lzma_block_header_decode(&block, nullptr, field_.data());
        field_.clear();
        if (result != LZMA_OK) return problemOf(result);
        const std::uint64_t memory = lzma_raw_decoder_memusage(filters_);
        if (memory > kDecoderMemoryLimit) {
            lzma_filters_free(filters_, nullptr);
            return tooLarge("its xz data needs " + std::to_string((memory + (1 << 20) - 1) >> 20) +
                            " MB of memory, which is");
        }
        block.ignore_check = flags_.check == LZMA_CHECK_CRC64;  // the reader's
        blockOptions_ = block;
        result = lzma_block_decoder(&block_, &blockOptions_);
        // The decoder has taken what it needs of the filters' options.
        lzma_filters_free(filters_, nullptr);
        if (result != LZMA_OK) return problemOf(result);
        stage_ = Stage::Block;
        return {};
    }

    std::string endBlock() {
        if (lzma_index_hash_append(index_, lzma_block_unpadded_size(&blockOptions_), blockOptions_.uncompressed_size) !=
            LZMA_OK)
            return damaged("xz data is corrupt");
        // The library has compared any other check where the block ended.
        const UnitEnd::Check check = blockOptions_.ignore_check        ? UnitEnd::Check::Stored
                                     : flags_.check == LZMA_CHECK_NONE ? UnitEnd::Check::None
                                                                       : UnitEnd::Check::Decoder;
        ended({check, littleEndian(blockOptions_.raw_check, 8)});
        stage_ = Stage::BlockHeader;
        return {};
    }

    std::string endStream() {
        lzma_stream_flags footer;
        const lzma_ret result = lzma_stream_footer_decode(&footer, field_.data());
        field_.clear();
        if (result != LZMA_OK) return problemOf(result);
        if (lzma_stream_flags_compare(&flags_, &footer) != LZMA_OK ||
            footer.backward_size != lzma_index_hash_size(index_))
            return damaged("xz data is corrupt");
        stage_ = Stage::Padding;
        padding_ = 0;
        return {};
    }

    static std::string problemOf(lzma_ret result) {
        switch (result) {
            case LZMA_MEM_ERROR: throw std::bad_alloc();
            case LZMA_OPTIONS_ERROR: return damaged("xz data uses options this xz library does not know");
            default: return damaged("xz data is corrupt");
        }
    }

    lzma_stream block_ = LZMA_STREAM_INIT;  // decodes the current block
    lzma_block blockOptions_{};             // of the current block, filled in by its decoder
    lzma_filter filters_[LZMA_FILTERS_MAX + 1];
    lzma_stream_flags flags_{};         // of the current stream
    lzma_index_hash* index_;            // the current stream's blocks, to check its index against
    std::vector<unsigned char> field_;  // the bytes of a header or footer read so far
    Stage stage_ = Stage::StreamHeader;
    std::uint64_t padding_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> makeXzDecoder() { return std::make_unique<XzDecoder>(); }

}  // namespace kelvast
