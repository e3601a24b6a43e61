// The platform's modules beside the executable (libvtl-gui.so on GTK 3,
// libvtl-download.so on libcurl), loaded with dlopen on first use so that a
// plain launch does not pay for them. Each module exports one plain C
// function that returns the table of its operations (gui/gui_api.h,
// download/download_api.h).
#pragma once

#include <optional>
#include <string>

namespace platform {

class Module {
  public:
    // The module "gui" or "download"; loaded once, kept for the process's life.
    // Returns null (with the loader's error in the system log) when it cannot be loaded.
    static Module* named(const std::string& name);

    // Where modules are loaded from: beside the executable unless set. A
    // program that lies in a folder of downloads (the single file's starter)
    // sets none at its start, so that nothing placed beside it is loaded, and
    // later the directory of the bundle it unpacked. A module is loaded from
    // the directory in force when it is first asked for there.
    static void setDirectory(std::optional<std::string> directory);

    // The table returned by the exported function entry, or null when the
    // module has no such function or usable rejects the table (another
    // interface version, an operation missing): the caller then treats the
    // module as absent.
    template <class Api>
    const Api* operations(const char* entry, bool (*usable)(const Api&)) const {
        auto get = reinterpret_cast<const Api* (*)()>(symbol(entry));
        const Api* api = get ? get() : nullptr;
        return api && usable(*api) ? api : nullptr;
    }

  private:
    explicit Module(void* handle) : handle_(handle) {}
    void* symbol(const char* name) const;
    void* handle_;
};

}  // namespace platform
