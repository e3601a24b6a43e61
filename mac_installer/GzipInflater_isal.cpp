// ISA-L's streaming inflater under GzipStream.
#include <isa-l/igzip_lib.h>

#include "mac_installer/GzipInflater.h"

namespace {

const char* inflateErrorText(int code) {
    switch (code) {
    case ISAL_INCORRECT_CHECKSUM: return "the data does not match the member's checksum or size";
    case ISAL_INVALID_WRAPPER: return "invalid gzip header";
    case ISAL_UNSUPPORTED_METHOD: return "unknown compression method";
    case ISAL_NEED_DICT: return "the data needs a preset dictionary";
    // Only the launcher's on-demand loading of the library gives it.
    case ISAL_INVALID_OPERATION: return "the gzip inflater library could not be loaded";
    default: return "invalid compressed data";
    }
}

class IsalInflater final : public GzipInflater {
  public:
    void startMember() override {
        isal_inflate_init(&state_);
        state_.crc_flag = ISAL_GZIP;
    }

    Step inflate(const uint8_t* in, size_t inLength, uint8_t* out, size_t outLength) override {
        state_.next_in = const_cast<uint8_t*>(in);
        state_.avail_in = static_cast<uint32_t>(inLength);
        state_.next_out = out;
        state_.avail_out = static_cast<uint32_t>(outLength);
        const int ret = isal_inflate(&state_);
        Step step;
        // After an error the state's input fields are not to be trusted: the
        // stream goes no further anyway.
        if (ret < 0 || ret == ISAL_NEED_DICT) {
            step.error = inflateErrorText(ret);
            return step;
        }
        step.consumed = inLength - state_.avail_in;
        step.produced = outLength - state_.avail_out;
        step.memberEnded = state_.block_state == ISAL_BLOCK_FINISH;
        return step;
    }

    // A trailer cut after its CRC-32 is still checked. The arrived bytes are
    // the whole bytes left in the bit buffer, then those kept in the state's
    // own input buffer.
    const char* endedInMember() const override {
        if (state_.block_state != ISAL_CHECKSUM_CHECK) return nullptr;
        uint8_t bytes[4];
        int have = 0;
        for (int bit = 0; bit + 8 <= state_.read_in_length && have < 4; bit += 8)
            bytes[have++] = static_cast<uint8_t>(state_.read_in >> bit);
        for (int i = 0; i < state_.tmp_in_size && have < 4; ++i) bytes[have++] = state_.tmp_in_buffer[i];
        if (have < 4) return nullptr;
        const uint32_t crc =
            uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
        return crc == state_.crc ? nullptr : inflateErrorText(ISAL_INCORRECT_CHECKSUM);
    }

  private:
    inflate_state state_{};
};

}  // namespace

std::unique_ptr<GzipInflater> makeGzipInflater() { return std::make_unique<IsalInflater>(); }
