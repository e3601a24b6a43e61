#include "mac_installer/SingleFileWindow.h"

#include <atomic>
#include <future>
#include <memory>

#include "mac_installer/Launcher.h"
#include "platform/MainQueue.h"
#include "platform/MainQueueLoop.h"
#include "platform/Module.h"
#include "platform/ProgressWindow.h"

namespace singlefile::window {

namespace {

enum State { none, opening, isOpen, unavailable, closed };
std::atomic<int> state{none};
// Set once the window is up: the main thread's loop then turns to the toolkit's.
std::atomic<const vtl_gui_api*> toolkit{nullptr};
std::atomic<int> barShown{-1};
void (*onCancel)() = nullptr;
// Main thread only; kept until the process ends, as the toolkit's window is.
platform::ProgressWindow* theWindow = nullptr;

void cancelClicked(void*) {
    if (!theWindow || !theWindow->buttonEnabled()) return;
    theWindow->setButtonEnabled(false);
    if (onCancel) onCancel();
}

}  // namespace

void open(const std::string& moduleDirectory, const std::string& title, const std::string& status,
          void (*cancelled)()) {
    int expected = none;
    if (!state.compare_exchange_strong(expected, opening)) return;
    onCancel = cancelled;
    platform::addMainQueueOperation([moduleDirectory, title, status] {
        if (state.load() != opening) return;  // closed before it could open
        platform::Module::setDirectory(moduleDirectory);
        const vtl_gui_api* gui = platform::openGui();
        if (!gui) {
            state = unavailable;
            return;
        }
        theWindow = new platform::ProgressWindow(gui, cancelClicked, nullptr);
        theWindow->setTitle(title);
        theWindow->setStatus(status);
        theWindow->setButtonTitle(Launcher::builtInText("ButtonCancel").value_or("Cancel"));
        theWindow->setProgress(std::max(barShown.load(), 0));
        theWindow->showUnlessClosed();
        state = isOpen;
        toolkit = gui;
    });
}

bool shown() { return state.load() == isOpen; }

void setProgress(double percent) {
    // Truncated, not rounded down by the maths library: the starter loads
    // no library beyond the C library's own.
    const int whole = percent >= 0 ? static_cast<int>(std::min(percent, 100.0)) : 0;
    if (barShown.exchange(whole) == whole || state.load() != isOpen) return;
    platform::addMainQueueOperation([whole] {
        if (theWindow && state.load() == isOpen) theWindow->setProgress(whole);
    });
}

void close() {
    const int was = state.exchange(closed);
    if (was == none || was == closed) return;
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> closedThere = done->get_future();
    platform::addMainQueueOperation([done] {
        if (theWindow) theWindow->close();
        done->set_value();
    });
    closedThere.wait();
}

void serve() {
    for (;;) {
        platform::waitForMainQueueOperation(-1);
        platform::drainMainQueue();
        if (const vtl_gui_api* gui = toolkit.load()) platform::runMainLoop(gui);
    }
}

}  // namespace singlefile::window
