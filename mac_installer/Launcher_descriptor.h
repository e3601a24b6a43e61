// The launch descriptor reader with its inputs spelled out. Launcher::readJavaParameters
// hands it the main bundle and the process's own arguments; tests and benchmarks hand
// it a bundle of their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mac_installer/Launcher.h"
#include "platform/FileManager.h"
#include "platform/PlistValue.h"

struct LaunchDescriptorSource {
    std::string bundlePath;                      // the application bundle (B)
    const platform::PlistValue& infoDictionary;  // its Info.plist
    const std::vector<std::string>& arguments;   // the process's arguments, index 0 the program
};

void readJavaParameters(Launcher& launcher, const LaunchDescriptorSource& source, platform::FileManager& fileManager,
                        std::vector<std::string>& options, std::optional<std::string>& mainClass,
                        std::vector<std::string>& args, bool* firstThread);
