#include <string_view>

#include "mac_installer/JavaRuntime.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/global.h"
#include "platform/ProcessInfo.h"

namespace {

// Replaces every occurrence, left to right; inserted text is not searched again.
void replaceAll(std::string& text, std::string_view token, std::string_view value) {
    if (token.empty()) return;
    size_t at = 0;
    while ((at = text.find(token, at)) != std::string::npos) {
        text.replace(at, token.size(), value);
        at += value.size();
    }
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::optional<std::string> Launcher::replaceVariables(const std::optional<std::string>& value) const {
    if (!value) return std::nullopt;
    _DLog("replacing %@", *value);
    std::string text = *value;
    const std::string& bundlePath = platform::Bundle::mainBundle().bundlePath();
    replaceAll(text, "$APP_PACKAGE", bundlePath);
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
        } else if (endsWith(entry, "/*")) {
            std::string directory = entry.substr(0, entry.size() - 1);
            _DLog("scanning directory %@", directory);
            if (auto names = fileManager.contentsOfDirectoryAtPath(directory)) {
                for (const auto& name : *names)
                    if (endsWith(name, ".zip") || endsWith(name, ".jar")) append(directory + name);
            }
        } else {
            append(entry);
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return result;
}
