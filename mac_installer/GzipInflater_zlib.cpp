// The single file's starter's inflater: zlib's under GzipStream, and
// libdeflate's for a member held whole, which inflates several times faster.
// Both link in statically, where ISA-L would be one more shared library to find.
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <memory>

#include "mac_installer/GzipInflater.h"

namespace {

// The same texts as the launcher's inflater gives for the same faults.
const char* errorText(int code, const char* message) {
    if (code == Z_NEED_DICT) return "the data needs a preset dictionary";
    if (!message) return "invalid compressed data";
    if (std::strcmp(message, "incorrect data check") == 0 || std::strcmp(message, "incorrect length check") == 0)
        return "the data does not match the member's checksum or size";
    if (std::strcmp(message, "unknown compression method") == 0) return "unknown compression method";
    if (std::strcmp(message, "incorrect header check") == 0 || std::strcmp(message, "unknown header flags set") == 0 ||
        std::strcmp(message, "header crc mismatch") == 0)
        return "invalid gzip header";
    return "invalid compressed data";
}

class ZlibInflater final : public GzipInflater {
  public:
    ZlibInflater() { ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }
    ~ZlibInflater() override {
        if (ready_) inflateEnd(&stream_);
    }
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;

    void startMember() override {
        if (ready_) inflateReset(&stream_);
    }

    Step inflate(const uint8_t* in, size_t inLength, uint8_t* out, size_t outLength) override {
        Step step;
        if (!ready_) {
            step.error = "the inflater could not be set up";
            return step;
        }
        stream_.next_in = const_cast<Bytef*>(in);
        stream_.avail_in = static_cast<uInt>(inLength);
        stream_.next_out = out;
        stream_.avail_out = static_cast<uInt>(outLength);
        const int ret = ::inflate(&stream_, Z_NO_FLUSH);
        if (ret != Z_OK && ret != Z_BUF_ERROR && ret != Z_STREAM_END) {
            step.error = errorText(ret, stream_.msg);
            return step;
        }
        step.consumed = inLength - stream_.avail_in;
        step.produced = outLength - stream_.avail_out;
        step.memberEnded = ret == Z_STREAM_END;
        return step;
    }

    // zlib checks the CRC-32 as soon as its four bytes arrive: a mismatch has
    // already been reported by inflate.
    const char* endedInMember() const override { return nullptr; }

    // libdeflate checks the data's CRC-32 and size but not a header's CRC,
    // which zlib refuses when wrong: a member with one is left to the stream.
    Step inflateWhole(const uint8_t* in, size_t inLength, uint8_t* out, size_t outLength) override {
        constexpr uint8_t kHeaderCrcFlag = 0x02;
        Step step;
        if (inLength < 4 || (in[3] & kHeaderCrcFlag) != 0) {
            step.error = "a member with a header CRC is streamed";
            return step;
        }
        std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(libdeflate_alloc_decompressor(),
                                                                                       libdeflate_free_decompressor);
        size_t used = 0, produced = 0;
        if (!d || libdeflate_gzip_decompress_ex(d.get(), in, inLength, out, outLength, &used, &produced) !=
                      LIBDEFLATE_SUCCESS) {
            step.error = "invalid compressed data";
            return step;
        }
        step.consumed = used;
        step.produced = produced;
        step.memberEnded = true;
        return step;
    }

  private:
    z_stream stream_{};
    bool ready_ = false;
};

}  // namespace

std::unique_ptr<GzipInflater> makeGzipInflater() { return std::make_unique<ZlibInflater>(); }

// zlib's inflater, linked in with -Wl,--wrap=crc32, checks its members with
// libdeflate's CRC-32 (the processor's carry-less multiply): several times
// faster than zlib's own, which is most of the time a payload of stored
// blocks (a runtime's archive inside) takes. The same function, the same
// values.
extern "C" unsigned long __wrap_crc32(unsigned long crc, const unsigned char* buffer, unsigned int length) {
    return libdeflate_crc32(static_cast<uint32_t>(crc), buffer, length);
}
