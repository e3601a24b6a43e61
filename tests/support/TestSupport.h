// Helpers shared by every test area: temporary trees, files, the process
// environment and standard error, child processes (Process.h) and runtime
// bundles made from the machine's real JDK.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlistValue.h"
#include "tests/support/Process.h"

namespace testsupport {

// A private temporary directory, removed with everything in it at scope end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& contents, unsigned mode = 0644);
std::string readFile(const std::string& path);
bool exists(const std::string& path);  // lstat: a dangling link exists
void makeDirs(const std::string& path);

// Sets environment variables for a scope: each one named to it gets back,
// at scope end, the value it had before (or is removed again).
class EnvGuard {
  public:
    EnvGuard() = default;
    // Only remembers these names: the test may change them as it likes.
    explicit EnvGuard(const std::vector<std::string>& names);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    // nullopt removes the variable.
    void set(const std::string& name, const std::optional<std::string>& value);

  private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

// Sends standard error (where the system log goes) to a file until text() or scope end.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Everything written so far; capturing ends.
    std::string text();

  private:
    void stop();
    int saved_ = -1;
    int file_ = -1;
};

// How often part occurs in text, not overlapping; 0 for an empty part.
size_t countOf(const std::string& text, const std::string& part);

// text with every occurrence of pattern replaced by value.
std::string replaced(std::string text, const std::string& pattern, const std::string& value);

// Entries below dir (recursively), as sorted relative paths; none for a missing dir.
std::vector<std::string> entriesBelow(const std::string& dir);

// The machine's JDK home (a real directory under /usr/lib/jvm, JDK 17 preferred).
std::string jdkHome();
// Compiled test Java programs (tests/java/*.java), for -cp.
std::string javaClassesDir();
// The built launcher executable and the directory it lives in.
std::string launcherPath();
std::string binDir();

// What a JVM inside a process built with AddressSanitizer needs: it handles
// SIGSEGV itself, and its memory is none of the leak checker's business.
extern const char* const kJvmAsanOptions;

// The environment of a child that runs the launcher, vtl-bundle, the
// single-file starter or a probe built from their code. The user's places are
// private, inside dir: HOME dir/home, XDG_CACHE_HOME dir/cache, XDG_CONFIG_HOME
// dir/config, XDG_DATA_HOME dir/data and TMPDIR dir/tmp (home, config and tmp
// are made), so that no run reads or writes the real ones, the runtime cache
// above all. Nothing else from the tests' own environment steers the run: no
// display, no locale, no diagnostics switch or cache setting, no library path,
// no runtime named by JAVA_HOME or SDKMAN_DIR, no options for a JVM. The overrides then set or (nullopt) remove
// entries.
EnvChanges childEnvironment(const std::string& dir, const EnvChanges& overrides = {});

struct RuntimeBundleOptions {
    std::string jvmVersion = "17.0.15";
    std::optional<std::string> identifier = std::string("net.java.openjdk.jdk");
    std::optional<std::string> infoString;  // CFBundleGetInfoString
    std::optional<std::string> javaHome;    // default: jdkHome()
    bool withJavaVM = true;
};
// A runtime bundle directory: Contents/Home -> the JDK home, Contents/MacOS/libjli.so ->
// ../Home/lib/libjli.so, and an Info.plist with CFBundleExecutable libjli.so.
void makeRuntimeBundle(const std::string& path, const RuntimeBundleOptions& options = {});

struct PlainHomeOptions {
    std::string version = "17.0.15";           // JAVA_VERSION of the release file
    std::optional<std::string> implementor;    // IMPLEMENTOR, written before it when set
    std::string java = "#!/bin/sh\nexit 0\n";  // bin/java (and jre/bin/java for a 1.x version with elfJava)
    // bin/java (and jre/bin/java for a 1.x version) is this program's ELF header,
    // as the java a PATH lookup must find, in place of the script above.
    bool elfJava = false;
    // lib/libjli.so is this program's ELF header, which the architecture check reads;
    // otherwise it is empty.
    bool elfLibrary = false;
    bool modules = false;  // a 4 KiB lib/modules, as a packed runtime's size shows
};
// A directory that passes for a plain runtime home, for the search and the
// tools to judge without starting it: a release file, bin/java, lib/libjli.so.
void makePlainHome(const std::string& path, const PlainHomeOptions& options = {});

// An application bundle <path> with Contents/Info.plist and Contents/MacOS holding
// a copy of everything in build/bin, the launcher under the name `name`.
// Returns the path of the executable inside it.
std::string makeAppBundle(const std::string& path, const std::string& name, const platform::PlistValue& info);

// Builds a dictionary from key/value pairs.
platform::PlistValue dict(std::initializer_list<std::pair<const std::string, platform::PlistValue>> entries);
platform::PlistValue str(const std::string& s);
platform::PlistValue strings(const std::vector<std::string>& items);

}  // namespace testsupport
