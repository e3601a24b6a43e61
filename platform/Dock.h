// Whether the platform has a dock (application icon and name options of the JVM).
#pragma once

namespace platform {

// Linux has none, and a JVM here refuses the -Xdock: options.
constexpr bool hasDock() { return false; }

}  // namespace platform
