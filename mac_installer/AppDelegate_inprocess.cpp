// The Java program started in this process, through the runtime's launcher
// library, where a child would leave the launcher with nothing to do but wait:
// no window toolkit, no temporary directory. Its standard streams, its
// environment and working directory are the process's own, its status is the
// process's; it takes SIGINT, SIGTERM and SIGHUP itself.
#include <signal.h>
#include <unistd.h>

#include "mac_installer/AppDelegate.h"
#include "mac_installer/Cancellation.h"
#include "mac_installer/JavaRuntime.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/global.h"
#include "platform/Application.h"
#include "platform/MainQueue.h"

namespace {

// A sanitizer's runtime and a JVM do not share a process: the JVM's own use
// of faults and the leak check at the end meet the sanitizer's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

}  // namespace

std::shared_ptr<Launcher> AppDelegate::launcherForThisProcess(const std::string& runtimeBundle) {
    if (kSanitized || tempDir || platform::windowToolkitOpen()) return nullptr;
    std::shared_ptr<Launcher> jvm = Launcher::launcher();
    jvm->javaBundlePath = runtimeBundle;
    jvm->javaBundle = javaruntime::open(runtimeBundle).bundle;
    std::string error;
    if (jvm->bindLauncherLibrary(error)) return jvm;
    _DLog("the Java program runs as a child: %@", error);
    return nullptr;
}

void AppDelegate::startJavaHere(const std::shared_ptr<Launcher>& jvm, const std::vector<std::string>& vector) {
    {
        std::lock_guard lock(runMutex_);
        // A Cancel or a signal that came first wins, as before a child's start.
        if (cancelled.load() || terminatingSignal.load() != 0) throw cancellation();
        stage_ = Stage::javaInProcess;
    }
    platform::endSignalWatch();
    platform::addMainQueueOperation([this, jvm, vector] { runJavaHere(*jvm, vector); });
}

void AppDelegate::runJavaHere(Launcher& jvm, const std::vector<std::string>& vector) {
    closeWindow();
    // One that came meanwhile is taken here: its default action ends the
    // process, as it would end a JVM that has no handlers yet.
    platform::takeSignalsHere();
    endRun(RunEnd{jvm.launchAsJavaCommand(vector)});
}
