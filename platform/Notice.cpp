/*
 * Shows a message on standard error first, then in a window when the GUI module is available. The
 * text is therefore written even if no window appears. Off the main thread, the window is queued
 * there and the caller waits until it has been handled.
 */
#include "platform/Notice.h"

#include <unistd.h>

#include <future>
#include <memory>

#include "platform/GuiModule.h"
#include "platform/MainQueue.h"
#include "platform/ScreenText.h"
#include "platform/WriteAll.h"

namespace platform {

namespace {

void writeToStandardError(const std::string& title, const std::string& message, const std::string& details) {
    std::string text = details;
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += title.empty() ? message : title + ": " + message;
    text = terminalText(text);
    text += '\n';
    writeAll(STDERR_FILENO, text);
}

}  // namespace

void displayNotice(const std::string& title, const std::string& message, const std::string& details) {
    writeToStandardError(title, message, details);
    const vtl_gui_api* gui = guiModule();
    if (!gui) return;

    // The toolkit is only ever touched on the main thread.
    auto present = [=] {
        if (gui->initCheck())
            gui->showNotice(validUtf8(title).c_str(), validUtf8(message).c_str(), validUtf8(details).c_str());
    };
    if (isMainThread()) {
        present();
        return;
    }
    // std::function needs a copyable callable and a promise can only be moved, so the operation
    // shares it.
    auto dismissed = std::make_shared<std::promise<void>>();
    auto done = dismissed->get_future();
    addMainQueueOperation([present, dismissed] {
        present();
        dismissed->set_value();
    });
    // Returns only once the main thread has run the operation, so that thread must be draining its
    // queue.
    done.wait();
}

}  // namespace platform
