// The runtime candidate check: vendor prefix, pre-release rule and bounds.
#include <climits>

#include "mac_installer/Launcher.h"
#include "mac_installer/Launcher_versions.h"
#include "mac_installer/JavaRuntime.h"
#include "mac_installer/global.h"
#include "platform/RuntimeFiles.h"

namespace {

using platform::PlistValue;

// A value read from a candidate's Info.plist: absent, a string, or of the
// wrong type (which rejects the candidate where the value is needed).
struct StringValue {
    std::optional<std::string> value;
    bool wrongType = false;
};

StringValue stringIn(const PlistValue* dictionary, std::string_view key) {
    const PlistValue* v = dictionary ? dictionary->get(key) : nullptr;
    if (!v || v->isNone()) return {};
    if (!v->isString()) return {std::nullopt, true};
    return {*v->stringValue(), false};
}

int32_t integerValue32(const std::string& piece) {
    int64_t v = versions::integerValue(piece);
    return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

}  // namespace

std::optional<std::string> Launcher::checkJavaVersion(const std::optional<std::string>& minVersion,
                                                      const std::optional<std::string>& maxVersion, bool allowBeta,
                                                      bool plugin, const std::optional<std::string>& requiredVmPrefix) {
    // Every way out writes the closing line at its own site.
    std::optional<std::string> result;
    checkRefusal.reset();
    auto refused = [&](std::string reason) {
        checkRefusal = std::move(reason);
        return std::nullopt;
    };
    auto done = [&](LogSite site) {
        dlogAt(site, "check returned %s", result);
        return result;
    };
    auto wrongType = [&](LogSite site, const char* key, const char* expected) {
        dlogAt(site, "%s in %@ is not a %s", key, javaBundle->bundlePath(), expected);
        checkRefusal = platform::format("unreadable (%s is not a %s)", key, expected);
        return done(site);
    };

    if (!javaBundle) {
        checkRefusal = "not-a-runtime (nothing opened)";
        return done({__func__, __LINE__});
    }
    const PlistValue& info = javaBundle->infoDictionary();
    _DLog("identifier1 %@", requiredVmPrefix);

    if (requiredVmPrefix && !requiredVmPrefix->empty()) {
        StringValue identifier = stringIn(&info, "CFBundleIdentifier");
        if (identifier.wrongType) return wrongType({__func__, __LINE__}, "CFBundleIdentifier", "string");
        if (identifier.value) {
            _DLog("identifier %@ %@", identifier.value, requiredVmPrefix);
            if (identifier.value->compare(0, requiredVmPrefix->size(), *requiredVmPrefix) != 0)
                return refused(
                    platform::format("identifier (%@ does not begin with %@)", identifier.value, requiredVmPrefix));
        }
    }

    const PlistValue* javaVM = info.get("JavaVM");
    if (javaVM && !javaVM->isNone() && !javaVM->isDictionary())
        return wrongType({__func__, __LINE__}, "JavaVM", "dictionary");
    StringValue version = stringIn(javaVM, "JVMVersion");
    if (version.wrongType) return wrongType({__func__, __LINE__}, "JVMVersion", "string");
    if (!version.value && plugin) {
        version = stringIn(&info, "CFBundleVersion");
        if (version.wrongType) return wrongType({__func__, __LINE__}, "CFBundleVersion", "string");
    }
    StringValue evarVersion = stringIn(&info, "EvarVersion");
    StringValue infoString = stringIn(&info, "CFBundleGetInfoString");
    if (!version.value) {
        checkRefusal = "not-a-runtime (no JVMVersion in its Info.plist)";
        return done({__func__, __LINE__});
    }
    const std::string& value = *version.value;

    if (!allowBeta) {
        if (evarVersion.wrongType) return wrongType({__func__, __LINE__}, "EvarVersion", "string");
        if (infoString.wrongType) return wrongType({__func__, __LINE__}, "CFBundleGetInfoString", "string");
        const std::optional<std::string>* marked = isBetaVersion(value)               ? &version.value
                                                   : isBetaVersion(evarVersion.value) ? &evarVersion.value
                                                   : isBetaVersion(infoString.value)  ? &infoString.value
                                                                                      : nullptr;
        if (marked) {
            _DLog("beta not allowed %@", value);
            checkRefusal = platform::format("pre-release (%@)", *marked);
            return done({__func__, __LINE__});
        }
    }

    std::vector<std::string> parts = versions::versionParts(value);
    // The plug-in's bundle version 1.8.291.10 means 1.8.0_291.
    if (plugin && parts.size() == 4 && parts[0] == "1" && parts[2] != "0") parts = {parts[0], parts[1], "0", parts[2]};

    _DLog("comparing3 %@ %@ %@ %@", value, parts, minVersion, maxVersion);
    bool lowerOk = compareVersion(minVersion, parts, false);
    bool upperOk = compareVersion(maxVersion, parts, true);
    _DLog("comparing4 %d %d", lowerOk ? 1 : 0, upperOk ? 1 : 0);
    if (!lowerOk || !upperOk) {
        checkRefusal = !lowerOk ? platform::format("below-minimum (%@ is below the minimum %@)", value, minVersion)
                                : platform::format("above-maximum (%@ is above the maximum %@)", value, maxVersion);
        return done({__func__, __LINE__});
    }

    result = value.substr(0, value.find_first_of("_+"));
    int32_t major = integerValue32(parts[0]);
    if (major == 1) major = parts.size() > 1 ? integerValue32(parts[1]) : 1;
    javaVersion = value;
    javaMajorVersion = major;
    return done({__func__, __LINE__});
}

RuntimeRequirements RuntimeRequirements::ofApplication(const PlistValue& info) {
    const PlistValue* allowBeta = info.get("vtl.allowBeta");
    return {info.stringForKey("vtl.minVersion"), info.stringForKey("vtl.maxVersion"),
            info.stringForKey("vtl.vmIdPrefix"), allowBeta && allowBeta->truthValue()};
}

void Launcher::refuse(const std::string& path, const std::string& reason) {
    _DLog("refused %@: %@", path, reason);
    refusals.push_back({path, reason});
}

bool Launcher::judgeRuntime(const std::string& path, const RuntimeRequirements& r, bool plugin) {
    // A library this process cannot load refuses the runtime before anything
    // of it is loaded or started.
    if (javaBundle)
        if (std::optional<std::string> library = javaruntime::launcherLibrary(path, javaBundle.get()))
            if (std::optional<std::string> mismatch = platform::architectureMismatch(*library)) {
                launchJavaVersion.reset();
                refuse(path, "architecture (" + *mismatch + ")");
                return false;
            }
    launchJavaVersion = checkJavaVersion(r.minVersion, r.maxVersion, r.allowBeta, plugin, r.vmIdPrefix);
    if (!launchJavaVersion) refuse(path, checkRefusal.value_or("not-a-runtime"));
    return bool(launchJavaVersion);
}

bool Launcher::probeRuntime(const std::string& path, const RuntimeRequirements& r, bool plugin) {
    javaBundlePath = path;
    javaruntime::Opened opened = javaruntime::open(path);
    javaBundle = std::move(opened.bundle);
    if (!javaBundle) {
        // The check still runs, for its closing line.
        launchJavaVersion = checkJavaVersion(r.minVersion, r.maxVersion, r.allowBeta, plugin, r.vmIdPrefix);
        refuse(path, opened.refusal.value_or("not-a-runtime"));
        return false;
    }
    if (judgeRuntime(path, r, plugin)) return true;
    javaBundle.reset();
    return false;
}

std::string Launcher::refusalReport() const {
    std::string report = "no suitable Java runtime; candidates examined:\n";
    if (refusals.empty()) report += "  (none found)\n";
    for (const RuntimeRefusal& r : refusals) report += "  " + r.path + ": " + r.reason + "\n";
    return report;
}
