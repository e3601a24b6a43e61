// vtl-bundle pack: one executable file of a bundle (the starter vtl-single,
// the bundle as a gzip tar, the trailer), and check's reading of such a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "bundle_tool/RuntimeArchive.h"
#include "bundle_tool/Tool.h"
#include "mac_installer/RuntimeCache.h"
#include "mac_installer/SingleFile.h"
#include "platform/FileManager.h"
#include "platform/PlistValue.h"
#include "platform/UniqueFd.h"
#include "platform/WriteAll.h"

namespace bundle {

namespace {

constexpr const char* kPackHelp = R"(usage: vtl-bundle pack DIR.app [--out FILE]

Writes one executable file (mode 0755) that holds the whole bundle: a small
starter program that needs no library beside it, then the bundle as a gzip
tar, then a trailer with the payload's place and SHA-256. Started, it unpacks
the bundle (once, into the user's cache) and runs the bundle's launcher with
the same arguments. The bundle is checked first; a bundle with errors is not
packed.

  --out FILE   the file to write (default: NAME.run beside DIR.app)
)";

// A file removed when it goes out of scope, unless kept.
class Scratch {
  public:
    // Takes over a file that already exists, such as one made by scratchBeside; nothing is created
    // here.
    explicit Scratch(std::string path) : path_(std::move(path)) {}
    // Runs on thrown errors too, so a pack that fails halfway leaves neither of its scratch files
    // beside the target. The result of unlink is ignored, as a destructor has nobody to tell.
    ~Scratch() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    // Two owners of one path would unlink it twice, and the second time could hit a file made
    // there since.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const { return path_; }
    // For use after the path has been renamed away: the empty path tells the destructor that there
    // is nothing to remove.
    void keep() { path_.clear(); }

  private:
    std::string path_;
};

// "Foo.app//" becomes "Foo.app", while a lone "/" stays. runPack derives the bundle's name and its
// parent directory from the result, and a trailing slash would blur both.
std::string withoutTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// A new empty file beside `target`, for writing it whole before it takes its name.
std::string scratchBeside(const std::string& target, const char* what) {
    // mkstemp fills in the X's in place, hence the mutable string. Staying in the target's
    // directory keeps both names on one file system, which runPack's final rename depends on.
    std::string pattern = target + "." + what + "-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw WorkError(target + ": cannot be written (" + std::strerror(errno) + ")");
    ::close(fd);
    // Just the name is handed on; packDirectory and runPack open the file again for themselves.
    return pattern;
}

// An open program file with its full length and the offset where its ELF image ends. Bytes between
// imageEnd and size are appended data; an imageEnd of 0 is what both callers take for "no ELF
// program of this machine".
struct ElfFile {
    platform::UniqueFd fd;
    uint64_t size = 0;
    uint64_t imageEnd = 0;
};

ElfFile openElf(const std::string& path) {
    ElfFile f;
    f.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!f.fd || ::fstat(f.fd.get(), &st) != 0)
        throw WorkError(path + ": cannot be read (" + std::strerror(errno) + ")");
    f.size = static_cast<uint64_t>(st.st_size);
    // A file shorter than the header is no error here: the short pread leaves imageEnd at 0 and
    // the caller words its own message.
    unsigned char header[singlefile::kElfHeaderSize] = {};
    if (::pread(f.fd.get(), header, sizeof header, 0) == static_cast<ssize_t>(sizeof header))
        f.imageEnd = singlefile::elfImageEnd(header);
    return f;
}

// Copies length bytes of `from` (from its start) to the end of `to`, feeding the digest if given.
void append(int to, int from, uint64_t length, const std::string& what, cache::Sha256* digest) {
    // Reading goes by explicit offset, so the position of `from` neither matters nor moves, while
    // `to` grows through its own position. With full reads, 2.5 MiB go over as 1 MiB, 1 MiB and
    // 0.5 MiB.
    std::vector<char> buffer(1 << 20);
    for (uint64_t done = 0; done < length;) {
        const ssize_t n =
            ::pread(from, buffer.data(), std::min<uint64_t>(buffer.size(), length - done), static_cast<off_t>(done));
        // Zero means that the file is now shorter than when it was measured. Going on would leave
        // the trailer's offsets pointing at the wrong bytes.
        if (n <= 0) throw WorkError(what + ": could not be read to its end");
        // Hashing the buffer that is about to be written ties the digest to the copied bytes, not
        // to a second reading of the source.
        if (digest) digest->add(buffer.data(), static_cast<size_t>(n));
        if (!platform::writeAll(to, std::string_view(buffer.data(), static_cast<size_t>(n))))
            throw WorkError(what + ": could not be copied (" + std::strerror(errno) + ")");
        done += static_cast<uint64_t>(n);
    }
}

Finding error(const std::string& subject, const std::string& message) {
    return Finding{Severity::Error, subject, message};
}

}  // namespace

int runPack(const std::vector<std::string>& args) {
    std::optional<std::string> out;
    std::vector<std::string> paths;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kPackHelp, stdout);
            return 0;
        }
        if (a == "--out") {
            if (i + 1 >= args.size()) throw UsageError("--out needs a file");
            out = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError("unknown option \"" + a + "\"");
        } else {
            paths.push_back(a);
        }
    }
    if (paths.size() != 1) throw UsageError("pack takes one bundle directory");
    const std::string bundlePath = withoutTrailingSlashes(paths[0]);
    if (!isDirectory(bundlePath)) throw WorkError(bundlePath + ": not a bundle directory");

    bool errors = false;
    for (const Finding& f : checkBundle(bundlePath)) {
        std::fprintf(stderr, "%s\n", describe(f).c_str());
        errors |= f.severity == Severity::Error;
    }
    if (errors) throw WorkError(bundlePath + ": the bundle has errors (above); it is not packed");

    std::string base = platform::lastPathComponent(bundlePath);
    if (base.ends_with(".app")) base.resize(base.size() - 4);
    if (base.empty() || base == "." || base == "..") throw WorkError(bundlePath + ": cannot tell the bundle's name");
    const std::string target = out ? *out
                                   : platform::stringByAppendingPathComponent(
                                         platform::stringByDeletingLastPathComponent(bundlePath), base + ".run");

    const auto info = platform::PlistValue::readFile(bundlePath + "/Contents/Info.plist");
    const std::optional<std::string> executable = info ? info->stringForKey("CFBundleExecutable") : std::nullopt;
    if (!executable || !singlefile::isPlainName(*executable))
        throw WorkError(bundlePath + "/Contents/Info.plist: no CFBundleExecutable that names a file");
    if (executable->size() > singlefile::kLauncherNameSize)
        throw WorkError(bundlePath + "/Contents/Info.plist: the CFBundleExecutable is too long for a single file");
    const std::string starterPath = launcherDirectory(std::nullopt, "vtl-single") + "/vtl-single";
    ElfFile starter = openElf(starterPath);
    if (starter.imageEnd == 0 || starter.imageEnd != starter.size)
        throw WorkError(starterPath + ": not the starter (an ELF program of this machine with nothing appended)");

    Scratch payload(scratchBeside(target, "payload"));
    // The file cannot be changed without its digest failing: what its
    // launcher will never load (ISA-L, the download module) need not be
    // carried, written and digested on a first start.
    std::vector<std::string> leftOut;
    for (const std::string& name : unusedLauncherFiles(optionalPartsOf(bundlePath + "/Contents/Resources", *info)))
        leftOut.push_back("Contents/MacOS/" + name);
    const PackResult packed = packDirectory(bundlePath, base + ".app", payload.path(), leftOut);
    if (!packed.ok) throw WorkError(packed.error);

    Scratch part(scratchBeside(target, "part"));
    platform::UniqueFd outFd(::open(part.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    platform::UniqueFd payloadFd(::open(payload.path().c_str(), O_RDONLY | O_CLOEXEC));
    struct stat payloadStat {};
    if (!outFd || !payloadFd || ::fstat(payloadFd.get(), &payloadStat) != 0)
        throw WorkError(target + ": cannot be written (" + std::strerror(errno) + ")");
    cache::Sha256 digest;

    singlefile::Trailer trailer;
    trailer.payloadOffset = starter.size;
    trailer.payloadLength = static_cast<uint64_t>(payloadStat.st_size);
    trailer.unpackedLength = packed.uncompressedSize;
    trailer.launcherName = *executable;
    append(outFd.get(), starter.fd.get(), starter.size, starterPath, nullptr);
    append(outFd.get(), payloadFd.get(), trailer.payloadLength, payload.path(), &digest);
    trailer.sha256 = singlefile::digestOf(digest.hex()).value();
    const auto bytes = singlefile::encodeTrailer(trailer);
    if (!platform::writeAll(outFd.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) ||
        ::fchmod(outFd.get(), 0755) != 0 || ::fsync(outFd.get()) != 0 || ::close(outFd.release()) != 0)
        throw WorkError(target + ": cannot be written (" + std::strerror(errno) + ")");
    if (::rename(part.path().c_str(), target.c_str()) != 0)
        throw WorkError(target + ": cannot be written (" + std::strerror(errno) + ")");
    part.keep();
    std::printf("%s\n", target.c_str());
    return 0;
}

std::vector<Finding> checkSingleFile(const std::string& path) {
    ElfFile file = openElf(path);
    if (file.imageEnd == 0) return {error(path, "not a single file: no ELF program of this machine")};
    const singlefile::Look look = singlefile::lookAt(file.fd.get(), file.size, file.imageEnd);
    if (look.kind == singlefile::Look::Kind::plain)
        return {error(path, "not a single file: a program with nothing appended (check the bundle directory)")};
    if (look.kind == singlefile::Look::Kind::damaged) return {error(path, "damaged: " + look.problem)};
    std::string madeError;
    const std::optional<std::string> scratch = platform::makeTemporaryDirectory("vtl-check-", &madeError);
    if (!scratch) throw WorkError(madeError);
    struct Remove {
        const std::string& dir;
        ~Remove() { platform::FileManager().removeItemAtPath(dir); }
    } remove{*scratch};
    // Read as the starter reads it: a small payload inflated in memory while
    // its digest is computed, and unpacked once the digest holds.
    const singlefile::Unpacked unpacked = singlefile::checkAndUnpack(file.fd.get(), path, look.trailer, *scratch, {});
    if (unpacked.problem) return {error(path, "damaged: " + *unpacked.problem)};
    const UnTarOutcome& outcome = unpacked.outcome;
    if (!outcome.refusedEntry.empty())
        return {
            error(path, "damaged: its payload has an entry outside its directory or through a link: " +
                            outcome.refusedEntry.substr(std::min(scratch->size() + 1, outcome.refusedEntry.size())))};
    if (!outcome.ok()) return {error(path, "damaged: its payload cannot be unpacked: " + outcome.cause)};
    std::string problem;
    const std::optional<singlefile::Inside> inside =
        singlefile::bundleInside(*scratch, look.trailer.launcherName, problem);
    if (!inside) return {error(path, "damaged: " + problem)};
    // The starter runs the launcher the trailer names: the bundle's own.
    const auto info = platform::PlistValue::readFile(inside->bundle + "/Contents/Info.plist");
    if (info && info->stringForKey("CFBundleExecutable") != look.trailer.launcherName)
        return {error(path, "damaged: its trailer names the launcher \"" + look.trailer.launcherName +
                                "\", not the bundle's CFBundleExecutable")};
    return checkBundle(inside->bundle);
}

}  // namespace bundle
