#include "platform/GuiModule.h"

#include "platform/Module.h"
#include "platform/ProcessInfo.h"

namespace platform {

namespace {

bool displayNamed() {
    auto named = [](const char* variable) {
        auto value = environmentVariable(variable);
        return value && !value->empty();
    };
    return named("DISPLAY") || named("WAYLAND_DISPLAY");
}

}  // namespace

const vtl_gui_api* guiModule() {
    // Asked on every call: the environment decides each time, the module is
    // loaded and checked once.
    if (!displayNamed()) return nullptr;
    static const vtl_gui_api* const api = [] {
        Module* m = Module::named("gui");
        return m ? m->operations<vtl_gui_api>("vtl_gui_operations", vtl_gui_api_usable) : nullptr;
    }();
    return api;
}

}  // namespace platform
