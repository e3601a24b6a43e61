// The launcher needs ISA-L's inflater only on the routes that unpack a runtime
// archive; loading the library at every start costs a search and a mapping
// before main. The launcher is linked with these definitions in place of the
// library's: the first call opens it (from beside the executable first,
// through its run path) and each goes on to the real function.
//
// The calls come from the threads that inflate an archive's members too, so
// nothing is thrown here: without the library an inflation fails with a code
// that real inflations never return, whose text says the library is missing.
#include <dlfcn.h>
#include <isa-l/igzip_lib.h>

#include <string>

#include "platform/SystemLog.h"

namespace {

struct Functions {
    void (*inflateInit)(inflate_state*) = nullptr;
    int (*inflate)(inflate_state*) = nullptr;
};

// Opened once, by whichever inflater comes first; the result, good or bad,
// holds for the rest of the run.
const Functions& functions() {
    static const Functions loaded = [] {
        Functions f;
        void* library = ::dlopen(VTL_ISAL_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (library) {
            f.inflateInit = reinterpret_cast<void (*)(inflate_state*)>(::dlsym(library, "isal_inflate_init"));
            f.inflate = reinterpret_cast<int (*)(inflate_state*)>(::dlsym(library, "isal_inflate"));
        }
        if (!f.inflateInit || !f.inflate) {
            const char* e = library ? nullptr : ::dlerror();
            platform::systemLog(std::string("the gzip inflater cannot be loaded: ") +
                                (e ? e : "its functions are missing from " VTL_ISAL_SONAME));
            f = {};
        }
        return f;
    }();
    return loaded;
}

}  // namespace

extern "C" void isal_inflate_init(inflate_state* state) {
    if (auto init = functions().inflateInit) init(state);
}

extern "C" int isal_inflate(inflate_state* state) {
    auto inflate = functions().inflate;
    return inflate ? inflate(state) : ISAL_INVALID_OPERATION;
}
