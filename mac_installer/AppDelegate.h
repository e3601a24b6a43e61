// The bootstrap application's one delegate: the progress window, the worker,
// the runtime download and the runtime archive installation. Implemented in
//   AppDelegate.cpp          launch callbacks, window set-up, cancel
//   AppDelegate_worker.cpp   the worker and the Java child process
//   AppDelegate_inprocess.cpp the Java program started in this process instead
//   AppDelegate_download.cpp the download callbacks
//   AppDelegate_archive.cpp  temporary directory and archive installation
//   AppDelegate_end.cpp      the end of a run, Cancel's acceptance and signals
//   AppDelegate_cache.cpp    runtimes kept in the user's cache
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mac_installer/GzipStream.h"
#include "mac_installer/RunEnd.h"
#include "mac_installer/RuntimeCache.h"
#include "mac_installer/Unpacker.h"
#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/ConditionLock.h"
#include "platform/Controls.h"
#include "platform/FileManager.h"
#include "platform/PlistValue.h"
#include "platform/Task.h"
#include "platform/UrlDownload.h"

// The window's controls (not owned; the window owns them) are the delegate's
// members window, iconView, label, progressBar, progressLabel and cancelButton.
class Launcher;

class AppDelegate : public platform::ApplicationDelegate,
                    public platform::UrlDownloadDelegate,
                    public platform::WindowControls {
  public:
    AppDelegate();
    ~AppDelegate() override;

    void applicationWillFinishLaunching() override;
    void applicationDidFinishLaunching() override;
    void cancel();
    [[noreturn]] void worker();

    // --- the end of a run, Cancel and signals (AppDelegate_end.cpp)
    // The one end of every run, from any thread: removes the temporary
    // directory (unless kept), then shows the alert (if any), then ends the
    // process with the status. Only the first end goes through; a later one
    // waits for it.
    [[noreturn]] void endRun(const RunEnd& end);
    // The worker's main line under its one exception handler: the runtime,
    // the launch and the Java program's run. Returns how the run ends (the
    // child's status, or the status of the Java program started in this
    // process, an alert, Cancel); the worker ends it with that.
    RunEnd run(platform::FileManager& fileManager);
    // The runtime search of the worker: the two searches, and the own runtime
    // the first takes expanded before anything else happens.
    RuntimeStep searchRuntime(Launcher& launcher);
    // No suitable runtime and none to provision: the alert lists the refused
    // candidates; the temporary directory stays.
    static RunEnd noSuitableRuntime(const Launcher& launcher);
    // Cancel from the button or Ctrl-C: accepted (and the flag set) only
    // while no Java program is being started.
    bool acceptCancel();
    // From here on Cancel is no longer accepted.
    void endCancelling();
    // Starts the child unless Cancel or a signal came first; then throws the
    // cancellation. Signals from here on go to the child.
    void launchChild(platform::Task& task);
    // The child has ended: signals no longer go to it.
    void childEnded();
    // A SIGINT, SIGTERM or SIGHUP (the platform's signal thread).
    void handleSignal(int sig, bool fromTerminal);
    // The status of a run that a signal ends before the Java program's start
    // (128 + the signal), or 1 for Cancel.
    int cancelledStatus() const;
    // True once a signal asked the run to end before the child's start.
    bool stopRequested() const { return terminatingSignal.load() != 0; }

    // The child's argument list: options, the runtime bundle, the archive
    // (only with a runtime bundle), main class, program arguments. Throws
    // when there is no main class.
    static std::vector<std::string> childArguments(const std::vector<std::string>& options,
                                                   const std::optional<std::string>& runtimeBundle,
                                                   const std::optional<std::string>& tarFile,
                                                   const std::optional<std::string>& mainClass,
                                                   const std::vector<std::string>& args);
    // What the alert shows of a child's standard error: its last maxLines
    // lines, at most maxBytes, cut at a character boundary.
    static std::string standardErrorTail(std::string_view written, size_t maxLines = 20, size_t maxBytes = 4096);

    // --- operations the worker queues on the main queue
    // Starts the download; a download that cannot start is the end of the run.
    std::optional<RunEnd> startDownload(const std::optional<std::string>& appName, const std::string& location,
                                        const std::string& archive);
    void showPreparing(const std::optional<std::string>& appName);
    void showBusy();
    void closeWindow();

    // --- download callbacks (main thread)
    void downloadDidReceiveResponse(platform::UrlDownload& download, int64_t expectedContentLength) override;
    void downloadDidReceiveDataOfLength(platform::UrlDownload& download, uint64_t length) override;
    void downloadDidFinish(platform::UrlDownload& download) override;
    void downloadDidFailWithError(platform::UrlDownload& download, const platform::DownloadError& error) override;
    // An error line for each retry, with its reason; the counters go on
    // (a resumed transfer) or start again with the next response.
    void downloadWillRetry(platform::UrlDownload& download, const platform::DownloadRetry& retry) override;
    // The end of a failed download: error line, temporary directory removed,
    // alert, status 1.
    RunEnd failDownload(const platform::DownloadError& error);
    // The download's side on the main thread ends the run here, when its
    // start or its failure says so.
    void endDownload(const std::optional<RunEnd>& end);

    // The most bytes the downloaded archive may have: vtl.jreArchiveSize when
    // declared, else vtl.jreUncompressedSize plus 1 MiB, else the largest
    // size that key can give plus 1 MiB.
    static platform::DownloadBound downloadBound(const platform::PlistValue& info);
    // A number as the pattern "##0.0" writes it: at least one integer digit,
    // one decimal, no grouping, halfway cases to the even digit.
    static std::string formatDecimal(double value);
    // Microseconds since the epoch (gettimeofday); replaceable for tests.
    std::function<int64_t()> currentTime;

    // --- runtime archive installation
    static std::optional<std::string> createTemporaryDirectory(platform::FileManager& fileManager);
    static std::string getJreLocation(const std::string& bundle, platform::FileManager& fileManager);
    // Returns the installed runtime: jre.bundle, or the plain runtime home that
    // is the one top directory of a vendor's archive inside it. With the
    // cache, the runtime in the cache's entry of the archive (made when
    // missing); `useCache` false unpacks into the temporary directory only.
    // No runtime without a temporary directory; an expansion that fails is
    // the end of the run.
    RuntimeStep handleTar(const std::string& archive, platform::FileManager& fileManager, bool useCache = true);

    // --- runtimes kept in the user's cache (AppDelegate_cache.cpp)
    // The store of unpacked runtimes, opened on first use; null when the cache
    // is turned off (VANTORELL_RUNTIME_CACHE=off, vtl.runtimeCache false) or
    // cannot be used, which one error line says.
    const cache::Store* runtimeStore();
    // The runtime of a cache entry: its content, or the plain runtime home
    // that is the content's one top directory.
    static std::string runtimeOfContent(const std::string& content);
    // Whether a cached runtime still passes the candidate check.
    static bool cachedRuntimeUsable(const std::string& content, const cache::Marker& marker);
    // The download route with the cache. Before the download: a runtime that
    // needs none (an entry of vtl.jreSha256), or where to download to and
    // what to ask the server. After it: the runtime.
    struct DownloadPlan {
        std::optional<std::string> runtime;  // set: no download
        std::string archive;                 // where the archive is (or goes)
        std::optional<std::string> digest;   // vtl.jreSha256
        std::optional<cache::Entry> kept;    // an entry to ask the server about
        std::optional<cache::Staging> staging;
        std::optional<platform::FileLock> making;  // one start at a time makes it
    };
    DownloadPlan planDownload(const std::string& location, const std::optional<std::string>& digest,
                              platform::FileManager& fileManager);
    // The download route: the runtime, kept or downloaded and installed; in
    // `archive` the archive the Java program is told of. The run ends when
    // there is none.
    RuntimeStep downloadRuntime(const std::optional<std::string>& appName, const std::string& location,
                                std::string& archive, Launcher& launcher, platform::FileManager& fileManager);
    // After the download has returned: the installed runtime, and in
    // plan.archive the archive the Java program is told of.
    RuntimeStep installDownload(DownloadPlan& plan, const std::string& location, platform::FileManager& fileManager);
    // The application's own runtime's packed archives, expanded before it runs;
    // a failure is the end of the run, with its alert.
    std::optional<RunEnd> expandOwnRuntime(const std::string& runtime);
    // An expansion that Cancel or a signal interrupted ends the run as
    // cancelled: throws the cancellation.
    void endIfInterrupted(Unpacker::Expansion expansion);

    // The application bundle this run serves, whose Info.plist and texts it
    // reads (none: the main bundle).
    const platform::Bundle* applicationBundle = nullptr;
    const platform::Bundle& application() const {
        return applicationBundle ? *applicationBundle : platform::Bundle::mainBundle();
    }

    // --- state shared by the main thread and the worker
    std::atomic<bool> cancelled{false};
    std::optional<std::string> tempDir;
    std::unique_ptr<platform::ConditionLock> downloadConditionLock;
    std::atomic<int64_t> expectedLength{-1};
    std::atomic<int64_t> bytesReceived{0};
    int64_t downloadStartTime = 0;
    int64_t lastProgressUpdate = 0;
    std::unique_ptr<platform::UrlDownload> downloader;  // main thread
    // A conditional request's validators (set by the worker before the
    // download's start); what the final response said (main thread, read by
    // the worker after the download has returned).
    std::optional<std::string> ifNoneMatch, ifModifiedSince;
    platform::DownloadValidators downloadValidators;
    // The download failed while a kept copy could serve: the worker uses it.
    std::atomic<bool> downloadFellBack{false};

  private:
    // The runtime by one of the three routes: the archive in the bundle, the
    // search, the download.
    RuntimeStep obtainRuntime(std::string& archive, Launcher& launcher, platform::FileManager& fileManager);
    // The launch configuration, the Java program's run and its status.
    RunEnd runJava(const std::optional<std::string>& runtimeBundle, const std::string& archive, Launcher& launcher,
                   platform::FileManager& fileManager);
    // Binds the runtime's launcher library in `launcher` (the search's, whose
    // bundle is taken when it is this runtime's) for a start in this process.
    // False where the Java program runs as a child: a window toolkit is open
    // in the process (the program's own would meet it), the run has a
    // temporary directory to remove after it, or the runtime has no library
    // to load.
    bool bindForThisProcess(Launcher& launcher, const std::string& runtimeBundle);
    // No Cancel or signal from now on ends the run; the worker starts the
    // Java program in this process and the run ends with its status.
    RunEnd runJavaHere(Launcher& jvm, const std::vector<std::string>& vector);
    // Unpacks the archive open as archiveFd into destination and expands it,
    // showing `observer` the archive's bytes as they are read. Returns the
    // runtime, or the extraction's failure (a damaged archive throws).
    struct Unpacked {
        std::optional<std::string> runtime;
        std::string failure;
        std::optional<RunEnd> end;  // the expansion failed
    };
    Unpacked unpackRuntime(platform::UniqueFd archiveFd, const std::string& archive, const std::string& destination,
                           const GzipStream::InputObserver& observer, platform::FileManager& fileManager);
    // The archive's uncompressed size, when declared or plausibly known.
    std::optional<int32_t> uncompressedSizeOf(const std::string& archive) const;
    // Throws the noexec failure naming the places when none lets programs run.
    static void requireExecutable(const std::vector<std::string>& places);
    // The cached runtime of the bundled archive; none after an error line
    // when the cache cannot give one.
    RuntimeStep cachedRuntimeOfArchive(const std::string& archive, platform::FileManager& fileManager);
    // Extracts the archive open as archiveFd into staging's content, computing
    // its digest from the bytes read, and commits the entry; no entry after an
    // error line, or when the expansion's failure ends the run.
    struct Made {
        std::optional<cache::Entry> entry;
        std::optional<RunEnd> end;
    };
    Made makeEntry(cache::Staging& staging, const std::string& archive, platform::UniqueFd archiveFd,
                   const std::optional<std::string>& expectedDigest, const std::optional<std::string>& sourceCopy,
                   platform::FileManager& fileManager);
    // Where to unpack: true for the cache, false for the temporary directory;
    // throws the noexec failure when neither may run programs.
    bool unpackIntoCache();
    std::optional<cache::Store> runtimeStore_;
    bool runtimeStoreOpened_ = false;
    // The entry the Java program runs from, held (shared) until the process ends.
    std::optional<cache::Entry> runtimeEntry_;

    enum class Stage { preparing, committed, childRunning, childEnded, javaInProcess, ending };
    mutable std::mutex runMutex_;
    std::condition_variable runChanged_;
    Stage stage_ = Stage::preparing;         // runMutex_
    const platform::Task* child_ = nullptr;  // runMutex_, while childRunning
    bool alertShowing_ = false;              // runMutex_
    bool signalForwarded_ = false;           // runMutex_
    bool lateSignal_ = false;                // runMutex_: a signal after the child's end
    int endStatus_ = 1;                      // runMutex_
    bool downloadStopped_ = false;           // main thread
    bool windowShown_ = false;               // set before the worker starts
    // Cancel's effect on the window and a running download (main thread).
    void stopForCancel();

  public:
    std::atomic<int> terminatingSignal{0};
    // True when a signal was passed on to the Java child.
    bool signalWasForwarded() const;
};
