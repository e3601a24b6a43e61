// The system log: every message becomes one line on standard error, with a
// timestamp, the program name and the process id in front.
#pragma once

#include <string_view>

namespace platform {

void systemLog(std::string_view message);

}  // namespace platform
