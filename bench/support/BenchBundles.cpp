#include "bench/support/BenchBundles.h"

#include <filesystem>
#include <stdexcept>

namespace benchsupport {

using platform::PlistValue;
namespace fs = std::filesystem;

void writePlist(const std::string& path, PlistValue::Dictionary d) {
    fs::create_directories(fs::path(path).parent_path());
    if (!PlistValue::dictionary(std::move(d)).writeXmlFile(path)) throw std::runtime_error("cannot write " + path);
}

void makeRuntimeBundle(const std::string& path, const std::string& jdk) {
    fs::create_directories(path + "/Contents/MacOS");
    // The link keeps jdk as given, so a relative path would resolve from Contents, not the working
    // directory. An existing Home makes this throw, so each bundle needs a fresh path.
    fs::create_directory_symlink(jdk, path + "/Contents/Home");
    // Resolved from Contents/MacOS, this reaches lib/libjli.so in jdk through the Home link.
    fs::create_symlink("../Home/lib/libjli.so", path + "/Contents/MacOS/libjli.so");
    writePlist(path + "/Contents/Info.plist",
               {{"CFBundleExecutable", PlistValue::string("libjli.so")},
                {"CFBundleIdentifier", PlistValue::string("net.java.openjdk.jdk")},
                {"JavaVM", PlistValue::dictionary({{"JVMVersion", PlistValue::string("17.0.15")}})}});
}

StandInRuntime makeStandInRuntime(const std::string& dir, const std::string& jdk, const std::string& standIn,
                                  const std::string& standInLibrary) {
    const StandInRuntime runtime{dir + "/stand-in", dir + "/stand-in.bundle"};
    const std::string& home = runtime.home;
    fs::create_directories(home + "/bin");
    fs::create_directories(home + "/lib");
    fs::copy_file(standIn, home + "/bin/java");
    fs::copy_file(standInLibrary, home + "/lib/libjli.so");
    // Copying a missing file would throw, so a JDK without one is tolerated.
    if (fs::exists(jdk + "/release")) fs::copy_file(jdk + "/release", home + "/release");
    makeRuntimeBundle(runtime.bundle, home);
    return runtime;
}

}  // namespace benchsupport
