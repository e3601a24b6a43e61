// The two forms a Java runtime takes on disk, and where its parts lie in each.
// A runtime bundle has Contents/Info.plist, its Java home is Contents/Home/jre
// or Contents/Home, and its executable is the launcher library. A plain
// runtime home (what JDK packages and vendor archives unpack to) has a release
// file, bin/java and lib/libjli.so; the directory itself is the Java home.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "platform/RuntimeFiles.h"

namespace javaruntime {

enum class Form {
    bundle,     // Contents/Info.plist
    plainHome,  // no Contents/Info.plist, but a release file or bin/java
    other,      // neither: opened as a bundle, as any directory is
};
Form formOf(const std::string& path);

std::string javaHome(const std::string& path);
std::string javaExecutable(const std::string& path);
// A tree a runtime archive unpacks to, seen on disk after the unpacking or in
// the archive's listing before it (what `vtl-bundle` judges), so that both
// find the runtime by one rule. Paths are relative to the tree's top.
class TreeView {
  public:
    virtual ~TreeView() = default;
    virtual platform::FileStatus status(const std::string& relative) const = 0;  // links followed
    virtual std::vector<std::string> topEntries() const = 0;
    virtual bool isRealDirectory(const std::string& entry) const = 0;  // a directory and not a link to one
};
// The tree of the directory at `path`.
class DiskTree : public TreeView {
  public:
    explicit DiskTree(const std::string& path);
    platform::FileStatus status(const std::string& relative) const override;
    std::vector<std::string> topEntries() const override;
    bool isRealDirectory(const std::string& entry) const override;

  private:
    std::string path_;
    platform::DirectoryView view_;
};
// Where the runtime of an unpacked archive lies, relative to its top: "" when
// the tree is one (a bundle's Contents, or a plain home), else the one top
// directory that is a plain home (jdk-17.0.2/bin/java, jdk-17.0.2/release, as
// vendors ship); "" for anything else, which then holds no Java.
std::string unpackedRuntimeRoot(const TreeView& tree);
// javaExecutable of the runtime at `root` in the tree, relative to its top.
std::string javaExecutableIn(const TreeView& tree, const std::string& root);

// The launcher library that exists: for a plain home the first of lib/libjli.so,
// lib/jli/libjli.so, lib/<arch>/jli/libjli.so, jre/lib/<arch>/jli/libjli.so;
// for a bundle its executable. nullopt when there is none.
std::optional<std::string> launcherLibrary(const std::string& path, const platform::Bundle* opened);

// A runtime opened for the candidate check. A plain home is described from its
// release file: JavaVM/JVMVersion from JAVA_VERSION, JavaVM/JVMVendor from
// IMPLEMENTOR and CFBundleIdentifier from vendorIdentifier(). When it cannot
// be opened, `refusal` says why ("not-a-runtime (...)", "unreadable (...)").
// With `runtimesOnly` a directory of neither form is not opened (and nothing
// is refused): scans pass such entries over.
struct Opened {
    std::unique_ptr<platform::Bundle> bundle;
    std::optional<std::string> refusal;
    Form form = Form::other;
};
Opened open(const std::string& path, bool runtimesOnly = false);

// The identifier a plain home stands under for the vendor-prefix rule: the
// vendor's prefix by the beginning of IMPLEMENTOR (any case), net.java.openjdk
// for every other build, then ".jdk" with a compiler, else ".jre".
std::string vendorIdentifier(const std::optional<std::string>& implementor, bool hasCompiler);

}  // namespace javaruntime
