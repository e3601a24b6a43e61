// Streams a gzip-compressed ustar archive into a destination directory.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

#include "mac_installer/ProgressCallback.h"
#include "platform/FileManager.h"

class UnTar {
public:
    static void untar(const std::string& archive, const std::string& destination,
                      int32_t uncompressedLength, const ProgressCallback& progress);
    static bool extractFile(gzFile file, const std::string& name, int64_t fileLength,
                            unsigned permissions, int32_t uncompressedLength,
                            platform::FileManager& fileManager, const ProgressCallback& progress);
    static bool skip(gzFile file, int64_t fileLength);
};
