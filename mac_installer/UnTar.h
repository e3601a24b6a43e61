// Streams a gzip-compressed ustar archive into a destination directory.
//
// Every entry is created relative to the open destination directory, one path
// component at a time and never through a symbolic link, so that no archive can
// write outside it (not even through links that it extracted itself).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

#include "mac_installer/ProgressCallback.h"

class UnTar {
  public:
    static void untar(const std::string& archive, const std::string& destination, int32_t uncompressedLength,
                      const ProgressCallback& progress);
    // Writes one regular file: `name` is the entry's name relative to the
    // directory open as destinationFd (whose path, for log lines, is
    // destinationPath). Consumes exactly fileLength bytes of the stream on
    // success; false after a read, write or skip failure.
    static bool extractFile(gzFile file, int destinationFd, const std::string& destinationPath, const std::string& name,
                            int64_t fileLength, unsigned permissions, int32_t uncompressedLength,
                            const ProgressCallback& progress);
    static bool skip(gzFile file, int64_t fileLength);
};
