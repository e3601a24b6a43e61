// A shared library opened by a fixed path (the browser plug-in runtime's
// launcher library). It stays loaded for the life of the process, since code
// from it may run until the process ends.
#pragma once

#include <optional>
#include <string>

namespace platform {

class SharedLibrary {
  public:
    // Opens with lazy binding. nullopt on failure, with the loader's error text.
    static std::optional<SharedLibrary> openLazy(const std::string& path, std::string& error);
    // A symbol by name, null when absent.
    void* symbol(const char* name) const;

  private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_;  // never closed
};

}  // namespace platform
