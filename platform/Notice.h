// The user notice: title and text always go to standard error; when a
// graphical display can be opened, a message dialog with one default OK button
// is shown as well, on the main thread whichever thread asks, and the call
// returns once the user has dismissed it. Details, when given, are the
// dialog's secondary text and a line of their own on standard error.
#pragma once

#include <optional>
#include <string>

namespace platform {

void displayNotice(const std::string& title, const std::string& message,
                   const std::optional<std::string>& details = std::nullopt);

}  // namespace platform
