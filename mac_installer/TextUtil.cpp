#include "mac_installer/TextUtil.h"

#include "platform/FileManager.h"

void replaceAll(std::string& text, std::string_view pattern, std::string_view value) {
    if (pattern.empty()) return;
    for (size_t at = 0; (at = text.find(pattern, at)) != std::string::npos; at += value.size())
        text.replace(at, pattern.size(), value);
}

std::string withBundlePath(std::string text, std::string_view bundlePath) {
    replaceAll(text, "$APP_PACKAGE", bundlePath);
    return text;
}

std::optional<std::string> pathInBaseDirectory(const platform::PlistValue& info, std::string_view bundlePath,
                                               const std::string& component) {
    std::optional<std::string> baseDir = info.stringForKey("vtl.baseDir");
    if (!baseDir) return std::nullopt;
    return platform::stringByAppendingPathComponent(withBundlePath(std::move(*baseDir), bundlePath), component);
}
