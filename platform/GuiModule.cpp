#include "platform/GuiModule.h"

#include <mutex>

#include "platform/Module.h"
#include "platform/ProcessInfo.h"

namespace platform {

bool displayNamed() {
    auto named = [](const char* variable) {
        auto value = environmentVariable(variable);
        return value && !value->empty();
    };
    return named("DISPLAY") || named("WAYLAND_DISPLAY");
}

const vtl_gui_api* guiModule() {
    // Asked on every call: the environment decides each time, a module is
    // loaded and checked once.
    if (!displayNamed()) return nullptr;
    static std::mutex mutex;
    static const Module* checked = nullptr;
    static const vtl_gui_api* api = nullptr;
    std::lock_guard lock(mutex);
    const Module* m = Module::named("gui");
    if (m != checked) {
        checked = m;
        api = m ? m->operations<vtl_gui_api>("vtl_gui_operations", vtl_gui_api_usable) : nullptr;
    }
    return api;
}

}  // namespace platform
