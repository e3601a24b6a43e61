// Kept apart from the plain text helpers, which the single-file starter links
// without the property-list reader.
#include "mac_installer/TextUtil.h"
#include "platform/FileManager.h"
#include "platform/PlistValue.h"

std::optional<std::string> pathInBaseDirectory(const platform::PlistValue& info, std::string_view bundlePath,
                                               const std::string& component) {
    std::optional<std::string> baseDir = info.stringForKey("vtl.baseDir");
    if (!baseDir) return std::nullopt;
    return platform::stringByAppendingPathComponent(withBundlePath(std::move(*baseDir), bundlePath), component);
}
