// A forward-only reader of a gzip file's uncompressed bytes, on the program's
// streaming inflater (GzipInflater.h): the operations the tar reader needs and
// nothing more.
//
// It reads what zlib's gzip reader reads: concatenated members, trailing
// garbage after a member (ignored when it does not start a gzip header), and a
// file with no gzip header at all, passed through as it is. Each member's CRC-32
// and size are checked against its trailer.
//
// A file whose first member has the index of an indexed runtime archive
// (GzipIndex.h) is inflated member by member on several threads, and handed
// out in order; any other file is inflated as one stream. Either way the
// file is read front to back, by the reading thread alone.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mac_installer/GzipInflater.h"
#include "platform/UniqueFd.h"

// The inflaters a stream uses for an indexed archive: the CPUs this process
// may run on (its affinity, as taskset sets it), at most the online ones and 8.
unsigned gzipInflaterCount();

class GzipStream {
  public:
    // Sees every byte read from the file, once, in file order, as it is read.
    using InputObserver = std::function<void(const uint8_t* data, size_t length)>;

    // Reads from fd, which it owns from now on.
    explicit GzipStream(platform::UniqueFd fd, InputObserver observer = {});
    // Reads these bytes, as it would read a file holding them; they must
    // outlive the stream. Plain (not gzip) bytes are handed out in place.
    explicit GzipStream(std::span<const uint8_t> bytes);
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    // Up to length uncompressed bytes: the count, 0 at the end, -1 on an error
    // (damaged data, a checksum or size mismatch, a failed read).
    int read(void* buffer, unsigned length);
    // Moves length bytes forward; done lazily, by the next read, as zlib's gzseek
    // does, so that its failure shows there. False for a negative length or
    // after an error.
    bool skip(int64_t length);
    // The uncompressed position, skips included.
    int64_t tell() const { return position_ + pendingSkip_; }
    // True once a read or skip has asked for more than the stream holds.
    bool eof() const { return past_; }
    // True when the input ended inside a gzip member, or a skip ran past the end.
    bool endedEarly() const { return truncated_ || shortSkip_; }
    // True when the input ended inside a gzip member (zlib's "unexpected end of file").
    bool truncated() const { return truncated_; }
    // True when the file had no gzip header and is read as it is.
    bool direct() const { return direct_; }
    // The last error's text; empty when there was none.
    const std::string& errorText() const { return error_; }
    // True when the error is an indexed archive's member headers contradicting
    // its members (a gzip reader that ignores the index reads on).
    bool indexFault() const { return indexFault_; }
    // True once the file was found to be an indexed archive.
    bool indexed() const { return indexed_; }

  private:
    enum class Mode { look, gzip, indexed, copy, done, failed };
    struct Member;
    struct Inflaters;

    // Every byte of the file is read here, in order.
    ssize_t readInput(uint8_t* to, size_t length);
    bool refill();   // more compressed input; false on a read error
    bool look();     // the kind of what follows; false on an error
    bool produce();  // more output at outData_; false when none can come
    bool produceIndexed();
    bool readMember();  // the next member into the inflaters; false on a read error
    void queueFault(std::string text);
    bool applySkip();  // the pending skip; false on an error
    void fail(std::string text);

    platform::UniqueFd fd_;
    std::span<const uint8_t> memory_;  // the input, when it is no file
    bool memoryInput_ = false;
    InputObserver observer_;
    std::unique_ptr<GzipInflater> inflater_;
    std::vector<uint8_t> in_, out_;
    const uint8_t* outData_ = nullptr;  // the output being handed out
    const uint8_t* next_ = nullptr;     // unread input (look and copy modes)
    size_t available_ = 0;
    size_t outStart_ = 0, outEnd_ = 0;
    bool inputEnded_ = false;
    Mode mode_ = Mode::look;
    int members_ = 0;
    int64_t position_ = 0, pendingSkip_ = 0;
    bool past_ = false, truncated_ = false, shortSkip_ = false, direct_ = false;
    bool indexed_ = false, indexFault_ = false;
    std::string error_;
    // Indexed archives: where the next member starts in the file and in the
    // tar stream, whether the members have ended, and the inflaters.
    int64_t fileOffset_ = 0;
    uint64_t sliceOffset_ = 0;
    bool membersEnded_ = false, inputCut_ = false;
    std::unique_ptr<Inflaters> inflaters_;
    std::unique_ptr<Member> current_;
    std::vector<std::unique_ptr<Member>> spare_;  // used members, their buffers kept
};
