#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <thread>
#include <utility>

#include "mac_installer/AppDelegate.h"
#include "mac_installer/Cancellation.h"
#include "mac_installer/JavaRuntime.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/global.h"
#include "platform/Bundle.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/MainQueue.h"
#include "platform/RuntimeFiles.h"
#include "platform/Task.h"
#include "platform/WriteAll.h"

namespace {

std::string trimmed(const std::string& s) {
    const char* space = " \t\n\r\v\f";
    size_t begin = s.find_first_not_of(space);
    if (begin == std::string::npos) return {};
    size_t end = s.find_last_not_of(space);
    return s.substr(begin, end - begin + 1);
}

// Copies our standard input to the child's, in order, and closes the child's
// input at our end of input. Runs on a thread of its own while the worker
// waits for the child.
void forwardInput(platform::UniqueFd childInput) {
    // A child that stops reading makes the write fail with EPIPE instead of
    // ending this process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // end of input (or an input that cannot be read): the child sees its end
        if (!platform::writeAll(childInput.get(), std::string_view(buffer, static_cast<size_t>(n)))) return;
    }
}

[[noreturn]] void minimumVersionExit(const Launcher& launcher, AppDelegate& delegate) {
    launcher.displayNoSuitableRuntime();
    if (delegate.tempDir) platform::FileManager().removeItemAtPath(*delegate.tempDir);
    platform::exitProcess(1);
}

}  // namespace

void AppDelegate::startDownload(const std::optional<std::string>& appName, const std::string& location,
                                const std::string& archive) {
    downloadConditionLock->lockWhenCondition(0);
    platform::Bundle& bundle = platform::Bundle::mainBundle();
    if (label) label->setStringValue(platform::format(bundle.localizedString("DownloadingJre"), appName));

    platform::UrlRequest request;
    request.url = location;
    request.timeoutInterval = 60.0;
    // A downloaded runtime is code that will run: plain http: only when the
    // archive's digest is known beforehand.
    std::optional<std::string> refusal;
    if (const platform::PlistValue* digest = bundle.objectForInfoDictionaryKey("vtl.jreSha256")) {
        std::string hex = digest->stringValue() ? trimmed(*digest->stringValue()) : std::string();
        bool valid = hex.size() == 64 && hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
        if (valid) {
            for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            request.sha256 = hex;
            request.allowPlainHttp = true;
        } else {
            refusal = "vtl.jreSha256 is not a SHA-256 digest of 64 hex digits";
        }
    }
    std::string scheme = location.substr(0, location.find(':'));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!refusal && scheme == "http" && !request.sha256)
        refusal = "a plain http: location is only used when vtl.jreSha256 gives the archive's digest";
    if (refusal) failDownload(platform::DownloadError{*refusal, location});

    std::string error;
    downloader = platform::UrlDownload::create(request, *this, &error);
    if (!downloader) {
        logAlways("cannot download %@: %@", location, error);
        if (tempDir) platform::FileManager().removeItemAtPath(*tempDir);
        Launcher::displayError("DownloadJreError");
        platform::exitProcess(1);
    }
    downloader->setDeletesFileUponFailure(true);
    downloader->setDestination(archive, true);
}

void AppDelegate::showPreparing(const std::optional<std::string>& appName) {
    if (progressBar) progressBar->setDoubleValue(0.0);
    if (label)
        label->setStringValue(
            platform::format(platform::Bundle::mainBundle().localizedString("PrepareInstaller"), appName));
}

void AppDelegate::showBusy() {
    if (progressBar) progressBar->setIndeterminate();
    if (cancelButton) cancelButton->setEnabled(false);
}

void AppDelegate::closeWindow() {
    if (window) window->close();
}

void AppDelegate::worker() {
    platform::FileManager fileManager;
    tempDir.reset();
    cancelled = false;
    _DLog("worker started");

    platform::Bundle& bundle = platform::Bundle::mainBundle();
    const platform::PlistValue& info = bundle.infoDictionary();
    std::string archive = platform::stringByAppendingPathComponent(bundle.resourcesPath(), "app/jre.tar.gz");
    std::unique_ptr<Launcher> launcher = Launcher::launcher();
    int exitStatus = 1;

    try {
        std::optional<std::string> runtimeBundle;
        if (fileManager.fileExistsAtPath(archive)) {
            runtimeBundle = handleTar(archive, fileManager);
        } else {
            _DLog("searching for public JREs");
            std::optional<std::string> found = launcher->findJavaBundle(false);
            if (!found) {
                _DLog("searching for other JREs");
                found = launcher->findJavaBundle(true);
            }
            if (found) {
                runtimeBundle = found;
            } else {
                std::optional<std::string> appName = info.stringForKey("CFBundleName");
                std::string location = trimmed(info.stringForKey("vtl.jreLocation").value_or(""));
                if (location.empty()) minimumVersionExit(*launcher, *this);

                downloadConditionLock = std::make_unique<platform::ConditionLock>(0);
                expectedLength = -1;
                bytesReceived = 0;
                tempDir = createTemporaryDirectory(fileManager);
                // Without a directory there is no destination, and the download fails.
                archive = tempDir ? platform::stringByAppendingPathComponent(*tempDir, "jre.tar.gz") : std::string();
                platform::addMainQueueOperation(
                    [this, appName, location, archive] { startDownload(appName, location, archive); });

                _DLog("waiting for download to finish");
                downloadConditionLock->lockWhenCondition(1);
                downloadConditionLock->unlockWithCondition(0);
                _DLog("download returned");

                if (cancelled) throw cancellation();
                if (!fileManager.fileExistsAtPath(archive)) {
                    Launcher::displayError("DownloadJreError");
                    if (tempDir) fileManager.removeItemAtPath(*tempDir);
                    platform::exitProcess(1);
                }
                platform::addMainQueueOperation([this, appName] { showPreparing(appName); });
                std::optional<std::string> installed = handleTar(archive, fileManager);
                if (!installed) minimumVersionExit(*launcher, *this);
                runtimeBundle = installed;
            }
        }

        // Only an archive's run has a temporary directory. An archive that
        // unpacked to no runtime says so, rather than failing to start a java
        // that is not there.
        if (tempDir && runtimeBundle && !platform::isRegularFile(javaruntime::javaExecutable(*runtimeBundle)))
            throw platform::Exception("RuntimeArchiveError", "the runtime archive holds no Java runtime");

        platform::addMainQueueOperation([this] { showBusy(); });

        std::vector<std::string> options;
        std::optional<std::string> mainClass;
        std::vector<std::string> args;
        launcher->readJavaParameters(fileManager, options, mainClass, args, nullptr);

        std::vector<std::string> childArgs = options;
        if (runtimeBundle) {
            childArgs.push_back(platform::format("-Dvtl.jreBundle=%@", *runtimeBundle));
            if (tempDir) childArgs.push_back(platform::format("-Dvtl.tarFile=%@", archive));
        }
        if (!mainClass)
            throw platform::Exception("NSInvalidArgumentException", "the launch description has no main class");
        childArgs.push_back(*mainClass);
        childArgs.insert(childArgs.end(), args.begin(), args.end());
        _DLog("args: %@", childArgs);

        if (!runtimeBundle) throw platform::Exception("NSInvalidArgumentException", "no runtime bundle was installed");
        std::string javaHome = getJreLocation(*runtimeBundle, fileManager);
        std::string launchPath = platform::stringByAppendingPathComponent(javaHome, "bin/java");

        platform::Task task;
        task.setLaunchPath(launchPath);
        task.setArguments(childArgs);
        task.setStandardInputPipe();
        task.launch();
        std::thread(forwardInput, std::move(task.standardInputWriter())).detach();

        ::usleep(5000000);
        platform::addMainQueueOperation([this] { closeWindow(); });

        std::optional<std::string> remembered = std::exchange(tempDir, std::nullopt);
        task.waitUntilExit();
        exitStatus = task.terminationStatus();
        if (remembered) fileManager.removeItemAtPath(*remembered);
    } catch (const platform::Exception& e) {
        if (isCancellation(e)) {
            _DLog("Cancelled");
        } else {
            Launcher::displayError("lumox.InternalError", e.description());
            _DLog("%@: %@", e.name(), e.description());
        }
        if (tempDir) fileManager.removeItemAtPath(*tempDir);
    } catch (const std::exception& e) {
        Launcher::displayError("lumox.InternalError", std::string(e.what()));
        _DLog("%@: %@", "std::exception", std::string(e.what()));
        if (tempDir) fileManager.removeItemAtPath(*tempDir);
    }
    platform::exitProcess(exitStatus);
}
