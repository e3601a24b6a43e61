// Bundles the benchmarks write, for those that link the platform layer (the
// startup benchmark stays free of libplist and does without).
#pragma once

#include <string>

#include "platform/PlistValue.h"

namespace benchsupport {

// d as an XML property list at path, its directory made first; throws when it cannot be written.
void writePlist(const std::string& path, platform::PlistValue::Dictionary d);

// A runtime bundle at path whose Contents/Home is the JDK home jdk (Java 17.0.15).
void makeRuntimeBundle(const std::string& path, const std::string& jdk);

}  // namespace benchsupport
