// Runtime archives as the launcher unpacks them: a gzip-compressed ustar tar
// holding a runtime bundle's Contents (Contents/Info.plist, Contents/Home/...).
// Written with libarchive as an indexed archive (mac_installer/GzipIndex.h),
// deflated on every CPU; read with libarchive. The launcher keeps its own reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bundle {

struct PackResult {
    bool ok = false;
    std::string error;              // with the path it concerns
    uint64_t uncompressedSize = 0;  // bytes of the tar stream
};

// Packs the runtime home `home` (a JDK home or a jlink image) as `archive`.
// Symbolic links are followed, so that the archive holds no link into the
// machine it was made on; a link to nothing is left out with a warning line.
PackResult packRuntime(const std::string& home, const std::string& archive, int compressionLevel = 6);

// Packs the directory `directory` as the archive's one top directory `name`,
// links followed as above, but for the paths (relative to `directory`) in
// `leftOut`: a single file's payload. Its Contents/MacOS comes first; a small
// one is an indexed archive of small members of stored blocks (the level is a
// large one's).
PackResult packDirectory(const std::string& directory, const std::string& name, const std::string& archive,
                         const std::vector<std::string>& leftOut = {}, int compressionLevel = 6);

enum class ArchiveProblem { None, Unreadable, NotGzip, NotTar, Damaged, NoRuntime };

struct ArchiveReport {
    ArchiveProblem problem = ArchiveProblem::None;
    std::string message;            // empty when problem is None
    uint64_t uncompressedSize = 0;  // bytes of the tar stream
    std::string sha256;             // lower-case hex digest of the whole file
};

// Reads `archive` once, front to back, and says whether the launcher can
// unpack a runtime from it (Contents/Home/bin/java or Contents/Home/jre/bin/java).
ArchiveReport inspectRuntimeArchive(const std::string& archive);

// The JAVA_VERSION of a runtime home's `release` file.
std::optional<std::string> runtimeVersion(const std::string& home);

}  // namespace bundle
