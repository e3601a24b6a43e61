// A single file: a small starter program (vtl-single) with a bundle
// appended, so that one downloaded file starts the application.
//
//   [ the starter's ELF image ][ payload: the bundle as a gzip tar ][ trailer ]
//
// The trailer (kTrailerSize bytes, integers little-endian) ends the file:
//    0  8  magic "vtl-run\n"
//    8  4  format version (1)
//   12  4  trailer size (72)
//   16  8  payload offset (the end of the ELF image)
//   24  8  payload length
//   32  8  unpacked length (bytes of the tar stream, for the progress bar)
//   40 32  SHA-256 of the payload
//   72 256 the bundle's launcher: its file name in Contents/MacOS, NUL-padded
//
// The same rules read a single file in the starter and in vtl-bundle check.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mac_installer/ProgressCallback.h"
#include "mac_installer/UnTar.h"

namespace singlefile {

inline constexpr char kMagic[8] = {'v', 't', 'l', '-', 'r', 'u', 'n', '\n'};
inline constexpr uint32_t kFormatVersion = 1;
inline constexpr size_t kTrailerSize = 328;
// The longest launcher name the trailer holds (a file name's longest).
inline constexpr size_t kLauncherNameSize = 255;
// The ELF header's size on 64-bit machines; a 32-bit header is shorter.
inline constexpr size_t kElfHeaderSize = 64;

using Digest = std::array<uint8_t, 32>;

struct Trailer {
    uint64_t payloadOffset = 0;
    uint64_t payloadLength = 0;
    uint64_t unpackedLength = 0;
    Digest sha256{};
    // The bundle's executable (CFBundleExecutable), named here so that the
    // starter finds it without reading the Info.plist.
    std::string launcherName;
};

// A digest as 64 lower-case hex digits, and back (nullopt for anything else).
std::string hexOf(const Digest& digest);
std::optional<Digest> digestOf(const std::string& hex);

std::array<unsigned char, kTrailerSize> encodeTrailer(const Trailer& trailer);

// Where the ELF image that starts with this header ends in its file (its
// section or program header table, whichever lies last); 0 when the bytes are
// no ELF header of this machine's byte order or the end cannot be told.
uint64_t elfImageEnd(const unsigned char (&header)[kElfHeaderSize]);

// What a file's end says about it.
struct Look {
    enum class Kind {
        plain,       // nothing appended to the ELF image: an ordinary launcher
        singleFile,  // a trailer that holds together
        damaged,     // something appended, but no sound trailer
    };
    Kind kind = Kind::plain;
    Trailer trailer;
    std::string problem;  // why it is damaged
};

// Reads the trailer of the file open as fd, whose size is fileSize and whose
// ELF image ends at imageEnd (0: not known; then only a trailer counts).
Look lookAt(int fd, uint64_t fileSize, uint64_t imageEnd);

// Checks that the payload starts as gzip and has the trailer's digest (the
// SHA-256 the runtime cache computes); the problem, or nullopt when it
// holds. `keepGoing` is asked between chunks and stops the reading (with the
// problem "stopped") when it says no.
std::optional<std::string> verifyPayload(int fd, const Trailer& trailer, const std::function<bool()>& keepGoing = {});

// Unpacks the payload from the file into destination with the archive
// route's extraction, unchecked.
UnTarOutcome unpackPayload(int fd, const std::string& fileName, const Trailer& trailer, const std::string& destination,
                           const ProgressCallback& progress, const FileBegins& fileBegins = {});

// A payload that fits in memory (its bytes and its tar stream together
// within kHeldPayload) is mapped once; its members (an indexed archive's, or
// one plain member) are inflated whole, side by side on the CPUs, while its
// digest is computed on another CPU, and its files are written from memory
// once the digest holds. Any other payload is read twice: checked, then
// streamed. Either way nothing is written when it is damaged.
inline constexpr uint64_t kHeldPayload = 10u << 20;
struct Unpacked {
    std::optional<std::string> problem;  // damaged (or "stopped"): destination left empty
    UnTarOutcome outcome;                // the extraction's, when there is no problem
};

// The digest of a payload that fits in memory, computed on a CPU of its own
// from the moment it is known to be needed, so that it is under way while
// the cache is looked at and the directory made.
class PayloadDigest {
  public:
    // Maps the payload and starts its digest; nullptr for a payload that
    // does not fit in memory or cannot be mapped.
    static std::unique_ptr<PayloadDigest> start(int fd, const Trailer& trailer);
    ~PayloadDigest();
    PayloadDigest(const PayloadDigest&) = delete;
    PayloadDigest& operator=(const PayloadDigest&) = delete;
    // The payload's bytes, mapped (trailer.payloadLength of them).
    const uint8_t* bytes() const;
    // The digest's lower-case hexadecimal digits; waits for them.
    const std::string& hex();

  private:
    struct State;
    explicit PayloadDigest(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Checks the payload's start and its digest against the trailer's, from a
// digest under way: the problem, or nullopt when it holds.
std::optional<std::string> verifyPayload(int fd, const Trailer& trailer, PayloadDigest& digest);

// With `digest` (started for this payload) the digest is that one's.
Unpacked checkAndUnpack(int fd, const std::string& fileName, const Trailer& trailer, const std::string& destination,
                        const ProgressCallback& progress, const FileBegins& fileBegins = {},
                        const std::function<bool()>& keepGoing = {}, PayloadDigest* digest = nullptr);

// Where in a payload the window module lies: the bundle's Contents/MacOS
// (what vtl-bundle pack writes first) holds it.
inline constexpr const char* kWindowModule = "Contents/MacOS/libvtl-gui.so";

// A file name of one component (an executable's name).
bool isPlainName(const std::string& name);

// The one application bundle a payload unpacked into destination and its
// launcher (Contents/MacOS/<launcherName>), both real paths inside
// destination; nullopt with the problem when there is none.
struct Inside {
    std::string bundle;
    std::string launcher;
};
std::optional<Inside> bundleInside(const std::string& destination, const std::string& launcherName,
                                   std::string& problem);

// The starter's side: runs the single file this process was started from
// and returns the exit status.
int runSingleFile(int count, char** vector);

}  // namespace singlefile
