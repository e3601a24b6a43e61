// The directory probe and the scan of the system's standard runtime locations.
#include <algorithm>

#include "mac_installer/Launcher.h"
#include "mac_installer/Launcher_versions.h"
#include "mac_installer/global.h"

namespace {

const std::string kPluginPath = "/Library/Internet Plug-Ins/JavaAppletPlugin.plugin";
const std::string kVirtualMachinesPath = "/Library/Java/JavaVirtualMachines";

}  // namespace

void Launcher::findDirectoryJavaBundle(const std::optional<std::string>& directory, platform::FileManager& fileManager,
                                       const std::optional<std::string>& minVersion,
                                       const std::optional<std::string>& maxVersion,
                                       const std::optional<std::string>& requiredVmIdPrefix, bool allowBeta) {
    if (!directory) return;
    javaBundlePath = replaceVariables(directory);
    if (!fileManager.fileExistsAtPath(*javaBundlePath)) return;
    javaBundle = platform::Bundle::open(*javaBundlePath);
    launchJavaVersion = checkJavaVersion(minVersion, maxVersion, allowBeta, false, requiredVmIdPrefix);
    if (!launchJavaVersion) javaBundle.reset();
}

void Launcher::findPublicJavaBundle(platform::FileManager& fileManager, const std::optional<std::string>& minVersion,
                                    const std::optional<std::string>& maxVersion,
                                    const std::optional<std::string>& requiredVmIdPrefix, bool allowBeta) {
    if (fileManager.fileExistsAtPath(kPluginPath) &&
        fileManager.fileExistsAtPath(platform::stringByAppendingPathComponent(kPluginPath, "Contents/Home/bin/java"))) {
        javaBundle = platform::Bundle::open(kPluginPath);
        if (javaBundle) {
            const platform::PlistValue& info = javaBundle->infoDictionary();
            std::optional<std::string> infoString = info.stringForKey("CFBundleGetInfoString");
            std::optional<std::string> identifier = info.stringForKey("CFBundleIdentifier");
            _DLog("JRE %@ %@ %@", kPluginPath, infoString, identifier);
            bool oracle = (identifier && identifier->rfind("com.oracle", 0) == 0) ||
                          (infoString && infoString->find("Oracle") != std::string::npos);
            if (oracle) {
                _DLog("Oracle JRE %@", kPluginPath);
                launchJavaVersion = checkJavaVersion(minVersion, maxVersion, allowBeta, true, requiredVmIdPrefix);
                if (launchJavaVersion) {
                    javaBundlePath = kPluginPath;
                    pluginUsed = true;
                    return;
                }
            }
            javaBundle.reset();
        }
    }
    if (javaBundle) return;

    auto listed = fileManager.contentsOfDirectoryAtPath(kVirtualMachinesPath);
    if (!listed) return;
    // Newest name first. Each name is tokenised once; the listing has no order
    // of its own, so names whose cleaned forms rank equal fall back to the
    // higher raw name first.
    std::vector<std::string>& listedNames = *listed;
    std::vector<std::string> cleaned;
    cleaned.reserve(listedNames.size());
    for (const auto& name : listedNames) cleaned.push_back(removeJrePrefix(name));
    std::vector<std::vector<versions::Token>> keys;  // views into `cleaned`, which stays put
    keys.reserve(cleaned.size());
    for (const auto& c : cleaned) keys.push_back(versions::tokenize(c));
    std::vector<size_t> order(listedNames.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        int c = versions::compareTokens(keys[y], keys[x]);
        return c != 0 ? c < 0 : listedNames[x] > listedNames[y];
    });
    std::vector<std::string> names;
    names.reserve(order.size());
    for (size_t i : order) names.push_back(std::move(listedNames[i]));

    _DLog("JDKs %@", names);
    for (const std::string& name : names) {
        javaBundlePath = platform::stringByAppendingPathComponent(kVirtualMachinesPath, name);
        _DLog("checking %@", javaBundlePath);
        javaBundle = platform::Bundle::open(*javaBundlePath);
        launchJavaVersion = checkJavaVersion(minVersion, maxVersion, allowBeta, false, requiredVmIdPrefix);
        if (launchJavaVersion) return;
        javaBundle.reset();
    }
}
