// Expands the packed Java archives (lib/*.jar.pack, lib/ext/*.jar.pack) of a
// runtime home directory with the runtime's own bin/unpack200.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mac_installer/ProgressCallback.h"
#include "platform/FileManager.h"

class Unpacker {
  public:
    // How an expansion ended: every archive expanded (or none to expand), a
    // tool run that failed, or a tool run that was interrupted.
    enum class Expansion { done, failed, interrupted };

    static bool unpack(const std::string& jreDir, const ProgressCallback& progress);
    // As unpack, and `stopping` (when given) is asked while a tool runs: when
    // it says so the tool is ended and the result is interrupted. A tool that
    // ends on SIGINT, SIGTERM or SIGHUP (what a terminal or the end of a
    // session sends the whole process group) is interrupted too.
    static Expansion expand(const std::string& jreDir, const ProgressCallback& progress,
                            const std::function<bool()>& stopping);
    static void addPackedFiles(std::vector<std::string>& list, const std::string& subDir, const std::string& jreDir,
                               platform::FileManager& fileManager);

    // The application's own runtime before it runs: a bundle's Contents/Home/jre,
    // then (only when that expanded) its Contents/Home; a plain home as it is.
    // A failure comes with its alert: "NonWritablePackDir" when the home cannot
    // be written, else "lumox.InternalError" with "could not run unpack200".
    struct OwnRuntimeExpansion {
        Expansion result = Expansion::done;
        std::string alertKey;
        std::optional<std::string> alertInfo;
    };
    static OwnRuntimeExpansion expandOwnRuntime(const std::string& bundlePath,
                                                const std::function<bool()>& stopping = {});
};
