// The runtime archive's installation: a private temporary directory, the
// extraction into jre.bundle and the expansion of its packed archives, with
// the progress bar and Cancel.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "mac_installer/AppDelegate.h"
#include "mac_installer/Cancellation.h"
#include "mac_installer/JavaRuntime.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/UnTar.h"
#include "mac_installer/Unpacker.h"
#include "mac_installer/global.h"
#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/Exception.h"
#include "platform/MainQueue.h"
#include "platform/RuntimeFiles.h"

namespace {

constexpr int32_t kDefaultUncompressedSize = 6000000;

// Deflate makes at most about 1032 bytes of one; a trailer that claims more,
// or less than the archive itself, is not the archive's size.
constexpr int64_t kMaxDeflateRatio = 1032;

// The uncompressed size in bytes: the declared one (a 32-bit number) when it
// is positive, else what the gzip trailer gives when that is plausible.
std::optional<int32_t> knownUncompressedSize(const std::string& archive, const platform::PlistValue& info) {
    const platform::PlistValue* value = info.get("vtl.jreUncompressedSize");
    const std::optional<int64_t> declared = value ? value->integerReading() : std::nullopt;
    if (declared && static_cast<int32_t>(*declared) > 0) return static_cast<int32_t>(*declared);
    struct stat st {};
    const std::optional<uint32_t> trailer = UnTar::gzipTrailerSize(archive);
    if (!trailer || ::stat(archive.c_str(), &st) != 0) return std::nullopt;
    const int64_t size = *trailer;
    if (size <= st.st_size || size > st.st_size * kMaxDeflateRatio) return std::nullopt;
    return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

// The bar moves in steps of at least this much (or to a stage's end): an
// archive of many small files reports before every file, and each value shown
// costs a main-queue operation, a wake-up of the main thread.
constexpr double kBarStep = 0.04;

// The last value queued for the bar; worker thread only.
struct BarState {
    double shown = -1.0;
};

// Runs on the worker thread; the bar itself is only touched on the main thread.
// A report with a text (a stage's first and last) is always shown.
void showProgress(AppDelegate* delegate, BarState& bar, double barValue, bool always) {
    if (delegate->cancelled.load()) throw cancellation();
    const bool stageEnd = barValue == 70.0 || barValue == 100.0;
    if (!always && (barValue == bar.shown || (!stageEnd && std::abs(barValue - bar.shown) < kBarStep))) return;
    bar.shown = barValue;
    platform::addMainQueueOperation([delegate, barValue] {
        if (delegate->progressBar) delegate->progressBar->setDoubleValue(barValue);
    });
}

// A stage's percent on the bar never passes the stage's end.
double clampedPercent(double percent) { return std::min(percent, 100.0); }

platform::Exception unpackFailure(const std::string& cause) {
    return platform::Exception("JreUnpackError", "the runtime archive could not be unpacked: " + cause);
}

// Refuses an archive that cannot fit before anything of it is written.
void checkFreeSpace(const std::string& directory, std::optional<int32_t> needed) {
    struct statvfs fs {};
    if (!needed || ::statvfs(directory.c_str(), &fs) != 0) return;
    const auto available = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
    if (available >= *needed) return;
    throw unpackFailure(
        platform::format("it needs %d bytes and %@ has %d free", int64_t(*needed), directory, available));
}

}  // namespace

// The directory will hold code that is run: it is made as mkdtemp makes one,
// under an unpredictable name, atomically and readable by its owner only.
std::optional<std::string> AppDelegate::createTemporaryDirectory(platform::FileManager& /*fileManager*/) {
    std::string error;
    std::optional<std::string> made = platform::makeTemporaryDirectory("vtl-", &error);
    if (!made) logAlways("%@", error);
    return made;
}

std::string AppDelegate::getJreLocation(const std::string& bundle, platform::FileManager& /*fileManager*/) {
    return javaruntime::javaHome(bundle);
}

// Where the runtime of an archive unpacked into `content` lies. A bundle's
// archive unpacks its Contents into the destination itself; a vendor's
// archive has one top directory that is a plain runtime home
// (jdk-17.0.2/bin/java, jdk-17.0.2/release, ...). Anything else stays the
// destination, for the worker to find no Java in.
std::string AppDelegate::runtimeOfContent(const std::string& content) {
    const std::string root = javaruntime::unpackedRuntimeRoot(javaruntime::DiskTree(content));
    return root.empty() ? content : platform::stringByAppendingPathComponent(content, root);
}

std::optional<int32_t> AppDelegate::uncompressedSizeOf(const std::string& archive) const {
    return knownUncompressedSize(archive, application().infoDictionary());
}

AppDelegate::Unpacked AppDelegate::unpackRuntime(platform::UniqueFd archiveFd, const std::string& archive,
                                                 const std::string& destination,
                                                 const GzipStream::InputObserver& observer,
                                                 platform::FileManager& fileManager) {
    const std::optional<int32_t> knownSize = uncompressedSizeOf(archive);
    fileManager.createDirectoryAtPath(destination, false);  // an existing one is used as it is
    BarState bar;
    const UnTarOutcome outcome = UnTar::untar(
        std::move(archiveFd), archive, destination, knownSize.value_or(kDefaultUncompressedSize),
        [this, &bar](const std::optional<std::string>& text, double percent) {
            showProgress(this, bar, clampedPercent(percent) * 0.7, text.has_value());
        },
        observer);
    _DLog("jre destination %@", destination);
    if (outcome.kind == UnTarOutcome::Kind::damaged)
        throw platform::Exception("JreUnpackError", "the runtime archive is damaged: " + outcome.cause);
    if (!outcome.ok()) return {std::nullopt, outcome.cause, std::nullopt};
    const std::string runtime = runtimeOfContent(destination);
    if (runtime != destination) _DLog("runtime home %@", runtime);

    const std::string jreDir = getJreLocation(runtime, fileManager);
    if (cancelled.load()) throw cancellation();
    const Unpacker::Expansion expanded = Unpacker::expand(
        jreDir,
        [this, &bar](const std::optional<std::string>& text, double percent) {
            showProgress(this, bar, clampedPercent(percent) * 0.3 + 70.0, text.has_value());
        },
        [this] { return cancelled.load(); });
    endIfInterrupted(expanded);
    if (expanded != Unpacker::Expansion::done)
        return {std::nullopt,
                {},
                RunEnd{1, alertOf("lumox.InternalError", std::string("could not run unpack200")),
                       RunEnd::TemporaryDirectory::keepForInspection}};
    return {runtime, {}, {}};
}

RuntimeStep AppDelegate::handleTar(const std::string& archive, platform::FileManager& fileManager, bool useCache) {
    if (!tempDir) tempDir = createTemporaryDirectory(fileManager);
    if (!tempDir) return {};
    if (useCache && unpackIntoCache()) {
        RuntimeStep cached = cachedRuntimeOfArchive(archive, fileManager);
        if (cached.runtime || cached.end) return cached;
    }
    requireExecutable({*tempDir});

    const std::string destination = platform::stringByAppendingPathComponent(*tempDir, "jre.bundle");
    checkFreeSpace(*tempDir, uncompressedSizeOf(archive));
    platform::UniqueFd archiveFd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!archiveFd) {
        const std::string cause = platform::format("%@: %s", archive, std::strerror(errno));
        logAlwaysAs("untar", "error reading JRE %@", cause);
        throw unpackFailure(cause);
    }
    Unpacked unpacked = unpackRuntime(std::move(archiveFd), archive, destination, {}, fileManager);
    if (unpacked.end) return {std::nullopt, unpacked.end};
    if (!unpacked.runtime) throw unpackFailure(unpacked.failure);
    return {unpacked.runtime, std::nullopt};
}
