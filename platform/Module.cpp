#include "platform/Module.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/ProcessInfo.h"
#include "platform/SystemLog.h"

namespace platform {

namespace {

std::mutex mutex;
// Set: the directory modules come from (none when empty); unset: the executable's.
std::optional<std::optional<std::string>> chosenDirectory;

}  // namespace

void Module::setDirectory(std::optional<std::string> directory) {
    std::lock_guard lock(mutex);
    chosenDirectory = std::move(directory);
}

Module* Module::named(const std::string& name) {
    // Kept by path: a module asked for again from another directory is another module.
    static std::map<std::string, std::unique_ptr<Module>> loaded;
    std::lock_guard lock(mutex);
    if (chosenDirectory && !*chosenDirectory) return nullptr;
    const std::string directory = chosenDirectory ? **chosenDirectory : executableDirectory();
    const std::string path = directory + "/libvtl-" + name + ".so";
    auto it = loaded.find(path);
    if (it != loaded.end()) return it->second.get();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* err = ::dlerror();
        systemLog("cannot load module " + path + ": " + (err ? err : "unknown error"));
        loaded[path] = nullptr;
        return nullptr;
    }
    auto& slot = loaded[path];
    slot.reset(new Module(handle));
    return slot.get();
}

void* Module::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

}  // namespace platform
