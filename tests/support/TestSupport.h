// Helpers shared by every test area: temporary trees, files, child processes
// and runtime bundles made from the machine's real JDK.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlistValue.h"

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

struct ProcessResult {
    int status = -1;  // exit code, or 128 + signal
    bool signaled = false;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::map<std::string, std::optional<std::string>> env;  // nullopt removes the variable
    bool clearEnv = false;                                  // start from an empty environment
    std::optional<std::string> stdinData;                   // else /dev/null
    std::optional<std::string> cwd;
    int timeoutSeconds = 120;
};

// The argument and environment vectors of a child: the current environment
// (unless cleared) with the given changes. The pointers live as long as the object.
class SpawnVectors {
  public:
    SpawnVectors(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
                 bool clearEnv = false);
    char** args() { return args_.data(); }
    char** envp() { return envp_.data(); }

  private:
    std::vector<std::string> argStore_, envStore_;
    std::vector<char*> args_, envp_;
};

// Runs a program (no shell) and captures its output.
ProcessResult run(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The machine's JDK home (a real directory under /usr/lib/jvm, JDK 17 preferred).
std::string jdkHome();
// Compiled test Java programs (tests/java/*.java), for -cp.
std::string javaClassesDir();
// The built launcher executable and the directory it lives in.
std::string launcherPath();
std::string binDir();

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

// An application bundle <path> with Contents/Info.plist and Contents/MacOS holding
// a copy of everything in build/bin, the launcher under the name `name`.
// Returns the path of the executable inside it.
std::string makeAppBundle(const std::string& path, const std::string& name, const platform::PlistValue& info);

// Builds a dictionary from key/value pairs.
platform::PlistValue dict(std::initializer_list<std::pair<const std::string, platform::PlistValue>> entries);
platform::PlistValue str(const std::string& s);
platform::PlistValue strings(const std::vector<std::string>& items);

}  // namespace testsupport
