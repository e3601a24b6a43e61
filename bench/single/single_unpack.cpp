// The payload's extraction as the starter does it, GzipStream on zlib's
// inflater: unpacks the payload of FILE into DEST and writes its own peak
// memory (VmHWM, KiB) on standard output. Timed from outside by the
// single-file benchmark, against the launcher's route on ISA-L's.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mac_installer/SingleFile.h"
#include "platform/UniqueFd.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE DEST\n", argv[0]);
        return 2;
    }
    platform::UniqueFd fd(::open(argv[1], O_RDONLY | O_CLOEXEC));
    struct stat st {};
    unsigned char header[singlefile::kElfHeaderSize] = {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || ::pread(fd.get(), header, sizeof header, 0) != sizeof header) return 1;
    const singlefile::Look look =
        singlefile::lookAt(fd.get(), static_cast<uint64_t>(st.st_size), singlefile::elfImageEnd(header));
    if (look.kind != singlefile::Look::Kind::singleFile) return 1;
    const UnTarOutcome outcome = singlefile::unpackPayload(fd.get(), argv[1], look.trailer, argv[2], {});
    if (!outcome.ok()) std::fprintf(stderr, "%s\n", outcome.cause.c_str());
    // Its own peak: the fork it was started from does not count.
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "VmHWM:", 6) == 0) std::printf("%ld\n", std::atol(line + 6));
        std::fclose(status);
    }
    return outcome.ok() ? 0 : 1;
}
