// Launcher carries the chosen Java runtime between discovery and launch. Its
// operations are implemented in files named after what they do:
//   Launcher.cpp            construction
//   Launcher_load.cpp       the argument-file mode of the in-process launcher
//   Launcher_alerts.cpp     error alerts from the message catalogue
//   Launcher_texts.cpp      the built-in English texts of the alerts
//   Launcher_launch.cpp     binding the runtime's launcher library, JLI_Launch
//   Launcher_restart.cpp    continuing a launch after the launcher library restarted us
//   Launcher_versions.cpp   version strings: classes, tokens, ordering, bounds
//   Launcher_check.cpp      the runtime candidate check, the probe of one candidate
//   Launcher_scan.cpp       directory probe and the standard locations
//   Launcher_search.cpp     the runtime search order
//   Launcher_variables.cpp  variable substitution and class-path resolution
//   Launcher_options.cpp    VM options files
//   Launcher_descriptor.cpp the launch descriptor reader
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "platform/FileManager.h"
#include "platform/PlistValue.h"

// What the application asks of a runtime, read once from its Info.plist.
struct RuntimeRequirements {
    std::optional<std::string> minVersion;
    std::optional<std::string> maxVersion;
    std::optional<std::string> vmIdPrefix;
    bool allowBeta = false;

    static RuntimeRequirements ofApplication(const platform::PlistValue& info);
    // No bounds, any vendor, betas allowed: the own runtime and the argument file's.
    static RuntimeRequirements any() { return {std::nullopt, std::nullopt, std::nullopt, true}; }
};

// A candidate the search examined and refused. The reason begins with one of
// below-minimum, above-maximum, pre-release, identifier, architecture,
// not-a-runtime, unreadable; details follow in parentheses.
struct RuntimeRefusal {
    std::string path;
    std::string reason;
};

class Launcher {
  public:
    Launcher();
    static std::unique_ptr<Launcher> launcher();

    // --- in-process mode
    Launcher& load(const char* programPath, const char* argumentFile);
    int32_t launch();

    // On Linux the launcher library may re-execute this executable with the
    // JVM vector as its whole command line (when LD_LIBRARY_PATH names another
    // runtime's libjvm.so). launch() leaves a marker for the restarted process.
    struct RestartState {
        std::string bundlePath;
        std::optional<std::string> javaVersion;
        bool plugin = false;
    };
    // Takes (and removes) the marker; a state only when it was left for this very process.
    static std::optional<RestartState> takeRestartState();
    // Fills the runtime fields and the launch state from the marker and the
    // restarted command line, which is the already expanded JVM vector.
    Launcher& resume(const RestartState& state, int count, char** vector);
    // Records this process's id and runtime for a restarted process to find,
    // only where the library may restart it: otherwise the marker would reach
    // every process the Java program starts.
    void leaveRestartMarker() const;

    // --- alerts (infos may be absent)
    static void displayError(const std::string& key);
    static void displayError(const std::string& key, const std::optional<std::string>& info);
    static void displayError(const std::string& key, const std::optional<std::string>& info1,
                             const std::optional<std::string>& info2);
    // The same with a details text shown under the message (empty: none;
    // left out when the message already shows it).
    static void displayError(const std::string& key, const std::optional<std::string>& info1,
                             const std::optional<std::string>& info2, const std::string& details);
    // "AppleJavaMinVersionError" with this Launcher's rejection report.
    void displayNoSuitableRuntime() const;
    // The text of a key the launcher uses: from bundle's string tables, else
    // the built-in English text, else the key itself.
    static std::string localizedText(const platform::Bundle& bundle, const std::string& key);
    // The built-in English text of a key the launcher uses; the second form
    // reads without its first value.
    static std::optional<std::string> builtInText(const std::string& key, bool withValues = true);

    // --- launch configuration
    void readJavaParameters(platform::FileManager& fileManager, std::vector<std::string>& options,
                            std::optional<std::string>& mainClass, std::vector<std::string>& args, bool* firstThread);

    std::optional<std::string> addPredefinedOptions(const platform::PlistValue& list, std::vector<std::string>& options,
                                                    const std::string& bundlePath,
                                                    std::optional<std::string> classPath);
    std::optional<std::string> readOptionsFile(const std::optional<std::string>& path,
                                               std::vector<std::string>& options, std::optional<std::string> classPath,
                                               const std::string& bundlePath);

    // What the options files of this launch have read so far; once a bound
    // is reached no further file is read in this launch.
    struct OptionsFileBudget {
        size_t includedFiles = 0;  // followed through "-include-options"
        size_t bytes = 0;
        size_t options = 0;       // options taken from the files
        bool optionsCut = false;  // further options were dropped
        bool exhausted = false;
    };
    OptionsFileBudget optionsFileBudget;

    std::optional<std::string> replaceVariables(const std::optional<std::string>& value) const;
    std::optional<std::string> resolveArtifactPath(const std::optional<std::string>& path) const;

    // --- version strings (pure)
    bool isBetaVersion(const std::optional<std::string>& version) const;
    int typeOfCharacter(const std::string& s) const;  // 0 digit, 1 text, 2 separator
    std::vector<std::string> splitVersionString(const std::string& s) const;
    int compareVersion(const std::string& first, const std::string& second) const;  // -1, 0, +1
    std::string removeJrePrefix(const std::string& s) const;
    static bool compareVersion(const std::optional<std::string>& bound, const std::vector<std::string>& versionList,
                               bool max);

    // --- runtime discovery
    std::optional<std::string> checkJavaVersion(const std::optional<std::string>& minVersion,
                                                const std::optional<std::string>& maxVersion, bool allowBeta,
                                                bool plugin, const std::optional<std::string>& requiredVmPrefix);
    static std::optional<std::string> getJavaMinVersion();
    std::optional<std::string> findJavaBundle(bool otherInstallations);
    void findDirectoryJavaBundle(const std::optional<std::string>& directory, platform::FileManager& fileManager,
                                 const std::optional<std::string>& minVersion,
                                 const std::optional<std::string>& maxVersion,
                                 const std::optional<std::string>& requiredVmIdPrefix, bool allowBeta);
    void findPublicJavaBundle(platform::FileManager& fileManager, const std::optional<std::string>& minVersion,
                              const std::optional<std::string>& maxVersion,
                              const std::optional<std::string>& requiredVmIdPrefix, bool allowBeta);
    void findDirectoryJavaBundle(const std::optional<std::string>& directory, platform::FileManager& fileManager,
                                 const RuntimeRequirements& requirements);
    void findPublicJavaBundle(platform::FileManager& fileManager, const RuntimeRequirements& requirements);
    // The directories Linux keeps runtimes in, pooled and tried newest release first.
    void findLinuxJavaBundle(platform::FileManager& fileManager, const RuntimeRequirements& requirements);
    static std::vector<std::string> linuxRuntimeDirectories();

    // One candidate: opens the runtime at path into javaBundle (javaBundlePath
    // := path), judges it, and keeps it when accepted; otherwise releases it
    // and records why. Stores the check's result in launchJavaVersion.
    bool probeRuntime(const std::string& path, const RuntimeRequirements& requirements, bool plugin = false);
    // Judges the runtime already open in javaBundle: its launcher library's
    // architecture, then the candidate check. Records a refusal; keeps the handle.
    bool judgeRuntime(const std::string& path, const RuntimeRequirements& requirements, bool plugin);
    void refuse(const std::string& path, const std::string& reason);
    // "no suitable Java runtime; candidates examined:" and one line a refusal.
    std::string refusalReport() const;

    // --- the chosen runtime
    std::unique_ptr<platform::Bundle> javaBundle;
    std::optional<std::string> javaBundlePath;
    std::optional<std::string> javaVersion;
    int32_t javaMajorVersion = -1;
    bool pluginUsed = false;
    // Every candidate refused by this Launcher's searches, in search order.
    std::vector<RuntimeRefusal> refusals;
    // Why the last checkJavaVersion call rejected its candidate.
    std::optional<std::string> checkRefusal;
    // The argument file's runtime cannot be loaded by this launcher (its
    // launcher library's architecture); launch() raises this reason.
    std::optional<std::string> loadRefusal;
    // The JVM vector has been through "@" expansion already (a restarted launch).
    bool argumentsExpanded = false;
    // This process is the restarted one; the library does not restart it again.
    bool restarted = false;
};
