#include "mac_installer/GzipStream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "mac_installer/GzipIndex.h"
#include "platform/Format.h"
#include "platform/ProcessInfo.h"

namespace {

// Compressed input is read in large blocks, and output inflated ahead into a
// buffer of the same size: few system calls, and the inflater at its speed,
// which falls with small output windows.
constexpr size_t kInputSize = 256 * 1024;
constexpr size_t kOutputSize = 256 * 1024;

// More inflaters than this gain nothing: the one thread that writes the
// files is then the slower end.
constexpr unsigned kMaxInflaters = 8;

}  // namespace

unsigned gzipInflaterCount() { return std::min(platform::usableProcessorCount(), kMaxInflaters); }

namespace {

// The fixed bytes of a member header that are present: whether a file that
// ends inside a header was cut in one of ours.
bool couldBeIndexedHeader(const uint8_t* b, size_t n) {
    const std::string sample = gzindex::compressMember({}, 0, 6);
    for (size_t i = 0; i < n && i < 16; ++i)
        if ((i < 4 || i >= 10) && b[i] != static_cast<uint8_t>(sample[i])) return false;
    return true;
}

}  // namespace

// A buffer that is not cleared: each one is filled before it is read, and
// kept for the next member, so that no member pays for fresh pages.
struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0, size = 0;

    void reserve(size_t n) {
        if (capacity < n) {
            bytes.reset();
            bytes.reset(new uint8_t[n]);
            capacity = n;
        }
        size = n;
    }
    uint8_t* data() const { return bytes.get(); }
};

// One member of an indexed archive: its compressed bytes, and once inflated
// its slice of the tar stream, or why it could not be used.
struct GzipStream::Member {
    int64_t fileOffset = 0;
    gzindex::MemberHeader header;
    Buffer in;
    bool cut = false;  // the file ended before the member's stated end
    Buffer out;
    size_t outSize = 0;
    bool done = false, truncated = false, indexFault = false;
    std::string error;

    void fault(const char* what) {
        error = platform::format("the member at byte %d %s", fileOffset, what);
        indexFault = true;
    }
    void inflate();
};

void GzipStream::Member::inflate() {
    const std::unique_ptr<GzipInflater> inflater = makeGzipInflater();
    inflater->startMember();
    out.reserve(size_t(header.sliceLength) + 1);  // the byte more tells a member that holds more
    size_t used = 0;
    outSize = 0;
    GzipInflater::Step step;
    for (;;) {
        step = inflater->inflate(in.data() + used, in.size - used, out.data() + outSize, out.size - outSize);
        used += step.consumed;
        outSize += step.produced;
        if (step.error || step.memberEnded || outSize == out.size) break;
        if (step.consumed == 0 && step.produced == 0) break;  // all the input it will get is used
    }
    if (step.error) {
        error = step.error;
    } else if (outSize > header.sliceLength) {
        fault("holds more than its header says");
    } else if (step.memberEnded) {
        if (used < in.size) fault("ends before the size its header gives");
        else if (cut) fault("has a size that points past the end of the file");
        else if (outSize != header.sliceLength) fault("holds less than its header says");
    } else if (!cut) {
        fault("is longer than the size its header gives");
    } else if (const char* mismatch = inflater->endedInMember()) {
        error = mismatch;
    } else {
        truncated = true;  // the file is cut inside it: what it held up to there
    }
}

// The threads that inflate members, in the order submitted; with one CPU the
// reading thread inflates each member itself.
struct GzipStream::Inflaters {
    explicit Inflaters(unsigned count) : capacity(count) {}
    ~Inflaters() { stop(); }

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (auto& t : threads) t.join();
        threads.clear();
    }

    void submit(Member& m) {
        // A thread more with each member up to the count, so that a small
        // archive starts few; none to be had: inflated here instead.
        if (capacity > 1 && threads.size() < capacity && !noThreads) {
            try {
                threads.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                noThreads = true;
            }
        }
        if (threads.empty()) {
            if (m.error.empty()) m.inflate();
            m.done = true;
            return;
        }
        {
            std::lock_guard lock(mutex);
            if (!m.error.empty()) m.done = true;
            else queue.push_back(&m);
        }
        wake.notify_one();
    }

    void waitFor(const Member& m) {
        if (threads.empty()) return;
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return m.done; });
    }

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || !queue.empty(); });
            if (stopping) return;
            Member* m = queue.front();
            queue.pop_front();
            lock.unlock();
            m->inflate();
            lock.lock();
            m->done = true;
            finished.notify_all();
        }
    }

    const unsigned capacity;  // members in memory at once, the one handed out included
    std::deque<std::unique_ptr<Member>> inFlight;
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::deque<Member*> queue;
    bool stopping = false, noThreads = false;
    std::vector<std::thread> threads;
};

GzipStream::GzipStream(platform::UniqueFd fd, InputObserver observer)
    : fd_(std::move(fd)),
      observer_(std::move(observer)),
      inflater_(makeGzipInflater()),
      in_(kInputSize),
      out_(kOutputSize) {}

GzipStream::GzipStream(std::span<const uint8_t> bytes)
    : memory_(bytes), memoryInput_(true), inflater_(makeGzipInflater()) {}

// The inflaters stop before the members they work on go.
GzipStream::~GzipStream() {
    if (inflaters_) inflaters_->stop();
}

ssize_t GzipStream::readInput(uint8_t* to, size_t length) {
    for (;;) {
        const ssize_t n = ::read(fd_.get(), to, length);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0 && observer_) observer_(to, static_cast<size_t>(n));
        return n;
    }
}

void GzipStream::queueFault(std::string text) {
    auto m = std::make_unique<Member>();
    m->fileOffset = fileOffset_;
    m->error = platform::format("the member at byte %d %@", fileOffset_, text);
    m->indexFault = true;
    m->done = true;
    inflaters_->inFlight.push_back(std::move(m));
    membersEnded_ = true;
}

bool GzipStream::readMember() {
    using namespace gzindex;
    while (available_ < kHeaderSize && !inputEnded_)
        if (!refill()) return false;
    if (available_ < 2 || next_[0] != 0x1f || next_[1] != 0x8b) {
        membersEnded_ = true;  // the end, or trailing garbage, ignored as after any member
        return true;
    }
    const std::optional<MemberHeader> h = parseHeader(next_, available_);
    if (!h) {
        if (available_ < kHeaderSize && couldBeIndexedHeader(next_, available_)) {
            inputCut_ = membersEnded_ = true;
            return true;
        }
        queueFault("has no header of an indexed archive");
        return true;
    }
    if (h->memberSize < kHeaderSize + kTrailerSize + 2) {
        queueFault(platform::format("has a size of %d bytes, too small for a member", int64_t(h->memberSize)));
        return true;
    }
    if (h->memberSize > kMaxMember || h->sliceLength > kMaxSlice) {
        queueFault("is larger than an indexed archive's members can be");
        return true;
    }
    if (h->sliceOffset != sliceOffset_) {
        queueFault(platform::format("holds the tar stream from byte %d, where the one before it ends at %d (%s)",
                                    int64_t(h->sliceOffset), int64_t(sliceOffset_),
                                    h->sliceOffset < sliceOffset_ ? "an overlap" : "a gap"));
        return true;
    }
    auto m = std::make_unique<Member>();
    if (!spare_.empty()) {
        m = std::move(spare_.back());
        spare_.pop_back();
        Member fresh;
        fresh.in = std::move(m->in);
        fresh.out = std::move(m->out);
        *m = std::move(fresh);
    }
    m->fileOffset = fileOffset_;
    m->header = *h;
    m->in.reserve(h->memberSize);
    size_t got = std::min(available_, m->in.size);
    std::memcpy(m->in.data(), next_, got);
    next_ += got;
    available_ -= got;
    while (got < m->in.size && !inputEnded_) {
        const ssize_t n = readInput(m->in.data() + got, m->in.size - got);
        if (n < 0) {
            fail(std::strerror(errno));
            return false;
        }
        if (n == 0) inputEnded_ = true;
        got += static_cast<size_t>(n);
    }
    if (got < m->in.size) {
        m->in.size = got;
        m->cut = inputCut_ = membersEnded_ = true;
    }
    fileOffset_ += static_cast<int64_t>(got);
    sliceOffset_ += h->sliceLength;
    Member& member = *m;
    inflaters_->inFlight.push_back(std::move(m));
    inflaters_->submit(member);
    return true;
}

bool GzipStream::produceIndexed() {
    if (current_) spare_.push_back(std::move(current_));
    Inflaters& pool = *inflaters_;
    while (!membersEnded_ && pool.inFlight.size() < pool.capacity)
        if (!readMember()) return false;
    if (pool.inFlight.empty()) {
        truncated_ = inputCut_;
        mode_ = Mode::done;
        return false;
    }
    current_ = std::move(pool.inFlight.front());
    pool.inFlight.pop_front();
    pool.waitFor(*current_);
    if (!current_->error.empty()) {
        indexFault_ = current_->indexFault;
        fail(current_->error);
        return false;
    }
    outData_ = current_->out.data();
    outEnd_ = current_->outSize;
    return true;
}

void GzipStream::fail(std::string text) {
    error_ = std::move(text);
    mode_ = Mode::failed;
}

bool GzipStream::refill() {
    if (inputEnded_) return true;
    if (memoryInput_) {
        // All of it at once, never copied.
        next_ = memory_.data();
        available_ = memory_.size();
        inputEnded_ = true;
        return true;
    }
    if (available_ > 0 && next_ != in_.data()) std::memmove(in_.data(), next_, available_);
    next_ = in_.data();
    const ssize_t n = readInput(in_.data() + available_, in_.size() - available_);
    if (n < 0) {
        fail(std::strerror(errno));
        return false;
    }
    if (n == 0) inputEnded_ = true;
    available_ += static_cast<size_t>(n);
    return true;
}

// What the next bytes are: a member, an indexed archive, plain data, or the end.
bool GzipStream::look() {
    // Two bytes tell a gzip header, as zlib looks for one; the flags come two
    // bytes later. The first member's whole header tells an indexed archive.
    if (available_ < (members_ == 0 ? gzindex::kHeaderSize : 4) && !inputEnded_) return refill();
    if (members_ == 0 && gzindex::parseHeader(next_, available_)) {
        indexed_ = true;
        inflaters_ = std::make_unique<Inflaters>(gzipInflaterCount());
        mode_ = Mode::indexed;
        ++members_;
        return true;
    }
    if (available_ >= 2 && next_[0] == 0x1f && next_[1] == 0x8b) {
        if (available_ >= 4 && (next_[3] & 0xe0) != 0) {
            fail("invalid gzip header");  // reserved flags, which zlib refuses too
            return false;
        }
        inflater_->startMember();
        if (out_.empty()) out_.resize(kOutputSize);
        mode_ = Mode::gzip;
        ++members_;
    } else if (members_ > 0 || available_ == 0) {
        mode_ = Mode::done;  // trailing garbage after a member is ignored
    } else {
        mode_ = Mode::copy;
        direct_ = true;
    }
    return true;
}

bool GzipStream::produce() {
    outStart_ = outEnd_ = 0;
    outData_ = out_.data();
    for (;;) {
        switch (mode_) {
        case Mode::done:
        case Mode::failed: return false;
        case Mode::indexed:
            if (!produceIndexed()) return false;
            if (outEnd_ > 0) return true;
            continue;
        case Mode::look:
            if (!look()) return false;
            continue;
        case Mode::copy: {
            if (available_ == 0) {
                if (!refill()) return false;
                if (available_ == 0) {
                    mode_ = Mode::done;
                    continue;
                }
            }
            // Handed out where it lies, all of it: the input is not refilled
            // before what is handed out has been read.
            const size_t n = available_;
            outData_ = next_;
            next_ += n;
            available_ -= n;
            outEnd_ = n;
            return true;
        }
        case Mode::gzip: {
            if (available_ == 0 && !refill()) return false;
            const GzipInflater::Step step = inflater_->inflate(next_, available_, out_.data(), out_.size());
            next_ += step.consumed;
            available_ -= step.consumed;
            if (step.error) {
                fail(step.error);
                return false;
            }
            outEnd_ = step.produced;
            if (step.memberEnded) {
                mode_ = Mode::look;  // the trailer matched; another member may follow
            } else if (outEnd_ == 0 && available_ == 0 && inputEnded_) {
                // The input ended inside the member; what came of its trailer is still checked.
                if (const char* mismatch = inflater_->endedInMember()) {
                    fail(mismatch);
                    return false;
                }
                truncated_ = true;
                mode_ = Mode::done;
            }
            if (outEnd_ > 0) return true;
            continue;
        }
        }
    }
}

bool GzipStream::applySkip() {
    while (pendingSkip_ > 0) {
        if (outStart_ == outEnd_ && !produce()) {
            if (mode_ == Mode::failed) return false;
            pendingSkip_ = 0;
            shortSkip_ = true;
            return true;
        }
        const auto n = static_cast<size_t>(std::min<int64_t>(pendingSkip_, static_cast<int64_t>(outEnd_ - outStart_)));
        outStart_ += n;
        position_ += static_cast<int64_t>(n);
        pendingSkip_ -= static_cast<int64_t>(n);
    }
    return true;
}

int GzipStream::read(void* buffer, unsigned length) {
    if (mode_ == Mode::failed || !applySkip()) return -1;
    auto* to = static_cast<uint8_t*>(buffer);
    unsigned got = 0;
    while (got < length) {
        if (outStart_ == outEnd_ && !produce()) {
            if (mode_ == Mode::failed) return got > 0 ? static_cast<int>(got) : -1;
            past_ = true;
            break;
        }
        const size_t n = std::min<size_t>(length - got, outEnd_ - outStart_);
        std::memcpy(to + got, outData_ + outStart_, n);
        outStart_ += n;
        got += static_cast<unsigned>(n);
        position_ += static_cast<int64_t>(n);
    }
    return static_cast<int>(got);
}

bool GzipStream::skip(int64_t length) {
    if (length < 0 || mode_ == Mode::failed) return false;
    pendingSkip_ += length;
    return true;
}
