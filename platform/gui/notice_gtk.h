// The notice's part of the GUI module, entered in the module's table of
// operations (window_gtk.cpp). Main thread only. Hidden: the table's entry
// function is the module's only export.
#pragma once

namespace vtl_gtk {

// Opens the display once, for the notice and the window alike; 0 when no
// display can be opened.
__attribute__((visibility("hidden"))) int initCheck();

// Shows the notice and returns once the user has dismissed it. `details`, when
// not empty, goes under the message in a scrollable, selectable text view.
__attribute__((visibility("hidden"))) void showNotice(const char* title, const char* message, const char* details);

}  // namespace vtl_gtk
