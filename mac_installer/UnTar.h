// Streams a gzip-compressed ustar archive into a destination directory.
//
// Every entry is created relative to the open destination directory, one path
// component at a time and never through a symbolic link, so that no archive can
// write outside it (not even through links that it extracted itself).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "mac_installer/GzipStream.h"
#include "mac_installer/ProgressCallback.h"

// How an extraction ended. Entries passed over on purpose (a path through a
// link, an AppleDouble file, an unusable extended header) leave it complete.
struct UnTarOutcome {
    enum class Kind {
        complete,
        failed,   // something could not be read, written or created
        damaged,  // the file is neither a gzip nor a tar archive, or holds no files
    };
    UnTarOutcome() = default;
    UnTarOutcome(Kind k, std::string c) : kind(k), cause(std::move(c)) {}

    Kind kind = Kind::complete;
    std::string cause;  // the first problem: what it concerns and the system's text
    // The first entry passed over because it would have led above the
    // destination or through a link (empty: none); the outcome is still complete.
    std::string refusedEntry;

    bool ok() const { return kind == Kind::complete; }
};

// Told the name (as the archive gives it) of each regular file as its
// extraction begins: every file before it is then complete.
using FileBegins = std::function<void(const std::string& name)>;

class UnTar {
  public:
    static UnTarOutcome untar(const std::string& archive, const std::string& destination, int32_t uncompressedLength,
                              const ProgressCallback& progress);
    // The same from an archive already open as archiveFd (its path `archive`
    // names it in messages), showing `observer` the bytes read from it.
    static UnTarOutcome untar(platform::UniqueFd archiveFd, const std::string& archive, const std::string& destination,
                              int32_t uncompressedLength, const ProgressCallback& progress,
                              const GzipStream::InputObserver& observer, const FileBegins& fileBegins = {});
    // Writes one regular file: `name` is the entry's name relative to the
    // directory open as destinationFd (whose path, for log lines, is
    // destinationPath). Consumes exactly fileLength bytes of the stream on
    // success; false after a read, write or skip failure.
    static bool extractFile(GzipStream& file, int destinationFd, const std::string& destinationPath,
                            const std::string& name, int64_t fileLength, unsigned permissions,
                            int32_t uncompressedLength, const ProgressCallback& progress);
    static bool skip(GzipStream& file, int64_t fileLength);
    // The size that a gzip file's last trailer gives (the last member's length
    // modulo 2^32), when the file starts as gzip and can be read; for an
    // indexed archive, the tar stream's length its headers state (at most 2^32 - 1).
    static std::optional<uint32_t> gzipTrailerSize(const std::string& archive);
};
