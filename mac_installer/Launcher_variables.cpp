#include <string_view>

#include "mac_installer/JavaRuntime.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/TextUtil.h"
#include "mac_installer/global.h"
#include "platform/ProcessInfo.h"

std::optional<std::string> Launcher::replaceVariables(const std::optional<std::string>& value) const {
    if (!value) return std::nullopt;
    _DLog("replacing %@", *value);
    const std::string& bundlePath = platform::Bundle::mainBundle().bundlePath();
    std::string text = withBundlePath(*value, bundlePath);
    replaceAll(text, "${launcher:sys.launcherDirectory}", bundlePath);
    replaceAll(text, "${launcher:sys.pathlistSeparator}", ":");
    replaceAll(text, "${launcher:sys.tempDir}", platform::temporaryDirectory());
    if (javaBundlePath && text.find("${launcher:sys.jvmHome}") != std::string::npos) {
        replaceAll(text, "${launcher:sys.jvmHome}", javaruntime::javaHome(*javaBundlePath));
    }
    // No "${" left means no environment token can match; spares a pass per variable.
    if (text.find("${") != std::string::npos) {
        for (const auto& name : platform::environmentNames()) {
            auto v = platform::environmentVariable(name);
            if (v) replaceAll(text, "${" + name + "}", *v);
        }
    }
    _DLog("returning %@", text);
    return text;
}

std::optional<std::string> Launcher::resolveArtifactPath(const std::optional<std::string>& path) const {
    if (!path) return std::nullopt;
    std::optional<std::string> result;
    auto append = [&](const std::string& piece) {
        if (!result) result = piece;
        else *result += ":" + piece;
    };
    platform::FileManager fileManager;
    size_t start = 0;
    const std::string& list = *path;
    for (;;) {
        size_t colon = list.find(':', start);
        std::string entry = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!entry.empty() && entry[0] == '$') {
            if (auto v = platform::environmentVariable(entry.substr(1))) append(*v);
        } else if (entry.ends_with("/*")) {
            std::string directory = entry.substr(0, entry.size() - 1);
            _DLog("scanning directory %@", directory);
            if (auto names = fileManager.contentsOfDirectoryAtPath(directory)) {
                for (const auto& name : *names)
                    if (name.ends_with(".zip") || name.ends_with(".jar")) append(directory + name);
            }
        } else {
            append(entry);
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return result;
}
