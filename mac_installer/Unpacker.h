// Expands the packed Java archives (lib/*.jar.pack, lib/ext/*.jar.pack) of a
// runtime home directory with the runtime's own bin/unpack200.
#pragma once

#include <string>
#include <vector>

#include "mac_installer/ProgressCallback.h"
#include "platform/FileManager.h"

class Unpacker {
  public:
    static bool unpack(const std::string& jreDir, const ProgressCallback& progress);
    static void addPackedFiles(std::vector<std::string>& list, const std::string& subDir, const std::string& jreDir,
                               platform::FileManager& fileManager);
};
