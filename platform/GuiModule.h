// The window toolkit's module, shared by the progress window and the notice.
#pragma once

#include "platform/gui/gui_api.h"

namespace platform {

// Whether the environment names a display (X11 or Wayland) for windows to open on.
bool displayNamed();

// The module's operations; null when no display is named (the toolkit would
// not open one, and a start without a window stays cheap: the module is not
// even loaded), or when the module is missing or unusable. The display itself
// is opened by initCheck, on the main thread.
const vtl_gui_api* guiModule();

}  // namespace platform
