// The launch configuration as a function of its inputs: the application's
// Info.plist, its options files, the command line, the environment and the
// chosen runtime become the JVM options, the main class, the application
// arguments, the working directory and the locale. configure() reads files but
// changes no process state; its caller applies the working directory and LANG
// (applyLaunchState). The launcher, `vtl-bundle check` and the benchmarks call it.
//
// The unit lives in three files: Launcher_descriptor.cpp (the steps),
// Launcher_options.cpp (options files and option lists), Launcher_variables.cpp
// (variables and path lists).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mac_installer/Launcher.h"
#include "platform/FileManager.h"
#include "platform/PlistValue.h"

// The runtime the configuration is for (none judged: no version, major -1).
struct ChosenRuntime {
    std::optional<std::string> bundlePath;
    std::optional<std::string> version;
    int32_t majorVersion = -1;
};

using EnvironmentList = std::vector<std::pair<std::string, std::string>>;
// This process's environment, in the platform's order.
EnvironmentList processEnvironment();

struct LaunchInputs {
    std::string bundlePath;               // the application bundle (B)
    platform::PlistValue infoDictionary;  // its Info.plist
    std::vector<std::string> arguments;   // the process's arguments, index 0 the program
    EnvironmentList environment;          // in the order the platform lists it
    std::optional<std::string> locale;    // the user's AppleLocale preference
    std::string homeDirectory;            // what a leading "~" names
    std::string temporaryDirectory;       // ${launcher:sys.tempDir}
    std::string currentDirectory;         // where the launcher was started
    ChosenRuntime runtime;
    bool dockOptions = false;  // "-Xdock:" options (only where there is a dock)
    bool logErrors = true;     // error lines too, not only the diagnostics

    // The inputs of this process: its environment, arguments, locale and directories.
    static LaunchInputs ofProcess(std::string bundlePath, platform::PlistValue infoDictionary,
                                  std::vector<std::string> arguments, ChosenRuntime runtime);
};

// Something the configuration met: key is the Info.plist key ("JavaVM.ClassPath")
// or the file it concerns. An error is what stops the launch; a warning what it
// passes over or works around.
struct ConfigDiagnostic {
    enum class Severity { error, warning };
    Severity severity;
    std::string key;
    std::string reason;
};

struct LaunchConfig {
    std::vector<std::string> options;
    std::optional<std::string> mainClass;
    std::vector<std::string> arguments;
    std::string workingDirectory;     // the directory the Java program starts in
    std::optional<std::string> lang;  // LANG to set, when the environment has none
    bool startOnMainThread = false;
    std::optional<std::string> classPath;           // as resolved for "-Djava.class.path="
    std::optional<std::string> classPathAsWritten;  // before its entries were resolved
    std::vector<ConfigDiagnostic> diagnostics;
};

LaunchConfig configure(const LaunchInputs& inputs);
// Makes the working directory current (a failure is logged) and sets LANG when unset.
void applyLaunchState(const LaunchConfig& config, platform::FileManager& fileManager);

// The bound on any one text the configuration builds, and on the bytes all its
// variable expansions add together.
constexpr size_t kMaxConfigurationText = size_t(16) << 20;
// At most this many options come from the options files of one launch: no
// command line can carry more (each costs a pointer of the kernel's argument space).
constexpr size_t kMaxOptionsFromFiles = size_t(1) << 18;

// The longest argument the kernel hands a new program (MAX_ARG_STRLEN, its NUL included).
constexpr size_t kMaxArgumentBytes = 131072;

// The major version of the runtime at path, from its version text (1.8.0_x
// gives 8); -1 when it has none.
int32_t runtimeMajorVersion(const std::string& runtimePath);

// A "-Djava.class.path=" option too long for one argument of a command line:
// for a Java 9 or later child it moves into an argument file in directory,
// which "@file" names in its place (returned: the file's path); an older Java
// reads no argument files, so the launch is refused with a platform::Exception
// naming the limit. Nothing changes when every option fits; directory is asked
// for only when a file is written.
std::optional<std::string> passLongClassPath(std::vector<std::string>& options, int32_t javaMajorVersion,
                                             const std::function<std::string()>& directory);
// Why a class path of this length cannot reach a Java 8 child, or none when it fits.
std::optional<std::string> classPathLimitReason(size_t classPathLength);

// A leading "~" (alone or before "/") replaced by home; a "~" elsewhere is a letter.
std::string withHomeDirectory(std::string path, std::string_view home);

// --- the pieces configure() is made of

// The launcher's variables and the environment's, expanded in one pass (see
// Launcher_variables.cpp). Tokens rank in the order the replacements apply;
// an inserted value is expanded only by tokens that rank after its own, each
// variable's expansion is computed once, and no text grows past the bound.
class VariableExpander {
  public:
    VariableExpander(std::string bundlePath, std::string temporaryDirectory,
                     const std::optional<std::string>& runtimeBundlePath, const EnvironmentList& environment);

    std::string expand(std::string_view text);
    // The class-path rules of an entry list; relative wildcard directories are
    // listed from `directory` (empty: the process's current directory).
    std::optional<std::string> resolveArtifactPath(const std::optional<std::string>& path,
                                                   const std::string& directory) const;
    std::optional<std::string> environmentValue(std::string_view name) const;
    // An expansion stopped at the bound in this configuration.
    bool boundReached() const { return boundReached_; }
    void setLogErrors(bool on) { logErrors_ = on; }

  private:
    struct Token {
        size_t length = 0;
        int rank = -1;  // -1: none
    };
    Token tokenAt(std::string_view text, size_t at, int minRank, size_t& nextClose) const;
    std::string_view valueOf(int rank) const;

    std::vector<std::string> fixedValues_;  // ranks 0 to 4; jvmHome empty when absent
    bool hasJvmHome_ = false;
    const EnvironmentList& environment_;
    std::unordered_map<std::string_view, int> environmentRanks_;
    std::vector<std::optional<std::string>> memo_;  // the expansion of each rank's value
    size_t memoBytes_ = 0;
    size_t growth_ = 0;  // bytes all expansions have added
    bool boundReached_ = false;
    bool logErrors_ = true;
};

// What the options files of one launch read so far; once a bound is reached no
// further file is read in this launch.
using OptionsFileBudget = Launcher::OptionsFileBudget;

struct OptionsContext {
    const std::string& bundlePath;
    const std::string& homeDirectory;
    const std::string& directory;  // relative file names start here (empty: the process's directory)
    VariableExpander& expander;
    OptionsFileBudget& budget;
    std::vector<ConfigDiagnostic>* diagnostics = nullptr;
    bool reportMissing = true;  // a named file that cannot be read is a diagnostic
    std::string origin;         // the key that names the file or list being read
    bool logErrors = true;
};

std::optional<std::string> readOptionsFile(OptionsContext& context, const std::optional<std::string>& path,
                                           std::vector<std::string>& options, std::optional<std::string> classPath);
std::optional<std::string> addPredefinedOptions(OptionsContext& context, const platform::PlistValue& list,
                                                std::vector<std::string>& options,
                                                std::optional<std::string> classPath);

// --- the former face, kept for its callers: configure(), then its state applied.
struct LaunchDescriptorSource {
    std::string bundlePath;                      // the application bundle (B)
    const platform::PlistValue& infoDictionary;  // its Info.plist
    const std::vector<std::string>& arguments;   // the process's arguments, index 0 the program
};

void readJavaParameters(Launcher& launcher, const LaunchDescriptorSource& source, platform::FileManager& fileManager,
                        std::vector<std::string>& options, std::optional<std::string>& mainClass,
                        std::vector<std::string>& args, bool* firstThread);
