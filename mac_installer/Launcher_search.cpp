// The runtime search order: the application's own runtime, its search
// sequence or the standard locations, and the installations registry.
#include "mac_installer/JavaRuntime.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/TextUtil.h"
#include "mac_installer/global.h"
#include "platform/Application.h"
#include "platform/ProcessInfo.h"
#include "platform/UserDefaults.h"

namespace {

using platform::PlistValue;

// The domain is added as a suite to the standard user defaults; the key then names one dictionary
// in them, which holds the install directories and bundle names of the registry.
const char* const kRegistryDomain = "com.vantorell.installations";
const char* const kRegistryKey = "/com/vantorell/installations/";

// The runtimes of the other installations the registry lists for the application.
std::vector<RuntimeCandidate> registryCandidates(const PlistValue& info, platform::FileManager& fileManager) {
    // The list of directories is one string, split at ';'. With appId "12" and allinstdirs12 set
    // to "/opt/a;/opt/b", the loop makes a candidate for /opt/a, then one for /opt/b, and looks up
    // singleBundleName12_/opt/a and singleBundleName12_/opt/b for their bundle names.
    std::vector<RuntimeCandidate> found;
    std::optional<std::string> appId = info.stringForKey("vtl.appId");
    platform::UserDefaults& defaults = platform::UserDefaults::standardUserDefaults();
    defaults.addSuiteNamed(kRegistryDomain);
    std::optional<PlistValue> registry = defaults.dictionaryForKey(kRegistryKey);
    _DLogAs("findJavaBundle", "%@", registry ? *registry : PlistValue());
    // Null when the registry, the application's id or the key is absent. These are ordinary cases
    // and end in an empty list without an error line, unlike a value of the wrong type.
    const PlistValue* dirsValue = registry && appId ? registry->get("allinstdirs" + *appId) : nullptr;
    if (dirsValue && !dirsValue->isString()) {
        logAlwaysAs("findJavaBundle", "registry value allinstdirs%@ is not a string", appId);
        return found;
    }
    if (!dirsValue) return found;
    for (const std::string& dir : splitAt(*dirsValue->stringValue(), ';')) {
        std::string nameKey = platform::format("singleBundleName%@_%@", appId, dir);
        const PlistValue* name = registry->get(nameKey);
        // A bad name costs only its own directory; the rest of the list is still searched.
        if (name && !name->isString()) {
            logAlwaysAs("findJavaBundle", "registry value %@ is not a string", nameKey);
            continue;
        }
        RuntimeCandidate c;
        // With a name, the runtime lies inside the application bundle dir/name. PlugIns is tried
        // when Resources has none, so if both lack it the candidate carries the PlugIns path.
        if (name) {
            c.path = platform::format("%@/%@/Contents/Resources/jre.bundle", dir, *name->stringValue());
            if (!fileManager.fileExistsAtPath(c.path))
                c.path = platform::format("%@/%@/Contents/PlugIns/jre.bundle", dir, *name->stringValue());
        } else {
            c.path = platform::format("%@/.vantorell/jre.bundle", dir);
        }
        c.note = "checking " + c.path;
        // A missing runtime stays in the list with its refusal instead of being dropped.
        if (!fileManager.fileExistsAtPath(c.path)) c.refusal = "not-a-runtime (nothing at this path)";
        found.push_back(std::move(c));
    }
    return found;
}

// The application's own runtime: the first of its places whose bundle opens.
std::vector<RuntimeCandidate> ownCandidates(const PlistValue& info, const std::string& appPath,
                                            platform::FileManager& fileManager) {
    // The order is the preference, since the loop below ends at the first bundle that opens.
    std::vector<std::string> locations = {
        platform::stringByAppendingPathComponent(appPath, "Contents/Resources/jre.bundle"),
        platform::stringByAppendingPathComponent(appPath, "Contents/PlugIns/jre.bundle")};
    if (auto inBaseDir = pathInBaseDirectory(info, appPath, ".vantorell/jre.bundle"))
        locations.push_back(std::move(*inBaseDir));
    std::vector<RuntimeCandidate> found;
    for (const std::string& location : locations) {
        if (!fileManager.fileExistsAtPath(location)) continue;
        RuntimeCandidate c;
        c.path = location;
        // The opened bundle travels with the candidate, so it need not be opened again to be
        // judged.
        c.opened = javaruntime::open(location);
        if (c.opened->bundle) {
            // At most one candidate is marked own, and it is the last in the list; those before it
            // are refusals.
            c.own = true;
            found.push_back(std::move(c));
            break;
        }
        // The reason is copied out before the reset, which destroys the object holding it.
        c.refusal = c.opened->refusal.value_or("not-a-runtime");
        c.opened.reset();
        found.push_back(std::move(c));
    }
    return found;
}

}  // namespace

std::optional<std::string> Launcher::getJavaMinVersion() { return getJavaMinVersion(platform::Bundle::mainBundle()); }

std::optional<std::string> Launcher::getJavaMinVersion(const platform::Bundle& application) {
    return application.infoDictionary().stringForKey("vtl.minVersion");
}

// Nothing is probed here: the result is a list of functions to run in order. They hold references
// to fileManager and the application's dictionary, and some hold this, so they must run while
// those live; findJavaBundle keeps its fileManager until choose returns.
std::vector<CandidateSource> Launcher::searchOrder(bool otherInstallations, platform::FileManager& fileManager) const {
    const platform::Bundle& app = application();
    const PlistValue& info = app.infoDictionary();
    if (otherInstallations) return {[&info, &fileManager] { return registryCandidates(info, fileManager); }};

    std::vector<CandidateSource> order = {
        [&info, &app, &fileManager] { return ownCandidates(info, app.bundlePath(), fileManager); }};
    // Read when the search gets there: only without an own runtime.
    const PlistValue* javaVM = info.get("JavaVM");
    const PlistValue* sequence = javaVM ? javaVM->get("SearchSequence") : nullptr;
    const bool usable = !sequence || sequence->isNone() || sequence->isArray();
    // A source that yields no candidates; it is in the list so that its log line comes at its turn
    // in the search.
    order.push_back([sequence, usable] {
        _DLogAs("findJavaBundle", "search sequence %@", sequence ? *sequence : PlistValue());
        if (!usable) logAlwaysAs("findJavaBundle", "SearchSequence is not an array; searching the standard locations");
        return std::vector<RuntimeCandidate>();
    });
    // A missing or unusable sequence means the standard locations. An empty array does not: the
    // loop below adds nothing, and only the application's own places are searched.
    if (!usable || !sequence || sequence->isNone()) {
        for (CandidateSource& s : standardLocations(fileManager)) order.push_back(std::move(s));
        return order;
    }
    for (const PlistValue& item : *sequence->arrayValue()) {
        const std::string* entry = item.stringValue();
        // This check must come first: substr(1) throws on an empty string.
        if (!entry || entry->empty()) continue;
        std::string argument = entry->substr(1);
        // The first letter picks the kind and the rest is its argument: "R/opt/jre" searches the
        // directory /opt/jre, "EMY_JRE" the one that MY_JRE names. Other letters are skipped
        // without a log line.
        switch ((*entry)[0]) {
        case 'R':
            order.push_back([argument] {
                _DLogAs("findJavaBundle", "checking directory %@", argument);
                return std::vector<RuntimeCandidate>();
            });
            order.push_back(directoryCandidates(argument, fileManager));
            break;
        case 'E':
            order.push_back([this, argument, &fileManager] {
                _DLogAs("findJavaBundle", "checking environment variable %@", argument);
                // The variable is read when the source runs, and the inner source is called at
                // once. An unset variable gives no directory and so no candidates.
                return directoryCandidates(platform::environmentVariable(argument), fileManager)();
            });
            break;
        case 'Y': {
            order.push_back([] {
                _DLogAs("findJavaBundle", "checking standard locations");
                return std::vector<RuntimeCandidate>();
            });
            // Spliced in at this position, so entries after "Y" are searched after the standard
            // locations.
            for (CandidateSource& s : standardLocations(fileManager)) order.push_back(std::move(s));
            break;
        }
        default: break;
        }
    }
    return order;
}

std::optional<std::string> Launcher::findJavaBundle(bool otherInstallations) {
    platform::FileManager fileManager;
    // Cleared before the search so that one that finds nothing leaves no earlier result. The path
    // matters during the search too: replaceVariables puts its home in place of
    // ${launcher:sys.jvmHome} in a searched directory.
    launchJavaVersion.reset();
    javaBundle.reset();
    pluginUsed = false;
    javaBundlePath.reset();

    const RuntimeRequirements requirements = RuntimeRequirements::ofApplication(application().infoDictionary());
    record(choose(searchOrder(otherInstallations, fileManager), requirements));
    // An own runtime without a version is taken (and expanded) but not chosen.
    if (!launchJavaVersion) javaBundlePath.reset();
    return javaBundlePath;
}
