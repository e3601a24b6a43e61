// The progress window's face on a terminal: the status, the bar and the
// progress text in one line that is rewritten in place.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The line for these window contents, at most columns characters wide (a
// wrapped line cannot be rewritten in place), the texts as terminalText
// shows them. The bar appears for a percent above 0, shown as at most 100.
std::string consoleStatusLine(const std::string& status, bool busy, double percent, const std::string& progressText,
                              size_t columns);

}  // namespace platform
