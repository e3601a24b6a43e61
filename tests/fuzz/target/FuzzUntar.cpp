// libFuzzer target: any bytes as a runtime archive. Besides the sanitizers'
// findings, it aborts when an extraction leaves anything outside its
// destination or reports a percent that is not a finite number, and when the
// gzip stream and zlib's reader, the oracle, read the bytes differently.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "mac_installer/UnTar.h"
#include "mac_installer/UnTarWriters.h"
#include "tests/archive/GzipOracle.h"

namespace fs = std::filesystem;

namespace {

struct Workspace {
    fs::path base, archive, destination, outside;

    Workspace() {
        std::string pattern = (fs::temp_directory_path() / "vtl-fuzz-untar-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        base = pattern;
        archive = base / "archive";
        destination = base / "destination";
        outside = base / "outside";
        fs::create_directory(outside);
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

void writeInput(const fs::path& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The writers take every file of these small inputs.
    untar::FileWriters::setFilesBeforeWriters(0);
    Workspace& w = workspace();
    writeInput(w.archive, data, size);
    fs::create_directory(w.destination);

    // The reader logs every damaged entry; that would drown the fuzzer's own output.
    const int savedStderr = ::dup(STDERR_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(devNull, STDERR_FILENO);
    UnTar::untar(w.archive, w.destination, static_cast<int32_t>(size * 3),
                 [](const std::optional<std::string>&, double percent) {
                     if (!std::isfinite(percent)) std::abort();
                 });
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    ::close(devNull);

    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(w.base)) top.insert(e.path().filename().string());
    if (top != std::set<std::string>{"archive", "destination", "outside"} || !fs::is_empty(w.outside)) {
        std::fprintf(stderr, "an entry was written outside the destination\n");
        std::abort();
    }
    fs::remove_all(w.destination);

    const gzoracle::Comparison c = gzoracle::compare(w.archive, static_cast<uint32_t>(size) * 2654435761u);
    if (!c.difference.empty()) {
        std::fprintf(stderr, "the gzip stream differs from zlib: %s\n", c.difference.c_str());
        std::abort();
    }
    return 0;
}
