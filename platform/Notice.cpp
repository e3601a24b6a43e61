#include "platform/Notice.h"

#include <unistd.h>

#include <future>
#include <memory>

#include "platform/MainQueue.h"
#include "platform/Module.h"
#include "platform/ProcessInfo.h"

namespace platform {

namespace {

void writeToStandardError(const std::string& title, const std::string& message, const std::string& details) {
    std::string text = details;
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += title.empty() ? message : title + ": " + message;
    text += '\n';
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::write(STDERR_FILENO, text.data() + off, text.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
}

bool displayNamed() {
    auto x = environmentVariable("DISPLAY");
    auto wayland = environmentVariable("WAYLAND_DISPLAY");
    return (x && !x->empty()) || (wayland && !wayland->empty());
}

}  // namespace

void displayNotice(const std::string& title, const std::string& message, const std::string& details) {
    writeToStandardError(title, message, details);
    // Without a display the window toolkit is not even loaded.
    if (!displayNamed()) return;
    Module* gui = Module::named("gui");
    if (!gui) return;
    auto initCheck = gui->function<int (*)()>("vtl_gui_init_check");
    auto show = gui->function<void (*)(const char*, const char*, const char*)>("vtl_gui_show_notice");
    if (!initCheck || !show) return;

    // The toolkit is only ever touched on the main thread.
    auto present = [=] {
        if (initCheck()) show(title.c_str(), message.c_str(), details.c_str());
    };
    if (isMainThread()) {
        present();
        return;
    }
    auto dismissed = std::make_shared<std::promise<void>>();
    auto done = dismissed->get_future();
    addMainQueueOperation([present, dismissed] {
        present();
        dismissed->set_value();
    });
    done.wait();
}

}  // namespace platform
