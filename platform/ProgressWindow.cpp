#include "platform/ProgressWindow.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

#include "platform/ConsoleLine.h"
#include "platform/GuiModule.h"
#include "platform/MainQueueLoop.h"
#include "platform/ScreenText.h"
#include "platform/WriteAll.h"

namespace platform {

const vtl_gui_api* openGui() {
    const vtl_gui_api* gui = guiModule();
    return gui && gui->initCheck() ? gui : nullptr;
}

namespace {

std::atomic<bool> wakePending{false};
const vtl_gui_api* loopGui = nullptr;

void drainForToolkit() {
    wakePending.store(false);
    drainMainQueue();
}

}  // namespace

void letMainQueueWakeToolkit(const vtl_gui_api* gui) {
    if (!gui || loopGui == gui) return;
    loopGui = gui;
    // Operations queued from other threads wake the toolkit's loop, which
    // then runs the whole queue in order.
    setMainQueueWaker([] {
        if (!wakePending.exchange(true)) loopGui->wakeWindowLoop();
    });
}

void runMainLoop(const vtl_gui_api* gui) {
    if (gui) {
        letMainQueueWakeToolkit(gui);
        gui->runWindowLoop(drainForToolkit);  // drains what was queued before it
    }
    for (;;) {
        waitForMainQueueOperation(-1);
        drainMainQueue();
    }
}

ProgressWindow::ProgressWindow(const vtl_gui_api* gui, void (*cancel)(void*), void* context) : gui_(gui) {
    if (gui_) handle_ = gui_->createWindow(cancel, context);
    else console_ = ::isatty(STDERR_FILENO) == 1;
}

void ProgressWindow::setTitle(const std::string& t) {
    if (gui_) gui_->setTitle(handle_, validUtf8(t).c_str());
}

void ProgressWindow::setStatus(const std::string& t) {
    status_ = t;
    if (gui_) gui_->setStatus(handle_, validUtf8(t).c_str());
    draw(true);
}

void ProgressWindow::setProgressText(const std::string& t) {
    progressText_ = t;
    if (gui_) gui_->setProgressText(handle_, validUtf8(t).c_str());
    draw(true);
}

void ProgressWindow::setButtonTitle(const std::string& t) {
    if (gui_) gui_->setButtonTitle(handle_, validUtf8(t).c_str());
}

void ProgressWindow::setButtonEnabled(bool enabled) {
    buttonEnabled_ = enabled;
    if (gui_) gui_->setButtonEnabled(handle_, enabled ? 1 : 0);
    // With Cancel gone nothing of ours moves any more; the terminal
    // belongs to the Java program from here on.
    if (!enabled) finishLine();
}

void ProgressWindow::setProgress(double percent) {
    percent_ = percent;
    if (gui_) gui_->setProgress(handle_, percent);
    draw(false);
}

void ProgressWindow::setBusy() {
    busy_ = true;
    if (gui_) gui_->setBusy(handle_);
    draw(true);
}

void ProgressWindow::setIcon(const std::string& path) {
    if (gui_) gui_->setIcon(handle_, path.c_str());
}

void ProgressWindow::close() {
    closed_ = true;
    if (gui_) gui_->closeWindow(handle_);
    finishLine();
}

void ProgressWindow::showUnlessClosed() {
    if (gui_ && !closed_) {
        gui_->showWindow(handle_);
        shown_ = true;
    }
    draw(true);
}

void ProgressWindow::present() {
    if (gui_ && !closed_) gui_->presentWindow(handle_);
}

// The bar is set on every piece of a download; the terminal line is
// redrawn at most ten times a second unless a text changed.
void ProgressWindow::draw(bool textChanged) {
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

void ProgressWindow::finishLine() {
    if (drawn_ && !finished_) writeAll(STDERR_FILENO, "\r\033[K");
    finished_ = true;
}

}  // namespace platform
