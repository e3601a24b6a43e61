// Test program for the runtime search. It is placed inside an application
// bundle (Contents/MacOS) by the tests, so that the bundle's Info.plist is the
// one the search reads.
//
//   search_probe [--library DIR --scratch DIR] [--run CLASSES] FLAG...
//
// --library  sees DIR at /Library (private mount namespace; exit 77 when that
//            cannot be set up, with the reason on standard output)
// --run      afterwards starts the chosen runtime's java with PrintArgs
// FLAG       0 or 1: one findJavaBundle call each, in order
//
// Prints the outcome of the last search as key=value lines.
#include <cstdio>
#include <string>
#include <vector>

#include "mac_installer/Launcher.h"
#include "mac_installer/global.h"
#include "platform/FileManager.h"
#include "platform/ProcessInfo.h"
#include "platform/Task.h"
#include "tests/discovery/LibraryNamespace.h"

namespace {

void print(const std::string& key, const std::optional<std::string>& value) {
    std::printf("%s=%s\n", key.c_str(), value.value_or("(none)").c_str());
}

}  // namespace

int main(int count, char** vector) {
    platform::setProcessArguments(count, vector);
    std::optional<std::string> library, scratch, classes;
    std::vector<bool> flags;
    for (int i = 1; i < count; ++i) {
        std::string a = vector[i];
        if (a == "--library" && i + 1 < count) library = vector[++i];
        else if (a == "--scratch" && i + 1 < count) scratch = vector[++i];
        else if (a == "--run" && i + 1 < count) classes = vector[++i];
        else flags.push_back(a == "1");
    }
    if (library) {
        std::string reason = discoverytest::enterPrivateLibrary(*library, scratch.value_or(*library + "/.."));
        if (!reason.empty()) {
            std::printf("skip=%s\n", reason.c_str());
            return discoverytest::kNamespaceUnavailable;
        }
    }
    Launcher launcher;
    std::optional<std::string> result;
    for (bool flag : flags) result = launcher.findJavaBundle(flag);
    print("result", result);
    print("bundle", launcher.javaBundle ? std::optional<std::string>(launcher.javaBundle->bundlePath()) : std::nullopt);
    print("path", launcher.javaBundlePath);
    print("launchJavaVersion", launchJavaVersion);
    print("javaVersion", launcher.javaVersion);
    std::printf("major=%d\nplugin=%d\n", launcher.javaMajorVersion, launcher.pluginUsed ? 1 : 0);
    std::fflush(stdout);
    if (classes && launcher.javaBundle && result) {
        std::string home = *result + "/Contents/Home";
        if (platform::FileManager().fileExistsAtPath(home + "/jre")) home += "/jre";
        platform::Task java;
        java.setLaunchPath(home + "/bin/java");
        java.setArguments({"-cp", *classes, "PrintArgs", "chosen"});
        java.launch();
        java.waitUntilExit();
        std::printf("java=%d\n", java.terminationStatus());
    }
    return 0;
}
