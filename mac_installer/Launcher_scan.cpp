// The directory probe and the standard locations: the places that yield
// candidates outside the application, and the operations that search them.
#include <algorithm>
#include <map>

#include "mac_installer/JavaRuntime.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/Launcher_versions.h"
#include "mac_installer/global.h"
#include "platform/ProcessInfo.h"
#include "platform/RuntimeFiles.h"

namespace {

const std::string kPluginPath = "/Library/Internet Plug-Ins/JavaAppletPlugin.plugin";
const std::string kVirtualMachinesPath = "/Library/Java/JavaVirtualMachines";

std::string parentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

RuntimeCandidate refusedCandidate(std::string path, std::string reason) {
    RuntimeCandidate c;
    c.path = std::move(path);
    c.refusal = std::move(reason);
    return c;
}

// The real path a candidate stands for, when it resolves.
std::vector<std::string> identitiesOf(const std::string& path) {
    std::optional<std::string> real = platform::realPath(path);
    return real ? std::vector<std::string>{std::move(*real)} : std::vector<std::string>{};
}

// One entry of the Linux directories: one candidate per real directory.
struct LinuxEntry {
    std::string path;
    bool linked;  // a link to another entry's runtime
};

// Every directory entry of the Linux places by its real path: the entry that
// is the directory itself (not a link to it), else the first by path. Links
// that do not resolve are collected apart.
std::map<std::string, LinuxEntry> linuxEntries(platform::FileManager& fileManager,
                                               std::vector<std::string>& unresolved) {
    std::map<std::string, LinuxEntry> byRealPath;
    for (const std::string& dir : Launcher::linuxRuntimeDirectories()) {
        auto names = fileManager.contentsOfDirectoryAtPath(dir);
        if (!names) continue;
        const std::optional<std::string> realDir = platform::realPath(dir);
        for (const std::string& name : *names) {
            if (name.empty() || name[0] == '.') continue;
            std::string path = platform::stringByAppendingPathComponent(dir, name);
            std::optional<std::string> real =
                realDir ? platform::realPathOfEntry(dir, *realDir, name) : platform::realPath(path);
            bool directory = false;
            if (!real || !fileManager.fileExistsAtPath(*real, directory) || !directory) {
                if (!real) unresolved.push_back(path);
                continue;
            }
            LinuxEntry e{path, *real != path};
            auto [it, added] = byRealPath.emplace(*real, e);
            if (!added &&
                ((it->second.linked && !e.linked) || (it->second.linked == e.linked && path < it->second.path)))
                it->second = e;
        }
    }
    return byRealPath;
}

}  // namespace

void Launcher::findDirectoryJavaBundle(const std::optional<std::string>& directory, platform::FileManager& fileManager,
                                       const std::optional<std::string>& minVersion,
                                       const std::optional<std::string>& maxVersion,
                                       const std::optional<std::string>& requiredVmIdPrefix, bool allowBeta) {
    findDirectoryJavaBundle(directory, fileManager, {minVersion, maxVersion, requiredVmIdPrefix, allowBeta});
}

void Launcher::findPublicJavaBundle(platform::FileManager& fileManager, const std::optional<std::string>& minVersion,
                                    const std::optional<std::string>& maxVersion,
                                    const std::optional<std::string>& requiredVmIdPrefix, bool allowBeta) {
    findPublicJavaBundle(fileManager, {minVersion, maxVersion, requiredVmIdPrefix, allowBeta});
}

void Launcher::findDirectoryJavaBundle(const std::optional<std::string>& directory, platform::FileManager& fileManager,
                                       const RuntimeRequirements& requirements) {
    record(choose({directoryCandidates(directory, fileManager)}, requirements));
}

void Launcher::findPublicJavaBundle(platform::FileManager& fileManager, const RuntimeRequirements& requirements) {
    record(choose(standardLocations(fileManager), requirements));
}

void Launcher::findLinuxJavaBundle(platform::FileManager& fileManager, const RuntimeRequirements& requirements) {
    record(choose({[&fileManager] { return linuxCandidates(fileManager); }}, requirements));
}

CandidateSource Launcher::directoryCandidates(const std::optional<std::string>& directory,
                                              platform::FileManager& fileManager) const {
    return [this, directory, &fileManager] {
        std::vector<RuntimeCandidate> found;
        if (!directory) return found;
        std::string path = *replaceVariables(directory);
        if (!fileManager.fileExistsAtPath(path)) {
            found.push_back(refusedCandidate(path, "not-a-runtime (nothing at this path)"));
        } else {
            found.emplace_back();
            found.back().path = path;
        }
        return found;
    };
}

std::vector<CandidateSource> Launcher::standardLocations(platform::FileManager& fileManager) const {
    // The macOS places first (on Linux neither exists), then the user's own
    // choice, then the places Linux keeps runtimes.
    return {[&fileManager] { return pluginCandidates(fileManager); },
            [this, &fileManager] { return virtualMachineCandidates(fileManager); },
            [&fileManager] { return userCandidates(fileManager); },
            [&fileManager] { return linuxCandidates(fileManager); }};
}

std::vector<RuntimeCandidate> Launcher::pluginCandidates(platform::FileManager& fileManager) {
    std::vector<RuntimeCandidate> found;
    if (!fileManager.fileExistsAtPath(kPluginPath) ||
        !fileManager.fileExistsAtPath(platform::stringByAppendingPathComponent(kPluginPath, "Contents/Home/bin/java")))
        return found;
    std::unique_ptr<platform::Bundle> bundle = platform::Bundle::open(kPluginPath);
    if (!bundle) return found;
    const platform::PlistValue& info = bundle->infoDictionary();
    std::optional<std::string> infoString = info.stringForKey("CFBundleGetInfoString");
    std::optional<std::string> identifier = info.stringForKey("CFBundleIdentifier");
    _DLog("JRE %@ %@ %@", kPluginPath, infoString, identifier);
    bool oracle = (identifier && identifier->rfind("com.oracle", 0) == 0) ||
                  (infoString && infoString->find("Oracle") != std::string::npos);
    // A plug-in of another vendor never reaches the check, and the last path
    // tried stays what it was.
    RuntimeCandidate c =
        oracle ? RuntimeCandidate{}
               : refusedCandidate(kPluginPath,
                                  platform::format("identifier (%@ is not a plug-in of Oracle's)", identifier));
    c.path = kPluginPath;
    c.plugin = true;
    c.recordsPath = false;
    if (oracle) {
        _DLog("Oracle JRE %@", kPluginPath);
        c.opened = javaruntime::Opened{std::move(bundle), std::nullopt, javaruntime::Form::bundle};
    }
    found.push_back(std::move(c));
    return found;
}

std::vector<RuntimeCandidate> Launcher::virtualMachineCandidates(platform::FileManager& fileManager) const {
    std::vector<RuntimeCandidate> found;
    auto listed = fileManager.contentsOfDirectoryAtPath(kVirtualMachinesPath);
    if (!listed) return found;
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
        RuntimeCandidate c;
        c.path = platform::stringByAppendingPathComponent(kVirtualMachinesPath, name);
        c.note = "checking " + c.path;
        c.identities = identitiesOf(c.path);
        found.push_back(std::move(c));
    }
    return found;
}

std::optional<std::string> Launcher::homeOfJavaOnPath() {
    std::optional<std::string> searchPath = platform::environmentVariable("PATH");
    if (!searchPath) return std::nullopt;
    for (size_t start = 0, end = 0; start <= searchPath->size(); start = end + 1) {
        end = searchPath->find(':', start);
        if (end == std::string::npos) end = searchPath->size();
        const std::string dir = searchPath->substr(start, end - start);
        if (dir.empty()) continue;
        // As the shell looks: the first java that is a file it may run. A loop
        // of links or a dangling one is none.
        const std::string java = dir + "/java";
        if (!platform::isExecutableFile(java)) continue;
        std::optional<std::string> real = platform::realPath(java);
        if (!real) return std::nullopt;
        // A wrapper script (a version manager's shim) says nothing of a home.
        if (!platform::isElfFile(*real)) {
            _DLog("java on PATH %@ is not a runtime's program", *real);
            return std::nullopt;
        }
        const std::string bin = parentOf(*real);
        if (nameOf(bin) != "bin") return std::nullopt;
        std::string home = parentOf(bin);
        // Java 8 runs jre/bin/java; its home is the directory above jre.
        if (nameOf(home) == "jre") home = parentOf(home);
        return home;
    }
    return std::nullopt;
}

std::vector<RuntimeCandidate> Launcher::userCandidates(platform::FileManager& fileManager) {
    std::vector<RuntimeCandidate> found;
    auto add = [&](const char* what, const std::string& path) {
        RuntimeCandidate c = fileManager.fileExistsAtPath(path)
                                 ? RuntimeCandidate{}
                                 : refusedCandidate(path, "not-a-runtime (nothing at this path)");
        c.path = path;
        c.note = platform::format("%s names %@", what, path);
        c.identities = identitiesOf(path);
        found.push_back(std::move(c));
    };
    std::optional<std::string> javaHome = platform::environmentVariable("JAVA_HOME");
    // "/usr/lib/jvm/jdk/" names the directory "/usr/lib/jvm/jdk".
    while (javaHome && javaHome->size() > 1 && javaHome->back() == '/') javaHome->pop_back();
    if (javaHome && !javaHome->empty()) add("JAVA_HOME", *javaHome);
    if (std::optional<std::string> onPath = homeOfJavaOnPath()) add("java on PATH", *onPath);
    return found;
}

std::vector<std::string> Launcher::linuxRuntimeDirectories() {
    std::string home = platform::homeDirectory();
    std::optional<std::string> sdkman = platform::environmentVariable("SDKMAN_DIR");
    std::string sdkmanDir = sdkman && !sdkman->empty() ? *sdkman : home + "/.sdkman";
    return {"/usr/lib/jvm", "/usr/lib64/jvm", "/usr/java", "/opt/java", sdkmanDir + "/candidates/java",
            home + "/.jdks"};
}

std::vector<RuntimeCandidate> Launcher::linuxCandidates(platform::FileManager& fileManager) {
    std::vector<std::string> unresolved;
    std::map<std::string, LinuxEntry> entries = linuxEntries(fileManager, unresolved);
    // Each candidate is opened once: for its version here, and judged later.
    struct Pooled {
        RuntimeCandidate candidate;
        std::optional<std::string> version;  // from its descriptor; none sorts last
        std::vector<versions::Token> key;
    };
    std::vector<Pooled> pool;
    pool.reserve(entries.size());
    for (auto& [real, e] : entries) {
        // A documentation folder, a source tree: nothing that claims to be a
        // runtime is passed over. Every entry of one real directory has its form.
        javaruntime::Opened opened = javaruntime::open(e.path, true);
        if (!opened.bundle && !opened.refusal) continue;
        Pooled p;
        p.candidate.path = e.path;
        p.candidate.note = "checking " + e.path;
        p.candidate.identities = {real};
        if (opened.bundle) {
            if (const platform::PlistValue* javaVM = opened.bundle->infoDictionary().get("JavaVM"))
                p.version = javaVM->stringForKey("JVMVersion");
            p.candidate.opened = std::move(opened);
        } else {
            p.candidate.refusal = opened.refusal;
        }
        pool.push_back(std::move(p));
    }
    // The tokens are views into the versions: the pool stays put, an order of
    // indices is sorted.
    for (Pooled& p : pool)
        if (p.version) p.key = versions::tokenize(*p.version);
    std::vector<size_t> order(pool.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Newest version first; no version last; ties by path.
    std::sort(order.begin(), order.end(), [&pool](size_t x, size_t y) {
        const Pooled &a = pool[x], &b = pool[y];
        if (bool(a.version) != bool(b.version)) return bool(a.version);
        int c = a.version ? versions::compareTokens(a.key, b.key) : 0;
        return c != 0 ? c > 0 : a.candidate.path < b.candidate.path;
    });
    std::vector<std::string> paths;
    std::vector<RuntimeCandidate> found;
    paths.reserve(pool.size());
    found.reserve(pool.size() + unresolved.size());
    for (size_t i : order) {
        paths.push_back(pool[i].candidate.path);
        found.push_back(std::move(pool[i].candidate));
    }
    _DLog("Linux runtimes %@", paths);
    for (std::string& path : unresolved) {
        found.push_back(refusedCandidate(std::move(path), "not-a-runtime (a link that does not resolve)"));
        found.back().recordsPath = false;
    }
    return found;
}
