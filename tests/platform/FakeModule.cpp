// A stand-in for both platform modules whose operations say that they were
// reached. FAULT spoils its tables: 0 not at all, 1 another interface
// version, 2 an operation missing, 3 no entry function.
#include <cstdio>

#include "platform/download/download_api.h"
#include "platform/gui/gui_api.h"

#if FAULT != 3
namespace {

// The flush puts the line out at once, even when stdout is a pipe and would otherwise be buffered.
int initCheck() {
    std::printf("gui reached\n");
    std::fflush(stdout);
    return 0;  // no display: the caller goes on without one
}
void showNotice(const char*, const char*, const char*) {}
void* createWindow(void (*)(void*), void*) { return nullptr; }
// One stub serves every table slot of the same signature, which is why text and action recur in
// the table below.
void text(void*, const char*) {}
void flag(void*, int) {}
void number(void*, double) {}
void action(void*) {}
void run(void (*)()) {}
void wake() {}

// Returning 0 refuses the URL, and the text left in error becomes the reason the probe prints,
// which proves the call got this far.
int checkUrl(const char*, char* error, size_t size) {
    std::snprintf(error, size, "download reached");
    return 0;
}
void* start(const vtl_download_request*, const vtl_download_events*, char*, size_t) { return nullptr; }
void stop(void*) {}

// Only FAULT 1 shifts the version, by one, in both tables; the operations themselves stay
// complete.
constexpr int kVersionSkew = FAULT == 1 ? 1 : 0;
constexpr bool kMissing = FAULT == 2;

}  // namespace

extern "C" __attribute__((visibility("default"))) const vtl_gui_api* vtl_gui_operations() {
    // The caller receives a pointer to the table, so it must be static. The entries are positional
    // and have to follow the order of the struct's members; with FAULT 2 the last one is null.
    static const vtl_gui_api api{vtl_gui_interface_version + kVersionSkew,
                                 initCheck,
                                 showNotice,
                                 createWindow,
                                 text,
                                 text,
                                 text,
                                 text,
                                 flag,
                                 number,
                                 action,
                                 text,
                                 action,
                                 action,
                                 action,
                                 run,
                                 kMissing ? nullptr : wake};
    return &api;
}

extern "C" __attribute__((visibility("default"))) const vtl_download_api* vtl_download_operations() {
    static const vtl_download_api api{vtl_download_interface_version + kVersionSkew, checkUrl, start, stop,
                                      kMissing ? nullptr : stop};
    return &api;
}
#endif
