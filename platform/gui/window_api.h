// The progress window's functions exported by libvtl-gui.so. All of them run
// on the main thread, except vtl_window_wake, which any thread may call.
#pragma once

extern "C" {

// The toolkit is initialised once for the window and the notice alike, by
// vtl_gui_init_check (notice_gtk.cpp): 1 when a display is open, 0 when none.
using vtl_window_init_t = int (*)();
// A new, not yet shown window; cancel(context) runs when Cancel is clicked.
using vtl_window_create_t = void* (*)(void (*cancel)(void*), void* context);
using vtl_window_set_text_t = void (*)(void* window, const char* text);
using vtl_window_set_double_t = void (*)(void* window, double value);
using vtl_window_set_int_t = void (*)(void* window, int value);
using vtl_window_action_t = void (*)(void* window);
// Runs the toolkit's main loop for good; each wake makes it call drain() soon.
using vtl_window_run_t = void (*)(void (*drain)());
using vtl_window_wake_t = void (*)();
}
