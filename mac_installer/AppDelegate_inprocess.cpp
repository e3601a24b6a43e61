// The Java program started in this process, through the runtime's launcher
// library, where a child would leave the launcher with nothing to do but wait:
// no window toolkit, no temporary directory. Its standard streams, its
// environment and working directory are the process's own, its status is the
// process's; it takes SIGINT, SIGTERM and SIGHUP itself.
#include <signal.h>
#include <unistd.h>

#include <future>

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

bool AppDelegate::bindForThisProcess(Launcher& launcher, const std::string& runtimeBundle) {
    if (kSanitized || tempDir || platform::windowToolkitOpen()) return false;
    // The search opened this runtime already; another route's is opened here.
    if (!launcher.javaBundle || launcher.javaBundlePath != runtimeBundle) {
        launcher.javaBundlePath = runtimeBundle;
        launcher.javaBundle = javaruntime::open(runtimeBundle).bundle;
    }
    std::string error;
    if (launcher.bindLauncherLibrary(error)) return true;
    _DLog("the Java program runs as a child: %@", error);
    return false;
}

RunEnd AppDelegate::runJavaHere(Launcher& jvm, const std::vector<std::string>& vector) {
    {
        std::lock_guard lock(runMutex_);
        // A Cancel or a signal that came first wins, as before a child's start.
        if (cancelled.load() || terminatingSignal.load() != 0) throw cancellation();
        stage_ = Stage::javaInProcess;
    }
    platform::endSignalWatch();
    // The status line on a terminal is gone before the program writes there:
    // the main thread has run what was queued before, and draws no more.
    // Without a terminal nothing of ours is drawn.
    if (window && window->drawsOnTerminal()) {
        std::promise<void> closed;
        platform::addMainQueueOperation([this, &closed] {
            closeWindow();
            closed.set_value();
        });
        closed.get_future().wait();
    }
    // Taken by this thread and the JVM's, which it starts. One that came
    // meanwhile is taken here: its default action ends the process, as it
    // would end a JVM that has no handlers yet.
    platform::takeSignalsHere();
    return RunEnd{jvm.launchAsJavaCommand(vector)};
}
