#include "mac_installer/GzipStream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Compressed input is read in large blocks, and output inflated ahead into a
// buffer of the same size: few system calls, and the inflater at its speed,
// which falls with small output windows.
constexpr size_t kInputSize = 256 * 1024;
constexpr size_t kOutputSize = 256 * 1024;

}  // namespace

GzipStream::GzipStream(platform::UniqueFd fd, InputObserver observer)
    : fd_(std::move(fd)),
      observer_(std::move(observer)),
      inflater_(makeGzipInflater()),
      in_(kInputSize),
      out_(kOutputSize) {}

GzipStream::~GzipStream() = default;

void GzipStream::fail(std::string text) {
    error_ = std::move(text);
    mode_ = Mode::failed;
}

bool GzipStream::refill() {
    if (inputEnded_) return true;
    if (available_ > 0 && next_ != in_.data()) std::memmove(in_.data(), next_, available_);
    next_ = in_.data();
    for (;;) {
        const ssize_t n = ::read(fd_.get(), in_.data() + available_, in_.size() - available_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fail(std::strerror(errno));
            return false;
        }
        if (n == 0) inputEnded_ = true;
        if (n > 0 && observer_) observer_(in_.data() + available_, static_cast<size_t>(n));
        available_ += static_cast<size_t>(n);
        return true;
    }
}

bool GzipStream::produce() {
    outStart_ = outEnd_ = 0;
    for (;;) {
        switch (mode_) {
        case Mode::done:
        case Mode::failed: return false;
        case Mode::look:
            // Two bytes tell a gzip header, as zlib looks for one; the flags
            // come two bytes later.
            if (available_ < 4 && !inputEnded_ && !refill()) return false;
            if (available_ < 4 && !inputEnded_) continue;
            if (available_ >= 2 && next_[0] == 0x1f && next_[1] == 0x8b) {
                if (available_ >= 4 && (next_[3] & 0xe0) != 0) {
                    fail("invalid gzip header");  // reserved flags, which zlib refuses too
                    return false;
                }
                inflater_->startMember();
                mode_ = Mode::gzip;
                ++members_;
            } else if (members_ > 0 || available_ == 0) {
                mode_ = Mode::done;  // trailing garbage after a member is ignored
            } else {
                mode_ = Mode::copy;
                direct_ = true;
            }
            continue;
        case Mode::copy: {
            if (available_ == 0) {
                if (!refill()) return false;
                if (available_ == 0) {
                    mode_ = Mode::done;
                    continue;
                }
            }
            const size_t n = std::min(available_, out_.size());
            std::memcpy(out_.data(), next_, n);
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
                if (const char* error = inflater_->endedInMember()) {
                    fail(error);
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
        std::memcpy(to + got, out_.data() + outStart_, n);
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
