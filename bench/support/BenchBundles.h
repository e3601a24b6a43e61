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

// A runtime whose bin/java is the program standIn and whose lib/libjli.so is
// the library standInLibrary (both print the line at once), beside the JDK's
// release file, which the runtime check reads: its home dir/stand-in and a
// runtime bundle of it, dir/stand-in.bundle.
struct StandInRuntime {
    std::string home, bundle;
};
StandInRuntime makeStandInRuntime(const std::string& dir, const std::string& jdk, const std::string& standIn,
                                  const std::string& standInLibrary);

}  // namespace benchsupport
