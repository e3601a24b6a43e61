// The inflater under GzipStream: one gzip member at a time, header, data and
// trailer (CRC-32 and size checked). GzipStream keeps what lies around members
// (their concatenation, trailing garbage, a file that is no gzip, skips).
//
// Two implementations, one linked into each program: ISA-L's (the launcher
// and the tool, for its speed) and zlib's (the single file's starter, which
// may need no library beyond the C library).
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
};

// The inflater linked into this program.
std::unique_ptr<GzipInflater> makeGzipInflater();
