/*
 * Tells which of two on-disk forms a Java runtime has, finds its home, java program and launcher
 * library, and describes a plain home as a bundle from its release file. One template decides the
 * form for a disk directory, a TreeView or a directory inside one, so all of them follow the same
 * tests. The javaHome and javaExecutable functions say where a part belongs without checking that
 * bin/java is there, while launcherLibrary and open look for the files themselves. In open, the
 * checks run in order and the first that fails gives the refusal.
 */
#include "mac_installer/JavaRuntime.h"

#include <array>
#include <cctype>
#include <string_view>

#include "platform/FileManager.h"
#include "platform/RuntimeFiles.h"

namespace javaruntime {

namespace {

using platform::stringByAppendingPathComponent;

// Both views point into string literals; an entry made from a temporary string would dangle.
struct Vendor {
    std::string_view implementor;  // the beginning of IMPLEMENTOR
    std::string_view prefix;
};
// Keep in step with the table in the README.
constexpr std::array<Vendor, 9> kVendors = {{
    {"Oracle", "com.oracle.java"},
    {"Eclipse Adoptium", "net.temurin"},
    {"Azul", "com.azul.zulu"},
    {"Amazon", "com.amazon.corretto"},
    {"BellSoft", "com.bell-sw.liberica"},
    {"Microsoft", "com.microsoft"},
    {"SAP", "com.sap.sapmachine"},
    {"JetBrains", "com.jetbrains.jbr"},
    {"GraalVM", "org.graalvm"},
}};
constexpr std::string_view kOtherVendor = "net.java.openjdk";

bool startsWithIgnoringCase(std::string_view text, std::string_view start) {
    if (text.size() < start.size()) return false;
    // The length test above keeps text[i] in range. tolower is undefined for negative values, so
    // each char goes through unsigned char first.
    for (size_t i = 0; i < start.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(start[i])))
            return false;
    return true;
}

}  // namespace

namespace {

// The form of the directory `dir`, testing each file once: release and bin/java
// are kept for the probe of a plain home (bin/java is only looked at when
// release is missing).
template <class View>
Form formIn(const View& dir, platform::FileStatus& release, std::optional<platform::FileStatus>& java) {
    // Tested first, so a directory with both Contents/Info.plist and a release file counts as a
    // bundle. On this return neither output has been filled in.
    if (dir.status("Contents/Info.plist").regular) return Form::bundle;
    release = dir.status("release");
    // Existence is enough here: even a directory named release makes this a plain home, and open()
    // refuses it later for not being a regular file.
    if (release.exists) return Form::plainHome;
    java = dir.status("bin/java");
    return java->exists ? Form::plainHome : Form::other;
}

}  // namespace

Form formOf(const std::string& path) {
    platform::FileStatus release;
    std::optional<platform::FileStatus> java;
    return formIn(platform::DirectoryView(path), release, java);
}

// A directory of a tree seen as a tree of its own.
struct Below {
    // Held by reference, so a Below must not outlive the tree it looks into.
    const TreeView& tree;
    std::string prefix;
    // With prefix "jdk-17", "bin/java" becomes "jdk-17/bin/java"; an empty prefix adds no slash,
    // which keeps the path relative.
    std::string path(const std::string& relative) const { return prefix.empty() ? relative : prefix + "/" + relative; }
    platform::FileStatus status(const std::string& relative) const { return tree.status(path(relative)); }
};

Form formIn(const TreeView& tree, const std::string& root) {
    platform::FileStatus release;
    std::optional<platform::FileStatus> java;
    return formIn(Below{tree, root}, release, java);
}

// The Java home of the runtime at `root`, relative to the tree's top.
std::string javaHomeIn(const TreeView& tree, const std::string& root) {
    const Below below{tree, root};
    if (formIn(tree, root) == Form::plainHome) return root;
    // Form::other also comes here and is laid out like a bundle. The nested jre wins when it
    // exists.
    return below.path(below.status("Contents/Home/jre").exists ? "Contents/Home/jre" : "Contents/Home");
}

DiskTree::DiskTree(const std::string& path) : path_(path), view_(path) {}

platform::FileStatus DiskTree::status(const std::string& relative) const {
    // An empty path means the top itself, which the view answers for directly.
    return relative.empty() ? platform::FileStatus{view_.exists(), false} : view_.status(relative);
}

std::vector<std::string> DiskTree::topEntries() const {
    // A directory that cannot be listed looks empty, so unpackedRuntimeRoot finds no single entry
    // in it.
    return view_.contents(".").value_or(std::vector<std::string>());
}

bool DiskTree::isRealDirectory(const std::string& entry) const {
    return platform::isRealDirectory(stringByAppendingPathComponent(path_, entry));
}

std::string unpackedRuntimeRoot(const TreeView& tree) {
    if (formIn(tree, "") != Form::other) return "";
    const std::vector<std::string> entries = tree.topEntries();
    // A second top entry, even a stray text file, makes the answer "". The test also guarantees
    // that front() below has an element.
    if (entries.size() != 1) return "";
    // A link would lead out of what the archive unpacked.
    if (!tree.isRealDirectory(entries.front()) || formIn(tree, entries.front()) != Form::plainHome) return "";
    return entries.front();
}

std::string javaExecutableIn(const TreeView& tree, const std::string& root) {
    // javaHomeIn's result already includes root, so it serves as the whole prefix: a plain home at
    // jdk-17.0.2 gives jdk-17.0.2/bin/java.
    return Below{tree, javaHomeIn(tree, root)}.path("bin/java");
}

std::string javaHome(const std::string& path) {
    const std::string home = javaHomeIn(DiskTree(path), "");
    // An empty home means the directory itself is the Java home, and path is returned unchanged.
    return home.empty() ? path : stringByAppendingPathComponent(path, home);
}

std::string javaExecutable(const std::string& path) {
    return stringByAppendingPathComponent(javaHome(path), "bin/java");
}

namespace {

std::optional<std::string> plainHomeLibrary(const platform::DirectoryView& home, const std::string& path) {
    for (const char* rel : {"lib/libjli.so", "lib/jli/libjli.so"})
        if (home.status(rel).exists) return stringByAppendingPathComponent(path, rel);
    // Java 8 keeps it below a directory named after the architecture.
    for (const std::string libDir : {"lib", "jre/lib"}) {
        std::string dir = stringByAppendingPathComponent(path, libDir);
        // A libDir that cannot be listed counts as empty and the search moves on. Every entry is
        // tried as an architecture name, in the order the listing gives.
        for (const std::string& arch : home.contents(libDir).value_or(std::vector<std::string>()))
            if (home.status(libDir + "/" + arch + "/jli/libjli.so").exists) return dir + "/" + arch + "/jli/libjli.so";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> launcherLibrary(const std::string& path, const platform::Bundle* opened) {
    // An opened plain home names its library as its executable.
    if (opened) {
        std::optional<std::string> executable = opened->executablePath();
        // The bundle may name an executable that is not on disk, so the file is checked before it
        // is returned.
        if (executable && platform::FileManager().fileExistsAtPath(*executable)) return executable;
        return std::nullopt;
    }
    platform::DirectoryView home(path);
    platform::FileStatus release;
    std::optional<platform::FileStatus> java;
    return formIn(home, release, java) == Form::plainHome ? plainHomeLibrary(home, path) : std::nullopt;
}

std::string vendorIdentifier(const std::optional<std::string>& implementor, bool hasCompiler) {
    std::string_view prefix = kOtherVendor;
    if (implementor)
        for (const Vendor& v : kVendors)
            if (startsWithIgnoringCase(*implementor, v.implementor)) {
                prefix = v.prefix;
                // The first match wins, so an entry whose implementor begins with another entry's
                // must stand before it. "Azul Systems, Inc." with a compiler gives
                // com.azul.zulu.jdk.
                break;
            }
    return std::string(prefix) + (hasCompiler ? ".jdk" : ".jre");
}

Opened open(const std::string& path, bool runtimesOnly) {
    // One look at the directory; each file below it is tested once.
    platform::DirectoryView home(path);
    if (!home.exists()) return {nullptr, "not-a-runtime (nothing at this path)"};
    if (!home.isDirectory()) return {nullptr, "not-a-runtime (not a directory)"};
    platform::FileStatus release;
    std::optional<platform::FileStatus> java;
    const Form form = formIn(home, release, java);
    // Neither a bundle nor a refusal is returned, so callers must not take a missing refusal for
    // success.
    if (form == Form::other && runtimesOnly) return {nullptr, std::nullopt, form};
    if (form != Form::plainHome) return {platform::Bundle::open(path), std::nullopt, form};

    if (!release.regular) return {nullptr, "not-a-runtime (no release file)", form};
    // formIn stops at an existing release file before it looks at bin/java, so the status is
    // fetched here, ahead of the dereference below.
    if (!java) java = home.status("bin/java");
    if (!java->regular || !home.mayExecute("bin/java"))
        return {nullptr, "not-a-runtime (no executable bin/java)", form};
    std::optional<std::string> library = plainHomeLibrary(home, path);
    if (!library) return {nullptr, "not-a-runtime (no lib/libjli.so)", form};
    platform::ReleaseFile read = home.readReleaseFile("release");
    if (read.status != platform::ReleaseFile::Status::ok)
        return {nullptr, "unreadable (release: " + read.problem + ")", form};
    auto value = [&](const char* key) -> std::optional<std::string> {
        auto it = read.values.find(key);
        return it == read.values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    std::optional<std::string> version = value("JAVA_VERSION");
    // An empty version is refused like a missing one. IMPLEMENTOR may be absent: JVMVendor is then
    // left out and the identifier takes the fallback prefix.
    if (!version || version->empty()) return {nullptr, "not-a-runtime (release names no JAVA_VERSION)", form};
    std::optional<std::string> implementor = value("IMPLEMENTOR");

    platform::PlistValue::Dictionary javaVM{{"JVMVersion", platform::PlistValue::string(*version)}};
    if (implementor) javaVM["JVMVendor"] = platform::PlistValue::string(*implementor);
    bool hasCompiler = home.status("bin/javac").regular && home.mayExecute("bin/javac");
    platform::PlistValue::Dictionary info{
        {"CFBundleIdentifier", platform::PlistValue::string(vendorIdentifier(implementor, hasCompiler))},
        {"JavaVM", platform::PlistValue::dictionary(std::move(javaVM))}};
    // "/opt/jdk//" becomes "/opt/jdk", while a lone "/" is kept.
    std::string normalized = path;
    while (normalized.size() > 1 && normalized.back() == '/') normalized.pop_back();
    return {platform::Bundle::describing(normalized, platform::PlistValue::dictionary(std::move(info)), *library),
            std::nullopt, form};
}

}  // namespace javaruntime
