// The directory probe and the scan of the system's standard runtime locations.
#include <algorithm>
#include <map>
#include <set>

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

}  // namespace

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

bool Launcher::findUserJavaBundle(platform::FileManager& fileManager, const RuntimeRequirements& requirements,
                                  std::set<std::string>& examined) {
    std::vector<std::pair<const char*, std::string>> places;
    std::optional<std::string> javaHome = platform::environmentVariable("JAVA_HOME");
    if (javaHome && !javaHome->empty()) places.emplace_back("JAVA_HOME", *javaHome);
    if (std::optional<std::string> onPath = homeOfJavaOnPath()) places.emplace_back("java on PATH", *onPath);
    for (const auto& [what, path] : places) {
        if (!examined.insert(platform::realPath(path).value_or(path)).second) {
            _DLog("%s names %@, examined already", what, path);
            continue;
        }
        _DLog("%s names %@", what, path);
        if (!fileManager.fileExistsAtPath(path)) {
            refuse(path, "not-a-runtime (nothing at this path)");
            continue;
        }
        if (probeRuntime(path, requirements)) return true;
    }
    return false;
}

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
    if (!directory) return;
    javaBundlePath = replaceVariables(directory);
    if (!fileManager.fileExistsAtPath(*javaBundlePath)) {
        refuse(*javaBundlePath, "not-a-runtime (nothing at this path)");
        return;
    }
    probeRuntime(*javaBundlePath, requirements);
}

void Launcher::findPublicJavaBundle(platform::FileManager& fileManager, const RuntimeRequirements& requirements) {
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
                if (judgeRuntime(kPluginPath, requirements, true)) {
                    javaBundlePath = kPluginPath;
                    pluginUsed = true;
                    return;
                }
            } else {
                refuse(kPluginPath, platform::format("identifier (%@ is not a plug-in of Oracle's)", identifier));
            }
            javaBundle.reset();
        }
    }
    if (javaBundle) return;

    // Real paths of the runtimes judged so far: each directory counts once.
    std::set<std::string> examined;
    auto listed = fileManager.contentsOfDirectoryAtPath(kVirtualMachinesPath);
    if (listed) {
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
            std::string path = platform::stringByAppendingPathComponent(kVirtualMachinesPath, name);
            _DLog("checking %@", path);
            if (probeRuntime(path, requirements)) return;
            // JAVA_HOME may name the bundle's Contents/Home.
            for (const std::string& p : {path, path + "/Contents/Home"})
                if (std::optional<std::string> real = platform::realPath(p)) examined.insert(*real);
        }
    }
    // Neither macOS location gave a runtime (on Linux neither exists): the
    // user's own choice, then the places Linux keeps runtimes.
    if (findUserJavaBundle(fileManager, requirements, examined)) return;
    findLinuxJavaBundle(fileManager, requirements, examined);
}

std::vector<std::string> Launcher::linuxRuntimeDirectories() {
    std::string home = platform::homeDirectory();
    std::optional<std::string> sdkman = platform::environmentVariable("SDKMAN_DIR");
    std::string sdkmanDir = sdkman && !sdkman->empty() ? *sdkman : home + "/.sdkman";
    return {"/usr/lib/jvm", "/usr/lib64/jvm", "/usr/java", "/opt/java", sdkmanDir + "/candidates/java",
            home + "/.jdks"};
}

void Launcher::findLinuxJavaBundle(platform::FileManager& fileManager, const RuntimeRequirements& requirements,
                                   const std::set<std::string>& examined) {
    struct Candidate {
        std::string path;
        std::optional<std::string> version;  // from its descriptor; none sorts last
        bool linked;                         // a link to another entry's runtime
    };
    // One candidate per real directory: the entry that is the directory itself
    // (not a link to it), else the first by path.
    std::map<std::string, Candidate> byRealPath;
    std::vector<Candidate> unresolved;
    for (const std::string& dir : linuxRuntimeDirectories()) {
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
                if (!real) unresolved.push_back({path, std::nullopt, true});
                continue;
            }
            if (examined.count(*real)) continue;
            Candidate c{path, std::nullopt, *real != path};
            auto [it, added] = byRealPath.emplace(*real, c);
            if (!added &&
                ((it->second.linked && !c.linked) || (it->second.linked == c.linked && path < it->second.path)))
                it->second = c;
        }
    }
    // Each candidate is opened once: for its version here, and judged below.
    struct Opened {
        Candidate candidate;
        javaruntime::Opened runtime;
        std::vector<versions::Token> key;
    };
    std::vector<Opened> pool;
    pool.reserve(byRealPath.size());
    for (auto& [real, c] : byRealPath) {
        // A documentation folder, a source tree: nothing that claims to be a
        // runtime is passed over. Every entry of one real directory has its form.
        Opened o{c, javaruntime::open(c.path, true), {}};
        if (!o.runtime.bundle && !o.runtime.refusal) continue;
        if (o.runtime.bundle)
            if (const platform::PlistValue* javaVM = o.runtime.bundle->infoDictionary().get("JavaVM"))
                o.candidate.version = javaVM->stringForKey("JVMVersion");
        pool.push_back(std::move(o));
    }
    for (Opened& o : pool)
        if (o.candidate.version) o.key = versions::tokenize(*o.candidate.version);
    // Newest version first; no version last; ties by path.
    std::sort(pool.begin(), pool.end(), [](const Opened& a, const Opened& b) {
        if (bool(a.candidate.version) != bool(b.candidate.version)) return bool(a.candidate.version);
        int c = a.candidate.version ? versions::compareTokens(a.key, b.key) : 0;
        return c != 0 ? c > 0 : a.candidate.path < b.candidate.path;
    });
    std::vector<std::string> paths;
    paths.reserve(pool.size());
    for (const Opened& o : pool) paths.push_back(o.candidate.path);
    _DLog("Linux runtimes %@", paths);

    for (Opened& o : pool) {
        const std::string& path = o.candidate.path;
        _DLog("checking %@", path);
        javaBundlePath = path;
        javaBundle = std::move(o.runtime.bundle);
        if (!javaBundle) {
            launchJavaVersion.reset();
            refuse(path, o.runtime.refusal.value_or("not-a-runtime"));
            continue;
        }
        if (judgeRuntime(path, requirements, false)) return;
        javaBundle.reset();
    }
    for (const Candidate& c : unresolved) refuse(c.path, "not-a-runtime (a link that does not resolve)");
}
