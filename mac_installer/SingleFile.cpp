#include "mac_installer/SingleFile.h"

#include "mac_installer/RuntimeCache.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <latch>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "mac_installer/GzipIndex.h"
#include "mac_installer/GzipInflater.h"
#include "mac_installer/GzipStream.h"
#include "mac_installer/global.h"
#include "platform/FileManager.h"
#include "platform/Format.h"
#include "platform/ProcessInfo.h"
#include "platform/RuntimeFiles.h"
#include "platform/UniqueFd.h"

namespace singlefile {

namespace {

// Starts at the highest byte and shifts it up as lower ones follow: the bytes 48 01 (hex) give
// 0x01, then 0x0148, which is 328. It works the same on any host byte order.
uint64_t readLe(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Puts the low byte first; bits that do not fit in the given number of bytes are dropped.
void writeLe(unsigned char* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i, v >>= 8) p[i] = static_cast<unsigned char>(v & 0xff);
}

// Loops because pread may return fewer bytes than asked. False means an error or the end of the
// file, and the buffer may then be partly filled. pread leaves the descriptor's own position
// alone.
bool readAt(int fd, void* buffer, size_t length, uint64_t offset) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        length -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// The trailer in this result stays at its defaults, so it means something only when the kind is
// singleFile.
Look damaged(std::string problem) {
    Look look;
    look.kind = Look::Kind::damaged;
    look.problem = std::move(problem);
    return look;
}

}  // namespace

std::array<unsigned char, kTrailerSize> encodeTrailer(const Trailer& trailer) {
    // Zero-filled first, because lookAt refuses a trailer with a nonzero byte after the launcher
    // name.
    std::array<unsigned char, kTrailerSize> out{};
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    writeLe(out.data() + 8, kFormatVersion, 4);
    writeLe(out.data() + 12, kTrailerSize, 4);
    writeLe(out.data() + 16, trailer.payloadOffset, 8);
    writeLe(out.data() + 24, trailer.payloadLength, 8);
    writeLe(out.data() + 32, trailer.unpackedLength, 8);
    std::memcpy(out.data() + 40, trailer.sha256.data(), trailer.sha256.size());
    // At most 255 of the 256 bytes are used, so a NUL always ends the name; a longer name is cut
    // without an error.
    std::memcpy(out.data() + 72, trailer.launcherName.data(), std::min(trailer.launcherName.size(), kLauncherNameSize));
    return out;
}

std::string hexOf(const Digest& digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::optional<Digest> digestOf(const std::string& hex) {
    // Must come first: the arithmetic below fits only 0-9 and a-f, and the loop reads 64
    // characters.
    if (!cache::isDigest(hex)) return std::nullopt;
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    Digest d{};
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(value(hex[2 * i]) << 4 | value(hex[2 * i + 1]));
    return d;
}

uint64_t elfImageEnd(const unsigned char (&h)[kElfHeaderSize]) {
    if (std::memcmp(h, ELFMAG, SELFMAG) != 0 || h[EI_DATA] != ELFDATA2LSB) return 0;
    uint64_t phoff, shoff, phentsize, phnum, shentsize, shnum;
    if (h[EI_CLASS] == ELFCLASS64) {
        phoff = readLe(h + 0x20, 8);
        shoff = readLe(h + 0x28, 8);
        phentsize = readLe(h + 0x36, 2);
        phnum = readLe(h + 0x38, 2);
        shentsize = readLe(h + 0x3a, 2);
        shnum = readLe(h + 0x3c, 2);
    } else if (h[EI_CLASS] == ELFCLASS32) {
        // Offsets take 4 bytes here instead of 8, so the later fields lie nearer the start.
        phoff = readLe(h + 0x1c, 4);
        shoff = readLe(h + 0x20, 4);
        phentsize = readLe(h + 0x2a, 2);
        phnum = readLe(h + 0x2c, 2);
        shentsize = readLe(h + 0x2e, 2);
        shnum = readLe(h + 0x30, 2);
    } else {
        return 0;
    }
    // The linker writes the section header table last; without one the end is not known.
    if (shoff == 0 || shnum == 0) return 0;
    // With sections at 10000, 30 of 64 bytes, and program headers at 64, 13 of 56 bytes, the ends
    // are 11920 and 792, so the image ends at 11920.
    return std::max(shoff + shnum * shentsize, phoff + phnum * phentsize);
}

Look lookAt(int fd, uint64_t fileSize, uint64_t imageEnd) {
    if (imageEnd != 0 && fileSize <= imageEnd) return Look{};
    // With an unknown image end, a missing trailer proves nothing, so the file counts as plain;
    // with a known one, the extra bytes must be explained.
    if (fileSize < kTrailerSize) return imageEnd ? damaged("the file ends before its trailer") : Look{};
    unsigned char t[kTrailerSize];
    if (!readAt(fd, t, sizeof t, fileSize - kTrailerSize))
        return damaged(platform::format("its trailer cannot be read: %s", std::strerror(errno)));
    if (std::memcmp(t, kMagic, sizeof kMagic) != 0) {
        if (!imageEnd) return Look{};
        return damaged("it has no trailer at its end: it was cut short or changed");
    }
    // Checked before the other fields, whose places hold only for this version and size.
    const uint64_t version = readLe(t + 8, 4), size = readLe(t + 12, 4);
    if (version != kFormatVersion)
        return damaged(platform::format("its trailer has the format version %d, not %d", int64_t(version),
                                        int64_t(kFormatVersion)));
    if (size != kTrailerSize)
        return damaged(platform::format("its trailer gives the size %d, not %d", int64_t(size), int64_t(kTrailerSize)));
    Look look;
    look.kind = Look::Kind::singleFile;
    look.trailer.payloadOffset = readLe(t + 16, 8);
    look.trailer.payloadLength = readLe(t + 24, 8);
    look.trailer.unpackedLength = readLe(t + 32, 8);
    std::memcpy(look.trailer.sha256.data(), t + 40, look.trailer.sha256.size());
    const auto* name = reinterpret_cast<const char*>(t + 72);
    // A name without a NUL comes out 256 long and fails the length test below.
    look.trailer.launcherName.assign(name, strnlen(name, kTrailerSize - 72));
    if (look.trailer.launcherName.size() > kLauncherNameSize || !isPlainName(look.trailer.launcherName) ||
        std::any_of(t + 72 + look.trailer.launcherName.size(), t + kTrailerSize, [](unsigned char c) { return c; }))
        return damaged("its trailer names no launcher");
    const uint64_t payloadEnd = fileSize - kTrailerSize;
    const Trailer& tr = look.trailer;
    // The offset is compared with payloadEnd before the subtraction, which would otherwise wrap.
    // The payload must reach exactly to the trailer: in a file of 10000 bytes payloadEnd is 9672,
    // so an offset of 4000 needs the length 5672.
    if (tr.payloadOffset < imageEnd || tr.payloadOffset == 0 || tr.payloadOffset > payloadEnd ||
        tr.payloadLength != payloadEnd - tr.payloadOffset || tr.payloadLength == 0)
        return damaged(
            platform::format("its trailer places the payload at %d (%d bytes), outside the %d bytes after "
                             "the launcher",
                             int64_t(tr.payloadOffset), int64_t(tr.payloadLength),
                             int64_t(payloadEnd - std::min(imageEnd, payloadEnd))));
    return look;
}

namespace {

const char* const kDigestMismatch = "its payload does not have the SHA-256 its trailer gives";

// The problem of a payload that does not start as gzip.
std::optional<std::string> notGzip(int fd, const Trailer& trailer) {
    unsigned char magic[2];
    if (!readAt(fd, magic, 2, trailer.payloadOffset) || magic[0] != 0x1f || magic[1] != 0x8b)
        return std::string("its payload is not gzip-compressed");
    return std::nullopt;
}

bool fitsInMemory(const Trailer& trailer) {
    return trailer.unpackedLength > 0 && trailer.payloadLength <= kHeldPayload &&
           trailer.unpackedLength <= kHeldPayload - trailer.payloadLength;
}

// Threads joined when they go out of scope, also when an exception passes.
struct JoinedThreads {
    std::vector<std::thread> threads;
    ~JoinedThreads() {
        for (auto& t : threads) t.join();
    }
};

// A gzip member of a held payload and where its data lies in the tar stream.
struct Piece {
    size_t in, inLength, out, outLength;
};

// The members of a payload held whole: an indexed archive's, each header
// following the one before, or one plain member whose trailer gives the tar
// stream's length. Empty for anything else, which is streamed.
std::vector<Piece> piecesOf(const uint8_t* bytes, size_t length, uint64_t tarLength) {
    std::vector<Piece> pieces;
    if (!gzindex::parseHeader(bytes, length)) {
        if (length >= 18 && readLe(bytes + length - 4, 4) == static_cast<uint32_t>(tarLength))
            pieces.push_back({0, length, 0, static_cast<size_t>(tarLength)});
        return pieces;
    }
    size_t at = 0;
    uint64_t out = 0;
    while (at < length) {
        const std::optional<gzindex::MemberHeader> h = gzindex::parseHeader(bytes + at, length - at);
        if (!h || h->sliceOffset != out || h->memberSize > length - at || h->sliceLength > tarLength - out ||
            h->memberSize < gzindex::kHeaderSize + gzindex::kTrailerSize)
            return {};
        pieces.push_back({at, h->memberSize, static_cast<size_t>(out), h->sliceLength});
        at += h->memberSize;
        out += h->sliceLength;
    }
    if (out != tarLength) return {};
    return pieces;
}

// Further threads for the members: one for each deflated member after the
// first, since copying a stored one takes about as long as starting a thread.
size_t helpersWorthStarting(const std::vector<Piece>& pieces) {
    size_t deflated = 0;
    for (const Piece& p : pieces)
        if (p.inLength < p.outLength - p.outLength / 16) ++deflated;
    return deflated > 1 ? deflated - 1 : 0;
}

// A part of a file mapped read-only with its pages in place: the page
// cache's own, no copy. (The starter's file cannot change while it runs:
// the system refuses to write a program that is running.)
class MappedPart {
  public:
    MappedPart(int fd, uint64_t offset, size_t length) {
        const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
        const uint64_t start = offset - offset % page;
        size_ = static_cast<size_t>(offset - start) + length;
        void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, static_cast<off_t>(start));
        if (at == MAP_FAILED) return;
        base_ = static_cast<uint8_t*>(at);
        data_ = base_ + (offset - start);
    }
    ~MappedPart() {
        if (base_) ::munmap(base_, size_);
    }
    MappedPart(const MappedPart&) = delete;
    MappedPart& operator=(const MappedPart&) = delete;
    const uint8_t* data() const { return data_; }

  private:
    uint8_t* base_ = nullptr;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Memory of its own for a tar stream, its pages made at once: touched page
// by page, as a new allocation is, they cost the inflating as much again.
class PopulatedBuffer {
  public:
    explicit PopulatedBuffer(size_t size) : size_(size) {
        void* at = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (at != MAP_FAILED) data_ = static_cast<uint8_t*>(at);
    }
    ~PopulatedBuffer() {
        if (data_) ::munmap(data_, size_);
    }
    PopulatedBuffer(const PopulatedBuffer&) = delete;
    PopulatedBuffer& operator=(const PopulatedBuffer&) = delete;
    uint8_t* get() const { return data_; }

  private:
    uint8_t* data_ = nullptr;
    size_t size_;
};

// The held route of checkAndUnpack, on the payload that digest maps and
// checks; nullopt when its members do not inflate whole, so that it is
// checked and streamed.
std::optional<Unpacked> unpackHeld(const std::string& fileName, const Trailer& trailer, const std::string& destination,
                                   const ProgressCallback& progress, PayloadDigest& digest) {
    const uint8_t* bytes = digest.bytes();
    const auto length = static_cast<size_t>(trailer.payloadLength);
    const auto tarLength = static_cast<size_t>(trailer.unpackedLength);
    const std::vector<Piece> pieces = piecesOf(bytes, length, tarLength);
    if (pieces.empty()) return std::nullopt;
    // While the digest is under way, the tar stream's memory is made; then
    // the members are tasks taken in turn by this thread and the helpers.
    const PopulatedBuffer tar(tarLength);
    std::atomic<size_t> nextMember{0};
    std::atomic<bool> inflated{tar.get() != nullptr};
    std::latch membersDone(static_cast<std::ptrdiff_t>(pieces.size()));
    auto inflate = [&] {
        for (size_t i; (i = nextMember++) < pieces.size(); membersDone.count_down()) {
            const Piece& p = pieces[i];
            if (!inflated) continue;
            const GzipInflater::Step step =
                makeGzipInflater()->inflateWhole(bytes + p.in, p.inLength, tar.get() + p.out, p.outLength);
            if (step.error || !step.memberEnded || step.consumed != p.inLength || step.produced != p.outLength)
                inflated = false;
        }
    };
    {
        JoinedThreads helpers;
        // One CPU is the digest's.
        const size_t threads = std::min<size_t>(gzipInflaterCount(), helpersWorthStarting(pieces) + 2);
        for (size_t i = 2; i < threads; ++i) {
            try {
                helpers.threads.push_back(platform::startThreadBeside(inflate));
            } catch (const std::system_error&) {
                break;  // the tasks are this thread's then
            }
        }
        inflate();
        membersDone.wait();
    }
    // Nothing is written before the digest holds.
    if (digest.hex() != hexOf(trailer.sha256)) return Unpacked{std::string(kDigestMismatch), {}};
    if (!inflated) return std::nullopt;
    return Unpacked{std::nullopt,
                    UnTar::untar(std::span<const uint8_t>(tar.get(), tarLength), fileName, destination,
                                 static_cast<int32_t>(std::min<size_t>(tarLength, INT32_MAX)), progress, {})};
}

}  // namespace

std::optional<std::string> verifyPayload(int fd, const Trailer& trailer, const std::function<bool()>& keepGoing) {
    if (std::optional<std::string> problem = notGzip(fd, trailer)) return problem;
    cache::Sha256 digest;
    constexpr size_t kChunk = 1 << 20;
    std::vector<unsigned char> buffer(kChunk);
    for (uint64_t done = 0; done < trailer.payloadLength;) {
        if (keepGoing && !keepGoing()) return std::string("stopped");
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, trailer.payloadLength - done));
        if (!readAt(fd, buffer.data(), n, trailer.payloadOffset + done))
            return platform::format("its payload cannot be read: %s", errno ? std::strerror(errno) : "it ends early");
        digest.add(buffer.data(), n);
        done += n;
    }
    if (digest.hex() != hexOf(trailer.sha256)) return std::string(kDigestMismatch);
    return std::nullopt;
}

struct PayloadDigest::State {
    State(int fd, const Trailer& trailer)
        : mapped(fd, trailer.payloadOffset, static_cast<size_t>(trailer.payloadLength)),
          length(static_cast<size_t>(trailer.payloadLength)) {}
    void compute() {
        cache::Sha256 sha;
        sha.add(mapped.data(), length);
        hex = sha.hex();
    }
    const MappedPart mapped;
    const size_t length;
    std::string hex;
    std::thread thread;  // not joinable when computed here
    bool known = false;
};

std::unique_ptr<PayloadDigest> PayloadDigest::start(int fd, const Trailer& trailer) {
    if (!fitsInMemory(trailer)) return nullptr;
    auto state = std::make_unique<State>(fd, trailer);
    if (!state->mapped.data()) return nullptr;
    State* computing = state.get();
    try {
        state->thread = platform::startThreadBeside([computing] { computing->compute(); });
    } catch (const std::system_error&) {
        // No thread: it is computed when asked for.
    }
    return std::unique_ptr<PayloadDigest>(new PayloadDigest(std::move(state)));
}

PayloadDigest::PayloadDigest(std::unique_ptr<State> state) : state_(std::move(state)) {}

PayloadDigest::~PayloadDigest() {
    if (state_->thread.joinable()) state_->thread.join();
}

const uint8_t* PayloadDigest::bytes() const { return state_->mapped.data(); }

const std::string& PayloadDigest::hex() {
    if (!state_->known) {
        if (state_->thread.joinable()) state_->thread.join();
        else state_->compute();
        state_->known = true;
    }
    return state_->hex;
}

std::optional<std::string> verifyPayload(int fd, const Trailer& trailer, PayloadDigest& digest) {
    if (std::optional<std::string> problem = notGzip(fd, trailer)) return problem;
    if (digest.hex() != hexOf(trailer.sha256)) return std::string(kDigestMismatch);
    return std::nullopt;
}

UnTarOutcome unpackPayload(int fd, const std::string& fileName, const Trailer& trailer, const std::string& destination,
                           const ProgressCallback& progress, const FileBegins& fileBegins) {
    platform::UniqueFd stream(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!stream || ::lseek(stream.get(), static_cast<off_t>(trailer.payloadOffset), SEEK_SET) < 0)
        return UnTarOutcome{UnTarOutcome::Kind::failed, platform::format("%@: %s", fileName, std::strerror(errno))};
    const auto length = static_cast<int32_t>(std::clamp<uint64_t>(trailer.unpackedLength, 1, INT32_MAX));
    return UnTar::untar(std::move(stream), fileName, destination, length, progress, {}, fileBegins);
}

Unpacked checkAndUnpack(int fd, const std::string& fileName, const Trailer& trailer, const std::string& destination,
                        const ProgressCallback& progress, const FileBegins& fileBegins,
                        const std::function<bool()>& keepGoing, PayloadDigest* digest) {
    // The caller's digest, or one of its own for a payload that fits in memory.
    std::unique_ptr<PayloadDigest> own;
    if (!digest) {
        own = PayloadDigest::start(fd, trailer);
        digest = own.get();
    }
    if (digest) {
        if (std::optional<std::string> problem = notGzip(fd, trailer)) return Unpacked{problem, {}};
        if (keepGoing && !keepGoing()) return Unpacked{std::string("stopped"), {}};
        if (std::optional<Unpacked> held = unpackHeld(fileName, trailer, destination, progress, *digest)) return *held;
    }
    const std::optional<std::string> problem =
        digest ? verifyPayload(fd, trailer, *digest) : verifyPayload(fd, trailer, keepGoing);
    if (problem) return Unpacked{problem, {}};
    return Unpacked{std::nullopt, unpackPayload(fd, fileName, trailer, destination, progress, fileBegins)};
}

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::optional<Inside> bundleInside(const std::string& destination, const std::string& launcherName,
                                   std::string& problem) {
    const std::vector<std::string> entries =
        platform::FileManager().contentsOfDirectoryAtPath(destination).value_or(std::vector<std::string>());
    if (entries.size() != 1 || !entries.front().ends_with(".app")) {
        problem = "its payload does not hold one application bundle";
        return std::nullopt;
    }
    const std::string bundle = platform::stringByAppendingPathComponent(destination, entries.front());
    const std::string launcher = bundle + "/Contents/MacOS/" + launcherName;
    // The launcher must lie inside what was unpacked, reached through no link.
    // Without a link below the bundle it lies there as named; a link is
    // resolved, and must stay inside.
    if (platform::isRealDirectory(bundle) && isPlainName(launcherName)) {
        if (platform::isRealDirectory(bundle + "/Contents") && platform::isRealDirectory(bundle + "/Contents/MacOS") &&
            platform::isRealRegularFile(launcher) && ::access(launcher.c_str(), X_OK) == 0)
            return Inside{bundle, launcher};
        const std::optional<std::string> realBundle = platform::realPath(bundle);
        const std::optional<std::string> real = realBundle ? platform::realPath(launcher) : std::nullopt;
        if (real && real->starts_with(*realBundle + "/") && platform::isExecutableFile(*real))
            return Inside{*realBundle, *real};
    }
    problem = "its payload holds no launcher";
    return std::nullopt;
}

}  // namespace singlefile
