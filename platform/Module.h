// The platform's modules beside the executable (libvtl-gui.so on GTK 3,
// libvtl-download.so on libcurl), loaded with dlopen on first use so that a
// plain launch does not pay for them. Each module exports plain C functions,
// looked up by name.
#pragma once

#include <string>

namespace platform {

class Module {
  public:
    // The module "gui" or "download"; loaded once, kept for the process's life.
    // Returns null (with the loader's error in the system log) when it cannot be loaded.
    static Module* named(const std::string& name);
    void* symbol(const char* name) const;

    template <class F>
    F function(const char* name) const {
        return reinterpret_cast<F>(symbol(name));
    }

  private:
    explicit Module(void* handle) : handle_(handle) {}
    void* handle_;
};

}  // namespace platform
