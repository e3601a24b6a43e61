/*
 * Wraps dlopen and dlsym: openLazy reports a failed load through error and an empty optional, and
 * symbol searches the handle of a successful load.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace platform {

std::optional<SharedLibrary> SharedLibrary::openLazy(const std::string& path, std::string& error) {
    ::dlerror();
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY);
    if (!handle) {
        const char* e = ::dlerror();
        error = e ? e : ("cannot load " + path);
        return std::nullopt;
    }
    return SharedLibrary(handle);
}

void* SharedLibrary::symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace platform
