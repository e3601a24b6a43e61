#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

#include "mac_installer/TextUtil.h"
#include "mac_installer/AppDelegate.h"
#include "mac_installer/Cancellation.h"
#include "mac_installer/JavaRuntime.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/Launcher_descriptor.h"
#include "mac_installer/global.h"
#include "platform/Bundle.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/MainQueue.h"
#include "platform/ProcessInfo.h"
#include "platform/RuntimeFiles.h"
#include "platform/Task.h"
#include "platform/WriteAll.h"

namespace {

// Copies our standard input to the child's, in order, and closes the child's
// input at our end of input. Runs on a thread of its own while the worker
// waits for the child, and stops when the child has ended, whether or not our
// input has.
class InputForwarder {
  public:
    explicit InputForwarder(platform::UniqueFd childInput)
        : childInput_(std::move(childInput)), stop_(::eventfd(0, EFD_CLOEXEC)) {
        thread_ = std::thread([this] { run(); });
    }
    ~InputForwarder() {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }
    InputForwarder(const InputForwarder&) = delete;
    InputForwarder& operator=(const InputForwarder&) = delete;

  private:
    // Waits until fd is ready for events, or the forwarding is to stop (false).
    bool waitFor(int fd, short events) {
        pollfd fds[2] = {{fd, events, 0}, {stop_.get(), POLLIN, 0}};
        for (;;) {
            int r = ::poll(fds, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || fds[1].revents) return false;
            if (fds[0].revents) return true;
        }
    }
    void run() {
        copy();
        childInput_.reset();  // the child sees the end of its input
    }
    void copy() {
        // A child that stops reading makes the write fail with EPIPE instead of
        // ending this process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        // Our end never blocks, so that a child that does not read cannot hold
        // up the stop.
        ::fcntl(childInput_.get(), F_SETFL, ::fcntl(childInput_.get(), F_GETFL) | O_NONBLOCK);
        std::vector<char> buffer(65536);
        for (;;) {
            // An input that is non-blocking answers EAGAIN when it has nothing
            // yet: that is waited for, not taken as its end.
            if (!waitFor(STDIN_FILENO, POLLIN)) return;
            ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return;  // end of input (or an input that cannot be read): the child sees its end
            size_t done = 0;
            while (done < static_cast<size_t>(n)) {
                ssize_t w = ::write(childInput_.get(), buffer.data() + done, static_cast<size_t>(n) - done);
                if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
                    if (errno == EAGAIN && !waitFor(childInput_.get(), POLLOUT)) return;
                    continue;
                }
                if (w <= 0) return;
                done += static_cast<size_t>(w);
            }
        }
    }

    platform::UniqueFd childInput_;
    platform::UniqueFd stop_;
    std::thread thread_;
};

// Copies the child's standard error to ours as it comes, unchanged, and keeps
// its last few kilobytes while a failed start could still be shown.
class ErrorCopier {
  public:
    explicit ErrorCopier(platform::UniqueFd childError) : childError_(std::move(childError)) {
        thread_ = std::thread([this] { run(); });
    }
    ~ErrorCopier() { finish(); }
    ErrorCopier(const ErrorCopier&) = delete;
    ErrorCopier& operator=(const ErrorCopier&) = delete;

    void stopKeeping() {
        std::lock_guard lock(mutex_);
        keeping_ = false;
        kept_.clear();
    }
    // After the child's end: copies what it left in the pipe and stops. A
    // process the child started may hold the pipe open; it is not waited for.
    void finish() {
        if (!thread_.joinable()) return;
        ::fcntl(childError_.get(), F_SETFL, ::fcntl(childError_.get(), F_GETFL) | O_NONBLOCK);
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }
    std::string kept() const {
        std::lock_guard lock(mutex_);
        return kept_;
    }

  private:
    // Enough for the alert's 4 KiB; trimmed when twice that is reached.
    static constexpr size_t kKeep = 4096;

    void run() {
        std::vector<char> buffer(65536);
        bool stopping = false;
        for (;;) {
            if (!stopping) {
                pollfd fds[2] = {{childError_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
                int r = ::poll(fds, 2, -1);
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) return;
                if (fds[1].revents) stopping = true;
            }
            ssize_t n = ::read(childError_.get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN && !stopping) continue;
            if (n <= 0) return;
            // Copied through in full even while ours is slow; a failing
            // standard error loses the copy, never the child's pipe.
            platform::writeAll(STDERR_FILENO, std::string_view(buffer.data(), static_cast<size_t>(n)));
            std::lock_guard lock(mutex_);
            if (!keeping_) continue;
            kept_.append(buffer.data(), static_cast<size_t>(n));
            if (kept_.size() > 2 * kKeep) kept_.erase(0, kept_.size() - kKeep);
        }
    }
    platform::UniqueFd childError_;
    platform::UniqueFd stop_{::eventfd(0, EFD_CLOEXEC)};
    mutable std::mutex mutex_;
    bool keeping_ = true;  // mutex_
    std::string kept_;     // mutex_
    std::thread thread_;
};

// The digest vtl.jreSha256 gives, in lower case; nullopt when absent or not
// 64 hex digits.
std::optional<std::string> configuredDigest(const platform::PlistValue& info) {
    const platform::PlistValue* digest = info.get("vtl.jreSha256");
    const std::string hex = digest && digest->stringValue() ? trimmed(*digest->stringValue()) : std::string();
    if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    return asciiLowercase(hex);
}

// The launch's configuration, its directory and LANG applied, with a class
// path too long for one argument moved into a file in the run's temporary
// directory (made for it when the run has none; removed at the end).
LaunchConfig launchConfiguration(AppDelegate& delegate, const Launcher& launcher,
                                 const std::optional<std::string>& runtimeBundle, platform::FileManager& fileManager) {
    const platform::Bundle& bundle = delegate.application();
    LaunchConfig config =
        configure(LaunchInputs::ofProcess(bundle.bundlePath(), bundle.infoDictionary(), platform::processArguments(),
                                          {launcher.javaBundlePath, launcher.javaVersion, launcher.javaMajorVersion}));
    applyLaunchState(config, fileManager);
    if (!runtimeBundle) return config;
    const int32_t major =
        launcher.javaMajorVersion >= 0 ? launcher.javaMajorVersion : runtimeMajorVersion(*runtimeBundle);
    passLongClassPath(config.options, major, [&] {
        if (!delegate.tempDir) delegate.tempDir = AppDelegate::createTemporaryDirectory(fileManager);
        if (!delegate.tempDir)
            throw platform::Exception("ClassPathTooLong", "no temporary directory for the class path");
        return *delegate.tempDir;
    });
    return config;
}

// A status as shells give it: a child ended by a signal gives 128 + the
// signal, so that SIGKILL (137) is told apart from System.exit(9).
int shellStatus(const platform::Task& task) {
    return task.terminatedBySignal() ? 128 + task.terminationStatus() : task.terminationStatus();
}

// Started from a single file: the program learns which file the user ran.
void addLauncherFile(std::vector<std::string>& options) {
    const std::optional<std::string> file = platform::environmentVariable("VTL_LAUNCHER_FILE");
    if (file && !file->empty()) options.push_back(platform::format("-Dvtl.launcherFile=%@", *file));
}

}  // namespace

std::vector<std::string> AppDelegate::childArguments(const std::vector<std::string>& options,
                                                     const std::optional<std::string>& runtimeBundle,
                                                     const std::optional<std::string>& tarFile,
                                                     const std::optional<std::string>& mainClass,
                                                     const std::vector<std::string>& args) {
    std::vector<std::string> list = options;
    if (runtimeBundle) {
        list.push_back(platform::format("-Dvtl.jreBundle=%@", *runtimeBundle));
        if (tarFile) list.push_back(platform::format("-Dvtl.tarFile=%@", *tarFile));
    }
    if (!mainClass) throw platform::Exception("NSInvalidArgumentException", "the launch description has no main class");
    list.push_back(*mainClass);
    list.insert(list.end(), args.begin(), args.end());
    return list;
}

std::string AppDelegate::standardErrorTail(std::string_view written, size_t maxLines, size_t maxBytes) {
    while (!written.empty() && (written.back() == '\n' || written.back() == '\r')) written.remove_suffix(1);
    size_t begin = written.size();
    for (size_t lines = 0; begin > 0; --begin) {
        if (written[begin - 1] == '\n' && ++lines == maxLines) break;
    }
    if (written.size() - begin > maxBytes) {
        begin = written.size() - maxBytes;
        // Not inside a UTF-8 sequence: continuation bytes are 10xxxxxx.
        while (begin < written.size() && (static_cast<unsigned char>(written[begin]) & 0xC0) == 0x80) ++begin;
    }
    return std::string(written.substr(begin));
}

RunEnd AppDelegate::noSuitableRuntime(const Launcher& launcher) {
    return RunEnd{1, launcher.noSuitableRuntimeAlert(), RunEnd::TemporaryDirectory::keepForInspection};
}

RuntimeStep AppDelegate::searchRuntime(Launcher& launcher) {
    _DLogAs("worker", "searching for public JREs");
    std::optional<std::string> found = launcher.findJavaBundle(false);
    if (launcher.ownRuntime)
        if (std::optional<RunEnd> end = expandOwnRuntime(*launcher.ownRuntime)) return {std::nullopt, end};
    if (found) return {found, std::nullopt};
    _DLogAs("worker", "searching for other JREs");
    return {launcher.findJavaBundle(true), std::nullopt};
}

std::optional<RunEnd> AppDelegate::startDownload(const std::optional<std::string>& appName, const std::string& location,
                                                 const std::string& archive) {
    downloadConditionLock->lockWhenCondition(0);
    if (stopRequested() || cancelled) {
        // A signal or Cancel ended the run before the download could start:
        // the worker wakes and ends.
        downloadConditionLock->unlockWithCondition(1);
        return std::nullopt;
    }
    const platform::Bundle& bundle = application();
    if (label) label->setStringValue(platform::format(Launcher::localizedText(bundle, "DownloadingJre"), appName));

    platform::UrlRequest request;
    request.url = location;
    request.timeoutInterval = 60.0;
    request.maximumLength = downloadBound(bundle.infoDictionary());
    request.ifNoneMatch = ifNoneMatch;
    request.ifModifiedSince = ifModifiedSince;
    // A downloaded runtime is code that will run: plain http: only when the
    // archive's digest is known beforehand.
    std::optional<std::string> refusal;
    if (bundle.objectForInfoDictionaryKey("vtl.jreSha256")) {
        if (std::optional<std::string> hex = configuredDigest(bundle.infoDictionary())) {
            request.sha256 = hex;
            request.allowPlainHttp = true;
        } else {
            refusal = "vtl.jreSha256 is not a SHA-256 digest of 64 hex digits";
        }
    }
    const std::string scheme = asciiLowercase(location.substr(0, location.find(':')));
    if (!refusal && scheme == "http" && !request.sha256)
        refusal = "a plain http: location is only used when vtl.jreSha256 gives the archive's digest";
    if (refusal) return failDownload(platform::DownloadError{*refusal, location});

    std::string error;
    downloader = platform::UrlDownload::create(request, *this, &error);
    if (!downloader) {
        logAlways("cannot download %@: %@", location, error);
        return RunEnd{1, alertOf("DownloadJreError", {}, {}, error)};
    }
    downloader->setDeletesFileUponFailure(true);
    downloader->setDestination(archive, true);
    return std::nullopt;
}

void AppDelegate::showPreparing(const std::optional<std::string>& appName) {
    if (progressBar) progressBar->setDoubleValue(0.0);
    if (label)
        label->setStringValue(platform::format(Launcher::localizedText(application(), "PrepareInstaller"), appName));
}

void AppDelegate::showBusy() {
    if (progressBar) progressBar->setIndeterminate();
    if (cancelButton) cancelButton->setEnabled(false);
}

void AppDelegate::closeWindow() {
    if (window) window->close();
}

RuntimeStep AppDelegate::downloadRuntime(const std::optional<std::string>& appName, const std::string& location,
                                         std::string& archive, Launcher& launcher, platform::FileManager& fileManager) {
    downloadConditionLock = std::make_unique<platform::ConditionLock>(0);
    expectedLength = -1;
    bytesReceived = 0;
    tempDir = createTemporaryDirectory(fileManager);
    // A runtime kept from an earlier download may make this one needless, or
    // a question of whether it is still current. Without a directory there is
    // no destination, and the download fails.
    DownloadPlan plan = planDownload(location, configuredDigest(application().infoDictionary()), fileManager);
    archive = plan.archive;
    if (plan.runtime) return {plan.runtime, std::nullopt};
    platform::addMainQueueOperation(
        [this, appName, location, archive] { endDownload(startDownload(appName, location, archive)); });

    _DLog("waiting for download to finish");
    downloadConditionLock->lockWhenCondition(1);
    downloadConditionLock->unlockWithCondition(0);
    _DLog("download returned");

    if (cancelled) throw cancellation();
    const bool keptServes = plan.kept && (downloadValidators.notModified || downloadFellBack);
    if (!keptServes && !fileManager.fileExistsAtPath(archive))
        return {std::nullopt, RunEnd{1, alertOf("DownloadJreError"), RunEnd::TemporaryDirectory::keepForInspection}};
    platform::addMainQueueOperation([this, appName] { showPreparing(appName); });
    RuntimeStep installed = installDownload(plan, location, fileManager);
    if (installed.end) return installed;
    if (!installed.runtime) return {std::nullopt, noSuitableRuntime(launcher)};
    archive = plan.archive;
    return installed;
}

std::optional<RunEnd> AppDelegate::expandOwnRuntime(const std::string& runtime) {
    const Unpacker::OwnRuntimeExpansion expansion =
        Unpacker::expandOwnRuntime(runtime, [this] { return cancelled.load(); });
    endIfInterrupted(expansion.result);
    if (expansion.result == Unpacker::Expansion::done) return std::nullopt;
    return RunEnd{1, alertOf(expansion.alertKey, expansion.alertInfo), RunEnd::TemporaryDirectory::keepForInspection};
}

void AppDelegate::endIfInterrupted(Unpacker::Expansion expansion) {
    if (expansion != Unpacker::Expansion::interrupted) return;
    // The signal that ended the tool reached this process at the same moment;
    // its handling may not have come round yet. A tool ended on its own is a failure.
    for (int waited = 0; waited < 2000 && !cancelled.load(); waited += 10) ::usleep(10000);
    if (cancelled.load()) throw cancellation();
}

void AppDelegate::worker() {
    platform::FileManager fileManager;
    // cancelled starts false with the delegate and is never cleared here: a
    // Cancel accepted before this line must stay.
    tempDir.reset();
    _DLog("worker started");
    endRun(run(fileManager));
}

RunEnd AppDelegate::run(platform::FileManager& fileManager) {
    const platform::Bundle& bundle = application();
    std::string archive = platform::stringByAppendingPathComponent(bundle.resourcesPath(), "app/jre.tar.gz");
    std::unique_ptr<Launcher> launcher = Launcher::launcher();
    launcher->applicationBundle = applicationBundle;

    try {
        RuntimeStep step = obtainRuntime(archive, *launcher, fileManager);
        if (step.end) return *step.end;
        return runJava(step.runtime, archive, *launcher, fileManager);
    } catch (const platform::Exception& e) {
        if (isCancellation(e)) {
            _DLogAs("worker", "Cancelled");
            return RunEnd{cancelledStatus()};
        }
        // C++ exceptions carry no call stack; the list stays empty.
        logAlwaysAs("worker", "%@: %@", e.description(), std::vector<std::string>{});
        return RunEnd{1, alertOf("lumox.InternalError", e.description(), {}, e.description())};
    } catch (const std::exception& e) {
        logAlwaysAs("worker", "%@: %@", std::string(e.what()), std::vector<std::string>{});
        return RunEnd{1, alertOf("lumox.InternalError", std::string(e.what()), {}, std::string(e.what()))};
    }
}

RuntimeStep AppDelegate::obtainRuntime(std::string& archive, Launcher& launcher, platform::FileManager& fileManager) {
    if (fileManager.fileExistsAtPath(archive)) return handleTar(archive, fileManager);
    RuntimeStep found = searchRuntime(launcher);
    if (found.runtime || found.end) return found;
    const platform::PlistValue& info = application().infoDictionary();
    std::optional<std::string> appName = info.stringForKey("CFBundleName");
    std::string location = trimmed(info.stringForKey("vtl.jreLocation").value_or(""));
    // A Cancel accepted during the search ends the run here: no download, no
    // alert.
    if (cancelled || stopRequested()) throw cancellation();
    if (location.empty()) return {std::nullopt, noSuitableRuntime(launcher)};
    return downloadRuntime(appName, location, archive, launcher, fileManager);
}

RunEnd AppDelegate::runJava(const std::optional<std::string>& runtimeBundle, const std::string& archive,
                            Launcher& launcher, platform::FileManager& fileManager) {
    // Only an archive's run has a temporary directory. An archive that
    // unpacked to no runtime says so, rather than failing to start a java
    // that is not there.
    if (tempDir && runtimeBundle && !platform::isRegularFile(javaruntime::javaExecutable(*runtimeBundle)))
        throw platform::Exception("RuntimeArchiveError", "the runtime archive holds no Java runtime");

    endCancelling();

    const std::optional<std::string> tarFile = tempDir ? std::optional<std::string>(archive) : std::nullopt;
    LaunchConfig config = launchConfiguration(*this, launcher, runtimeBundle, fileManager);
    addLauncherFile(config.options);

    std::vector<std::string> childArgs =
        childArguments(config.options, runtimeBundle, tarFile, config.mainClass, config.arguments);
    _DLogAs("worker", "args: %@", childArgs);

    if (!runtimeBundle) throw platform::Exception("NSInvalidArgumentException", "no runtime bundle was installed");
    std::string javaHome = getJreLocation(*runtimeBundle, fileManager);
    std::string launchPath = platform::stringByAppendingPathComponent(javaHome, "bin/java");

    // Where nothing is left to do after the start, the program runs in this
    // process, as bin/java would run it: one process start fewer.
    if (bindForThisProcess(launcher, *runtimeBundle)) {
        std::vector<std::string> vector{launchPath};
        vector.insert(vector.end(), childArgs.begin(), childArgs.end());
        return runJavaHere(launcher, vector);
    }

    platform::addMainQueueOperation([this] { showBusy(); });
    platform::Task task;
    task.setLaunchPath(launchPath);
    task.setArguments(childArgs);
    // On a terminal the child reads it itself, so that System.console()
    // works and a launcher in the background is not stopped by SIGTTIN.
    const bool forward = ::isatty(STDIN_FILENO) != 1;
    if (forward) task.setStandardInputPipe();
    task.setStandardErrorPipe();
    launchChild(task);
    ErrorCopier errors(std::move(task.standardErrorReader()));
    std::optional<InputForwarder> forwarder;
    if (forward) forwarder.emplace(std::move(task.standardInputWriter()));

    // The window closes five seconds after the start, or when the child
    // ends, whichever is first.
    const bool endedEarly = task.waitForExit(5000);
    platform::addMainQueueOperation([this] { closeWindow(); });
    if (!endedEarly) {
        errors.stopKeeping();
        task.waitForExit(-1);
    }
    childEnded();
    task.waitUntilExit();
    forwarder.reset();
    errors.finish();
    RunEnd end{shellStatus(task)};
    // A start that fails is shown, with what the child said, to someone
    // looking at the window, which is still up: not with the window kept
    // closed or without a display (the child's standard error reached ours
    // already), nor when it ended on a signal passed on to it. The status is
    // the child's either way.
    if (endedEarly && windowShown_ && end.status != 0 && !signalWasForwarded())
        end.alert = alertOf("JavaStartError", std::to_string(end.status), standardErrorTail(errors.kept()));
    return end;
}
