// The user notice: title and text always go to standard error; when a
// graphical display can be opened, a message dialog with one default OK button
// is shown as well, on the main thread whichever thread asks, and the call
// returns once the user has dismissed it.
#pragma once

#include <string>

namespace platform {

// `details`, when not empty, is a longer text shown under the message
// (scrollable in the dialog) and written to standard error before it.
void displayNotice(const std::string& title, const std::string& message, const std::string& details = {});

}  // namespace platform
