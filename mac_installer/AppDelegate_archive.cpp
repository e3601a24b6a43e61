// The runtime archive's installation: a private temporary directory, the
// extraction into jre.bundle and the expansion of its packed archives, with
// the progress bar and Cancel.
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

// The archive's declared uncompressed size in bytes, taken as a 32-bit number.
int32_t declaredUncompressedSize() {
    const platform::PlistValue* value =
        platform::Bundle::mainBundle().objectForInfoDictionaryKey("vtl.jreUncompressedSize");
    const std::optional<int64_t> size = value ? value->integerReading() : std::nullopt;
    return size ? static_cast<int32_t>(*size) : kDefaultUncompressedSize;
}

// Runs on the worker thread; the bar itself is only touched on the main thread.
void showProgress(AppDelegate* delegate, double barValue) {
    if (delegate->cancelled.load()) throw cancellation();
    platform::addMainQueueOperation([delegate, barValue] {
        if (delegate->progressBar) delegate->progressBar->setDoubleValue(barValue);
    });
}

// Where the runtime of an archive unpacked into `destination` lies. A bundle's
// archive unpacks its Contents into the destination itself; a vendor's
// archive has one top directory that is a plain runtime home
// (jdk-17.0.2/bin/java, jdk-17.0.2/release, ...). Anything else stays the
// destination, for the worker to find no Java in.
std::string unpackedRuntime(const std::string& destination) {
    using javaruntime::Form;
    if (javaruntime::formOf(destination) != Form::other) return destination;
    const std::vector<std::string> entries =
        platform::FileManager().contentsOfDirectoryAtPath(destination).value_or(std::vector<std::string>());
    if (entries.size() != 1) return destination;
    const std::string top = platform::stringByAppendingPathComponent(destination, entries.front());
    // A link would lead out of what the archive unpacked.
    if (!platform::isRealDirectory(top) || javaruntime::formOf(top) != Form::plainHome) return destination;
    return top;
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

std::optional<std::string> AppDelegate::handleTar(const std::string& archive, platform::FileManager& fileManager) {
    if (!tempDir) tempDir = createTemporaryDirectory(fileManager);
    if (!tempDir) return std::nullopt;
    const std::string destination = platform::stringByAppendingPathComponent(*tempDir, "jre.bundle");
    const int32_t uncompressedLength = declaredUncompressedSize();
    fileManager.createDirectoryAtPath(destination, false);  // an existing one is used as it is

    UnTar::untar(archive, destination, uncompressedLength,
                 [this](const std::optional<std::string>&, double percent) { showProgress(this, percent * 0.7); });
    _DLog("jre destination %@", destination);
    const std::string runtime = unpackedRuntime(destination);
    if (runtime != destination) _DLog("runtime home %@", runtime);

    const std::string jreDir = getJreLocation(runtime, fileManager);
    if (cancelled.load()) throw cancellation();
    const bool unpacked = Unpacker::unpack(jreDir, [this](const std::optional<std::string>&, double percent) {
        showProgress(this, percent * 0.3 + 70.0);
    });
    if (!unpacked) {
        endRun(1, alertOf("lumox.InternalError", std::string("could not run unpack200")),
               TemporaryDirectory::keepForInspection);
    }
    return runtime;
}
