// The starter's progress window while a large payload unpacks. The window
// module travels inside the payload, so the window opens once that module
// is unpacked (the payload lists Contents/MacOS first), and only from the
// directory the starter unpacked it into. There is one per process; the
// toolkit runs on the main thread, the unpacking on another.
#pragma once

#include <string>

namespace singlefile::window {

// Worker side. Asks the main thread to load the window module from
// moduleDirectory and show the window; cancelled runs there on Cancel.
void open(const std::string& moduleDirectory, const std::string& title, const std::string& status, void (*cancelled)());
// Whether the window is on the screen (so the console line is not needed).
bool shown();
// The bar, moved in whole percents.
void setProgress(double percent);
// Closes the window, if one was opened, and returns once it is closed.
void close();

// Main thread side: serves the main queue, and the toolkit once the window
// is open; never returns (the run ends the process).
[[noreturn]] void serve();

}  // namespace singlefile::window
