#include "platform/Application.h"

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/MainQueue.h"
#include "platform/MainQueueLoop.h"
#include "platform/NoDestructor.h"
#include "platform/ProgressWindow.h"
#include "platform/SystemLog.h"
#include "platform/UniqueFd.h"

namespace platform {

namespace {

class WindowControl : public Window {
  public:
    explicit WindowControl(ProgressWindow& w) : w_(w) {}
    void setTitle(const std::string& title) override { w_.setTitle(title); }
    void close() override { w_.close(); }
    bool isShown() const override { return w_.isShown(); }
    bool drawsOnTerminal() const override { return w_.drawsOnTerminal(); }

  private:
    ProgressWindow& w_;
};

class StatusField : public TextField {
  public:
    StatusField(ProgressWindow& w, bool status) : w_(w), status_(status) {}
    void setStringValue(const std::string& text) override {
        if (status_) w_.setStatus(text);
        else w_.setProgressText(text);
    }

  private:
    ProgressWindow& w_;
    bool status_;
};

class CancelButton : public Button {
  public:
    explicit CancelButton(ProgressWindow& w) : w_(w) {}
    void setTitle(const std::string& title) override { w_.setButtonTitle(title); }
    void setEnabled(bool enabled) override { w_.setButtonEnabled(enabled); }

  private:
    ProgressWindow& w_;
};

class Bar : public ProgressIndicator {
  public:
    explicit Bar(ProgressWindow& w) : w_(w) {}
    void setDoubleValue(double percent) override { w_.setProgress(percent); }
    void setIndeterminate() override { w_.setBusy(); }

  private:
    ProgressWindow& w_;
};

class Icon : public ImageView {
  public:
    explicit Icon(ProgressWindow& w) : w_(w) {}
    void setImageFromFile(const std::string& path) override { w_.setIcon(path); }

  private:
    ProgressWindow& w_;
};

ProgressWindow* theWindow = nullptr;
std::function<void()>* theCancelAction = nullptr;

// A clicked Cancel, or Ctrl-C, both on the main thread; a disabled button
// does nothing, so the action runs at most once.
void runCancel(void*) {
    if (theWindow && theWindow->buttonEnabled() && theCancelAction && *theCancelAction) (*theCancelAction)();
}

constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The watched signals are blocked in every thread (all are made after this,
// and a child's mask is cleared at its start) and read by one thread: no
// handler runs inside another thread's work, and the sender is known.
sigset_t blockWatchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kWatchedSignals) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaddset(&set, sig);
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

// The watcher reads the signals from a signalfd, so that a signal it does not
// read stays pending for the process. Non-blocking: once the signals are
// handed back, another thread may take one between the poll and the read.
struct Watcher {
    std::mutex mutex;  // orders the watch's start and its end
    UniqueFd signals;
    sigset_t set{};
    std::atomic<bool> ending{false};
};
NoDestructor<Watcher> theWatcher;

void watchSignals(sigset_t set, std::function<void(int, bool)>* action) {
    std::lock_guard lock(theWatcher->mutex);
    theWatcher->set = set;
    // Ended before it began (the worker got to the JVM's start first): the
    // signals stay pending for the thread that takes them.
    if (theWatcher->ending.load()) return;
    theWatcher->signals.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!theWatcher->signals) {
        // Without a watcher (no descriptor left) they end the process as
        // they would without us, rather than going unheard.
        systemLog(std::string("signals are not watched: signalfd: ") + std::strerror(errno));
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    std::thread([fd = theWatcher->signals.get(), action] {
        for (;;) {
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, -1) < 0) continue;  // EINTR
            signalfd_siginfo info{};
            if (::read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
            const int sig = static_cast<int>(info.ssi_signo);
            // Read just as the signals were handed back: the process's again.
            if (theWatcher->ending.load()) ::kill(::getpid(), sig);
            else if (action && *action) (*action)(sig, info.ssi_code == SI_KERNEL);
        }
    }).detach();
}

const vtl_gui_api* theOpenGui = nullptr;

}  // namespace

void activateIgnoringOtherApps() {
    if (theWindow) theWindow->present();
}

bool windowToolkitOpen() { return theOpenGui != nullptr; }

void endSignalWatch() {
    Watcher& w = *theWatcher;
    std::lock_guard lock(w.mutex);
    w.ending = true;
    // The watcher is not woken: with an empty set its signalfd never becomes
    // readable again, and the signals stay pending for the process.
    if (w.signals) {
        sigset_t none;
        sigemptyset(&none);
        ::signalfd(w.signals.get(), &none, 0);
    }
}

void takeSignalsHere() {
    endSignalWatch();
    std::lock_guard lock(theWatcher->mutex);
    ::pthread_sigmask(SIG_UNBLOCK, &theWatcher->set, nullptr);
}

void exitProcess(int status) {
    std::fflush(nullptr);
    ::_exit(status);
}

void applicationMain(const std::function<ApplicationParts(const WindowControls&)>& makeDelegate) {
    // Before the toolkit can start threads of its own.
    sigset_t watched = blockWatchedSignals();
    const vtl_gui_api* theGui = openGui();
    theOpenGui = theGui;
    // The window and the delegate live until the process ends, also when
    // that end is an exit() on the worker thread.
    static NoDestructor<ProgressWindow> window(theGui, runCancel, nullptr);
    static NoDestructor<WindowControl> windowControl(*window);
    static NoDestructor<Icon> icon(*window);
    static NoDestructor<StatusField> status(*window, true);
    static NoDestructor<Bar> bar(*window);
    static NoDestructor<StatusField> progressText(*window, false);
    static NoDestructor<CancelButton> button(*window);
    theWindow = window.get();

    const WindowControls controls{.window = windowControl.get(),
                                  .iconView = icon.get(),
                                  .label = status.get(),
                                  .progressBar = bar.get(),
                                  .progressLabel = progressText.get(),
                                  .cancelButton = button.get()};

    static NoDestructor<ApplicationParts> parts(makeDelegate(controls));
    theCancelAction = &parts->cancelAction;

    letMainQueueWakeToolkit(theGui);

    parts->delegate->applicationWillFinishLaunching();
    window->showUnlessClosed();
    parts->delegate->applicationDidFinishLaunching();
    // Once the worker is under way: until then they wait, blocked, and the
    // watcher's start costs the worker nothing.
    watchSignals(watched, &parts->signalAction);

    runMainLoop(theGui);
}

}  // namespace platform
