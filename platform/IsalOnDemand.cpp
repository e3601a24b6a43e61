// The launcher needs ISA-L's inflater only on the routes that unpack a runtime
// archive; loading the library at every start costs a search and a mapping
// before main. The launcher is linked with these definitions in place of the
// library's: the first call opens it (from beside the executable first,
// through its run path) and each goes on to the real function.
#include <dlfcn.h>
#include <isa-l/igzip_lib.h>

#include <string>

#include "platform/Exception.h"

namespace {

struct Functions {
    void (*inflateInit)(inflate_state*) = nullptr;
    int (*inflate)(inflate_state*) = nullptr;
    std::string error;
};

// Opened once, by whichever inflater comes first; the result, good or bad,
// holds for the rest of the run.
const Functions& functions() {
    static const Functions loaded = [] {
        Functions f;
        void* library = ::dlopen(VTL_ISAL_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* e = ::dlerror();
            f.error = e ? e : "cannot load " VTL_ISAL_SONAME;
            return f;
        }
        f.inflateInit = reinterpret_cast<void (*)(inflate_state*)>(::dlsym(library, "isal_inflate_init"));
        f.inflate = reinterpret_cast<int (*)(inflate_state*)>(::dlsym(library, "isal_inflate"));
        if (!f.inflateInit || !f.inflate) f.error = "its inflater is missing from " VTL_ISAL_SONAME;
        return f;
    }();
    if (!loaded.error.empty())
        throw platform::Exception("NSInternalInconsistencyException",
                                  "the gzip inflater cannot be loaded: " + loaded.error);
    return loaded;
}

}  // namespace

extern "C" void isal_inflate_init(inflate_state* state) { functions().inflateInit(state); }

extern "C" int isal_inflate(inflate_state* state) { return functions().inflate(state); }
