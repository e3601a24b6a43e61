// The runtime search order: the application's own runtime, its search
// sequence or the standard locations, and the installations registry.
#include <cstdlib>
#include <unistd.h>

#include "mac_installer/JavaRuntime.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/TextUtil.h"
#include "mac_installer/Unpacker.h"
#include "mac_installer/global.h"
#include "platform/Application.h"
#include "platform/ProcessInfo.h"
#include "platform/UserDefaults.h"

namespace {

using platform::PlistValue;

const char* const kRegistryDomain = "com.vantorell.installations";
const char* const kRegistryKey = "/com/vantorell/installations/";

std::vector<std::string> splitAt(const std::string& s, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t at; (at = s.find(separator, start)) != std::string::npos; start = at + 1)
        pieces.push_back(s.substr(start, at - start));
    pieces.push_back(s.substr(start));
    return pieces;
}

// The own runtime's packed archives could not be expanded: tell a directory
// that cannot be written from any other cause, then end the process. Its line
// is written at the caller's site.
[[noreturn]] void expansionFailed(LogSite site, const std::string& home, platform::FileManager& fileManager) {
    std::string probe = platform::stringByAppendingPathComponent(home, "_vtl_testdir");
    if (fileManager.fileExistsAtPath(probe) || !fileManager.createDirectoryAtPath(probe, false)) {
        Launcher::displayError("NonWritablePackDir");
    } else {
        if (::rmdir(probe.c_str()) != 0) dlogAt(site, "could not remove _vtl_testdir");
        Launcher::displayError("lumox.InternalError", std::optional<std::string>("could not run unpack200"));
    }
    // The search runs on the bootstrap worker while the main thread's event
    // loop goes on: no exit handlers and static destructors may run under it.
    platform::exitProcess(1);
}

}  // namespace

std::optional<std::string> Launcher::getJavaMinVersion() {
    return platform::Bundle::mainBundle().infoDictionary().stringForKey("vtl.minVersion");
}

std::optional<std::string> Launcher::findJavaBundle(bool otherInstallations) {
    platform::FileManager fileManager;
    launchJavaVersion.reset();
    javaBundle.reset();
    pluginUsed = false;
    javaBundlePath.reset();

    const platform::Bundle& app = platform::Bundle::mainBundle();
    const std::string& appPath = app.bundlePath();
    const PlistValue& info = app.infoDictionary();
    const RuntimeRequirements requirements = RuntimeRequirements::ofApplication(info);

    if (otherInstallations) {
        std::optional<std::string> appId = info.stringForKey("vtl.appId");
        platform::UserDefaults& defaults = platform::UserDefaults::standardUserDefaults();
        defaults.addSuiteNamed(kRegistryDomain);
        std::optional<PlistValue> registry = defaults.dictionaryForKey(kRegistryKey);
        _DLog("%@", registry ? *registry : PlistValue());
        const PlistValue* dirsValue = registry && appId ? registry->get("allinstdirs" + *appId) : nullptr;
        if (dirsValue && !dirsValue->isString()) {
            logAlways("registry value allinstdirs%@ is not a string", appId);
            dirsValue = nullptr;
        }
        if (dirsValue) {
            for (const std::string& dir : splitAt(*dirsValue->stringValue(), ';')) {
                std::string nameKey = platform::format("singleBundleName%@_%@", appId, dir);
                const PlistValue* name = registry->get(nameKey);
                if (name && !name->isString()) {
                    logAlways("registry value %@ is not a string", nameKey);
                    continue;
                }
                std::string candidate;
                if (name) {
                    candidate = platform::format("%@/%@/Contents/Resources/jre.bundle", dir, *name->stringValue());
                    if (!fileManager.fileExistsAtPath(candidate))
                        candidate = platform::format("%@/%@/Contents/PlugIns/jre.bundle", dir, *name->stringValue());
                } else {
                    candidate = platform::format("%@/.vantorell/jre.bundle", dir);
                }
                javaBundlePath = candidate;
                _DLog("checking %@", javaBundlePath);
                if (!fileManager.fileExistsAtPath(candidate)) {
                    refuse(candidate, "not-a-runtime (nothing at this path)");
                    continue;
                }
                if (probeRuntime(candidate, requirements)) return javaBundlePath;
            }
        }
    } else {
        std::vector<std::string> ownLocations = {
            platform::stringByAppendingPathComponent(appPath, "Contents/Resources/jre.bundle"),
            platform::stringByAppendingPathComponent(appPath, "Contents/PlugIns/jre.bundle")};
        if (auto inBaseDir = pathInBaseDirectory(info, appPath, ".vantorell/jre.bundle"))
            ownLocations.push_back(std::move(*inBaseDir));
        for (const std::string& location : ownLocations) {
            javaBundlePath = location;
            if (!fileManager.fileExistsAtPath(location)) continue;
            javaruntime::Opened opened = javaruntime::open(location);
            javaBundle = std::move(opened.bundle);
            if (javaBundle) break;
            refuse(location, opened.refusal.value_or("not-a-runtime"));
        }

        if (javaBundle) {
            // The application's settings do not apply to its own runtime.
            judgeRuntime(*javaBundlePath, RuntimeRequirements::any(), false);
            _DLog("Running unpacker");
            if (javaruntime::formOf(*javaBundlePath) == javaruntime::Form::plainHome) {
                if (!Unpacker::unpack(*javaBundlePath, nullptr))
                    expansionFailed({__func__, __LINE__}, *javaBundlePath, fileManager);
            } else {
                std::string home = platform::stringByAppendingPathComponent(*javaBundlePath, "Contents/Home");
                if (!Unpacker::unpack(platform::stringByAppendingPathComponent(home, "jre"), nullptr) ||
                    !Unpacker::unpack(home, nullptr))
                    expansionFailed({__func__, __LINE__}, home, fileManager);
            }
        } else {
            const PlistValue* javaVM = info.get("JavaVM");
            const PlistValue* sequence = javaVM ? javaVM->get("SearchSequence") : nullptr;
            _DLog("search sequence %@", sequence ? *sequence : PlistValue());
            if (sequence && !sequence->isNone() && !sequence->isArray()) {
                logAlways("SearchSequence is not an array; searching the standard locations");
                sequence = nullptr;
            }
            if (!sequence || sequence->isNone()) {
                findPublicJavaBundle(fileManager, requirements);
            } else {
                for (const PlistValue& item : *sequence->arrayValue()) {
                    const std::string* entry = item.stringValue();
                    if (entry && !entry->empty()) {
                        std::string argument = entry->substr(1);
                        switch ((*entry)[0]) {
                        case 'R':
                            _DLog("checking directory %@", argument);
                            findDirectoryJavaBundle(argument, fileManager, requirements);
                            break;
                        case 'E':
                            _DLog("checking environment variable %@", argument);
                            findDirectoryJavaBundle(platform::environmentVariable(argument), fileManager, requirements);
                            break;
                        case 'Y':
                            _DLog("checking standard locations");
                            findPublicJavaBundle(fileManager, requirements);
                            break;
                        default: break;
                        }
                    }
                    if (javaBundle) break;
                }
            }
        }
    }

    if (!launchJavaVersion) javaBundlePath.reset();
    return javaBundlePath;
}
