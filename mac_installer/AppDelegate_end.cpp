// How a bootstrap run ends: Cancel's acceptance, the signals SIGINT, SIGTERM
// and SIGHUP, and the one end-of-run path that every end goes through.
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "mac_installer/AppDelegate.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/global.h"
#include "platform/Application.h"
#include "platform/Exception.h"
#include "platform/FileManager.h"
#include "platform/MainQueue.h"
#include "platform/MainQueueLoop.h"

namespace {

// How long a signal that ends the run waits for the worker to reach one of
// its check points (the download's return, the progress callbacks, the
// child's start) before it ends the run itself.
constexpr auto kWorkerGrace = std::chrono::seconds(3);

// A second end waits for the first. On the main thread it keeps running the
// queue, since the first end may be showing its alert through it.
[[noreturn]] void waitForTheFirstEnd() {
    if (platform::isMainThread()) {
        for (;;) {
            platform::waitForMainQueueOperation(-1);
            platform::drainMainQueue();
        }
    }
    for (;;) ::pause();
}

}  // namespace

// The temporary directory goes (unless the end keeps it for inspection)
// before the alert is shown: a logout while the alert waits must not leave it
// behind.
void AppDelegate::endRun(const RunEnd& end) {
    {
        std::unique_lock lock(runMutex_);
        if (stage_ == Stage::ending) {
            lock.unlock();
            waitForTheFirstEnd();
        }
        stage_ = Stage::ending;
        endStatus_ = end.status;
        child_ = nullptr;
    }
    runChanged_.notify_all();
    if (tempDir && end.directory == RunEnd::TemporaryDirectory::remove)
        platform::FileManager().removeItemAtPath(*tempDir);
    if (end.alert) {
        {
            std::lock_guard lock(runMutex_);
            // A signal since the child's end or during the removal: the run
            // ends without waiting for the user.
            if (lateSignal_) platform::exitProcess(end.status);
            alertShowing_ = true;
        }
        Launcher::displayError(end.alert->key, end.alert->info1, end.alert->info2, end.alert->details);
    }
    platform::exitProcess(end.status);
}

bool AppDelegate::acceptCancel() {
    std::lock_guard lock(runMutex_);
    if (stage_ != Stage::preparing || cancelled.load()) return false;
    cancelled = true;
    return true;
}

void AppDelegate::endCancelling() {
    std::lock_guard lock(runMutex_);
    if (stage_ == Stage::preparing) stage_ = Stage::committed;
}

void AppDelegate::launchChild(platform::Task& task) {
    std::lock_guard lock(runMutex_);
    // An accepted Cancel or a signal that came before this point wins: no Java
    // program is started after it.
    if (cancelled.load() || terminatingSignal.load() != 0) throw platform::Exception("VantorellCancelled", "");
    task.launch();
    child_ = &task;
    stage_ = Stage::childRunning;
}

void AppDelegate::childEnded() {
    std::lock_guard lock(runMutex_);
    if (stage_ == Stage::childRunning) stage_ = Stage::childEnded;
    child_ = nullptr;
}

bool AppDelegate::signalWasForwarded() const {
    std::lock_guard lock(runMutex_);
    return signalForwarded_;
}

int AppDelegate::cancelledStatus() const {
    int sig = terminatingSignal.load();
    return sig != 0 ? 128 + sig : 1;
}

void AppDelegate::handleSignal(int sig, bool fromTerminal) {
    std::unique_lock lock(runMutex_);
    switch (stage_) {
    case Stage::childRunning:
        // The terminal has sent it to the child already (same process group).
        if (!fromTerminal && child_) child_->sendSignal(sig);
        signalForwarded_ = true;
        _DLog("signal %d passed on to the Java program", sig);
        return;
    case Stage::javaInProcess:
        // Read as the signals were handed back: the process's again, taken
        // by the thread that starts the JVM.
        ::kill(::getpid(), sig);
        return;
    case Stage::childEnded:
    case Stage::ending:
        // The end is under way; it shows no alert any more, and one that
        // waits for the user ends now (the directory is gone already).
        if (alertShowing_) platform::exitProcess(endStatus_);
        lateSignal_ = true;
        return;
    case Stage::preparing:
        if (sig == SIGINT && !cancelled.load()) {
            // Ctrl-C before the Java program's start is Cancel.
            cancelled = true;
            lock.unlock();
            platform::addMainQueueOperation([this] { stopForCancel(); });
            return;
        }
        break;
    case Stage::committed: break;
    }
    // Before the child's start: the run ends as a cancelled one, with 128 + the signal.
    logAlways("signal %d: the run ends", sig);
    if (terminatingSignal.load() == 0) terminatingSignal = sig;
    cancelled = true;
    platform::addMainQueueOperation([this] { stopForCancel(); });
    if (runChanged_.wait_for(lock, kWorkerGrace, [this] { return stage_ == Stage::ending; })) return;
    lock.unlock();
    // The worker is busy away from its check points (a long search, the
    // expansion tool): the run ends from here.
    endRun(RunEnd{128 + sig});
}

void AppDelegate::stopForCancel() {
    if (cancelButton) cancelButton->setEnabled(false);
    if (downloader && !downloadStopped_) {
        downloadStopped_ = true;
        downloader->cancel();
        // The worker removes the temporary directory as it wakes: the
        // transfer thread, which may be creating the file there, ends first.
        downloader.reset();
        downloadConditionLock->unlockWithCondition(1);
    }
}
