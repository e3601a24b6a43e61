/*
 * Loads shared libraries from the executable's directory and keeps them by name. One mutex covers
 * lookup and loading, so threads asking for the same module at once cause a single dlopen.
 */
#include "platform/Module.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/ProcessInfo.h"
#include "platform/SystemLog.h"

namespace platform {

Module* Module::named(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<Module>> loaded;
    std::lock_guard lock(mutex);
    auto it = loaded.find(name);
    if (it != loaded.end()) return it->second.get();
    std::string path = executableDirectory() + "/libvtl-" + name + ".so";
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* err = ::dlerror();
        systemLog("cannot load module " + path + ": " + (err ? err : "unknown error"));
        // The null entry remembers the failure: later calls return null without trying or logging
        // again.
        loaded[name] = nullptr;
        return nullptr;
    }
    auto& slot = loaded[name];
    slot.reset(new Module(handle));
    return slot.get();
}

void* Module::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

}  // namespace platform
