#include "platform/Application.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/ConsoleLine.h"
#include "platform/GuiModule.h"
#include "platform/MainQueue.h"
#include "platform/MainQueueLoop.h"
#include "platform/NoDestructor.h"
#include "platform/ScreenText.h"
#include "platform/WriteAll.h"

namespace platform {

namespace {

// The toolkit's operations when a display can be opened, else null.
const vtl_gui_api* openGui() {
    const vtl_gui_api* gui = guiModule();
    return gui && gui->initCheck() ? gui : nullptr;
}

// The window's state, kept whether or not anything shows it, and its two
// possible faces: the GTK window, or one line on a terminal's standard error.
class ProgressWindow {
  public:
    ProgressWindow(const vtl_gui_api* gui, void (*cancel)(void*), void* context) : gui_(gui) {
        if (gui_) handle_ = gui_->createWindow(cancel, context);
        else console_ = ::isatty(STDERR_FILENO) == 1;
    }

    void setTitle(const std::string& t) {
        if (gui_) gui_->setTitle(handle_, validUtf8(t).c_str());
    }
    void setStatus(const std::string& t) {
        status_ = t;
        if (gui_) gui_->setStatus(handle_, validUtf8(t).c_str());
        draw(true);
    }
    void setProgressText(const std::string& t) {
        progressText_ = t;
        if (gui_) gui_->setProgressText(handle_, validUtf8(t).c_str());
        draw(true);
    }
    void setButtonTitle(const std::string& t) {
        if (gui_) gui_->setButtonTitle(handle_, validUtf8(t).c_str());
    }
    void setButtonEnabled(bool enabled) {
        buttonEnabled_ = enabled;
        if (gui_) gui_->setButtonEnabled(handle_, enabled ? 1 : 0);
        // With Cancel gone nothing of ours moves any more; the terminal
        // belongs to the Java program from here on.
        if (!enabled) finishLine();
    }
    bool buttonEnabled() const { return buttonEnabled_; }
    void setProgress(double percent) {
        percent_ = percent;
        if (gui_) gui_->setProgress(handle_, percent);
        draw(false);
    }
    void setBusy() {
        busy_ = true;
        if (gui_) gui_->setBusy(handle_);
        draw(true);
    }
    void setIcon(const std::string& path) {
        if (gui_) gui_->setIcon(handle_, path.c_str());
    }
    void close() {
        closed_ = true;
        if (gui_) gui_->closeWindow(handle_);
        finishLine();
    }
    void showUnlessClosed() {
        if (gui_ && !closed_) {
            gui_->showWindow(handle_);
            shown_ = true;
        }
        draw(true);
    }
    bool isShown() const { return shown_ && !closed_; }
    void present() {
        if (gui_ && !closed_) gui_->presentWindow(handle_);
    }

  private:
    // The bar is set on every piece of a download; the terminal line is
    // redrawn at most ten times a second unless a text changed.
    void draw(bool textChanged) {
        if (!console_ || closed_ || finished_ || status_.empty()) return;
        auto now = std::chrono::steady_clock::now();
        if (!textChanged && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        winsize ws{};
        size_t columns = (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) ? ws.ws_col - 1 : 79;
        std::string line = consoleStatusLine(status_, busy_, percent_, progressText_, columns);
        writeAll(STDERR_FILENO, "\r" + line + "\033[K");
        drawn_ = true;
    }
    void finishLine() {
        if (drawn_ && !finished_) writeAll(STDERR_FILENO, "\r\033[K");
        finished_ = true;
    }

    const vtl_gui_api* gui_;
    void* handle_ = nullptr;
    bool console_ = false;
    std::string status_, progressText_;
    double percent_ = 0;
    bool busy_ = false, buttonEnabled_ = true, closed_ = false, shown_ = false, drawn_ = false, finished_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
};

class WindowControl : public Window {
  public:
    explicit WindowControl(ProgressWindow& w) : w_(w) {}
    void setTitle(const std::string& title) override { w_.setTitle(title); }
    void close() override { w_.close(); }
    bool isShown() const override { return w_.isShown(); }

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
// and a child's mask is cleared at its start) and taken by one thread with
// sigwaitinfo: no handler runs inside another thread's work, and the sender
// is known.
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

void watchSignals(sigset_t set, std::function<void(int, bool)>* action) {
    std::thread([set, action] {
        for (;;) {
            siginfo_t info{};
            int sig = ::sigwaitinfo(&set, &info);
            if (sig < 0) continue;  // EINTR
            if (action && *action) (*action)(sig, info.si_code == SI_KERNEL);
        }
    }).detach();
}

std::atomic<bool> wakePending{false};
const vtl_gui_api* theGui = nullptr;

void drainForToolkit() {
    wakePending.store(false);
    drainMainQueue();
}

}  // namespace

void activateIgnoringOtherApps() {
    if (theWindow) theWindow->present();
}

void exitProcess(int status) {
    std::fflush(nullptr);
    ::_exit(status);
}

void applicationMain(const std::function<ApplicationParts(const WindowControls&)>& makeDelegate) {
    // Before the toolkit can start threads of its own.
    sigset_t watched = blockWatchedSignals();
    theGui = openGui();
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

    if (theGui) {
        // Operations queued from other threads wake the toolkit's loop, which
        // then runs the whole queue in order.
        setMainQueueWaker([] {
            if (!wakePending.exchange(true)) theGui->wakeWindowLoop();
        });
    }
    watchSignals(watched, &parts->signalAction);

    parts->delegate->applicationWillFinishLaunching();
    window->showUnlessClosed();
    parts->delegate->applicationDidFinishLaunching();

    if (theGui) theGui->runWindowLoop(drainForToolkit);
    for (;;) {
        waitForMainQueueOperation(-1);
        drainMainQueue();
    }
}

}  // namespace platform
