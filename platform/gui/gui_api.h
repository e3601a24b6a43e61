// The interface of libvtl-gui.so (GTK 3): the module exports one function,
// vtl_gui_operations, which returns the table of its operations. All of them
// run on the main thread, except wakeWindowLoop, which any thread may call.
#pragma once

extern "C" {

// Raised whenever a member is added, removed or changes its meaning, so that
// a module from another build counts as absent instead of being misused.
constexpr int vtl_gui_interface_version = 1;

struct vtl_gui_api {
    int version;  // vtl_gui_interface_version

    // Opens the display once, for the notice and the window alike: 1 when a
    // display is open, 0 when none can be.
    int (*initCheck)();
    // A modal message dialog with one OK button; returns once it is dismissed.
    // details, when not empty, is a longer text shown scrollable under the message.
    void (*showNotice)(const char* title, const char* message, const char* details);

    // A new, not yet shown window; cancel(context) runs when Cancel is clicked.
    void* (*createWindow)(void (*cancel)(void*), void* context);
    void (*setTitle)(void* window, const char* text);
    void (*setStatus)(void* window, const char* text);
    void (*setProgressText)(void* window, const char* text);
    void (*setButtonTitle)(void* window, const char* text);
    void (*setButtonEnabled)(void* window, int enabled);
    void (*setProgress)(void* window, double percent);
    void (*setBusy)(void* window);
    void (*setIcon)(void* window, const char* path);
    void (*showWindow)(void* window);
    void (*closeWindow)(void* window);
    void (*presentWindow)(void* window);
    // Runs the toolkit's main loop for good; each wake makes it call drain() soon.
    void (*runWindowLoop)(void (*drain)());
    void (*wakeWindowLoop)();
};

using vtl_gui_operations_t = const vtl_gui_api* (*)();
}

// The check the platform makes once, at load.
inline bool vtl_gui_api_usable(const vtl_gui_api& a) {
    return a.version == vtl_gui_interface_version && a.initCheck && a.showNotice && a.createWindow && a.setTitle &&
           a.setStatus && a.setProgressText && a.setButtonTitle && a.setButtonEnabled && a.setProgress && a.setBusy &&
           a.setIcon && a.showWindow && a.closeWindow && a.presentWindow && a.runWindowLoop && a.wakeWindowLoop;
}
