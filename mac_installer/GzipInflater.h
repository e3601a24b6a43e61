// The inflater under GzipStream: one gzip member at a time, header, data and
// trailer (CRC-32 and size checked). GzipStream keeps what lies around members
// (their concatenation, trailing garbage, a file that is no gzip, skips).
//
// Two implementations, one linked into each program: ISA-L's (the launcher
// and the tool, for its speed) and the single file's starter's, which may
// need no library beyond the C library: zlib's streaming inflater, and
// libdeflate's for members held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class GzipInflater {
  public:
    struct Step {
        size_t consumed = 0;          // input bytes used
        size_t produced = 0;          // output bytes written
        bool memberEnded = false;     // the member's trailer was read and matched
        const char* error = nullptr;  // damaged data; the text says how (then nothing was used or written)
    };

    virtual ~GzipInflater() = default;
    // Ready for a member whose header starts the next input.
    virtual void startMember() = 0;
    // Inflates from in into out as far as either goes.
    virtual Step inflate(const uint8_t* in, size_t inLength, uint8_t* out, size_t outLength) = 0;
    // The input ended inside the member: the error when what arrived of its
    // trailer already disagrees with the data (zlib checks the CRC-32 before
    // the size), nullptr when it is merely cut short.
    virtual const char* endedInMember() const = 0;
    // Inflates one member that starts at `in` and lies there whole into out,
    // which is to hold all of its data (sized from its trailer), in one go:
    // for a caller that holds the member in memory. Success is a Step with
    // memberEnded; anything else (damaged data, out too small, a member this
    // way cannot read) is an error, after which the caller may still stream
    // the member, which tells the fault as the stream does.
    virtual Step inflateWhole(const uint8_t* in, size_t inLength, uint8_t* out, size_t outLength) {
        startMember();
        Step whole;
        for (;;) {
            const Step step = inflate(in + whole.consumed, inLength - whole.consumed, out + whole.produced,
                                      outLength - whole.produced);
            whole.consumed += step.consumed;
            whole.produced += step.produced;
            if (step.error || step.memberEnded) {
                whole.error = step.error;
                whole.memberEnded = step.memberEnded;
                return whole;
            }
            if (step.consumed == 0 && step.produced == 0) {
                whole.error = "the member does not fit or is cut short";
                return whole;
            }
        }
    }
};

// The inflater linked into this program.
std::unique_ptr<GzipInflater> makeGzipInflater();
