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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mac_installer/JavaRuntime.h"
#include "mac_installer/RunEnd.h"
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

// One runtime a search may take, as a place yields it.
struct RuntimeCandidate {
    std::string path;
    // The diagnostic line written when the candidate is reached.
    std::optional<std::string> note;
    // Known before it is judged: why it is no runtime (nothing at the path, a
    // link that does not resolve). Such a candidate is refused unopened.
    std::optional<std::string> refusal;
    // Opened already by its place (to sort by version, or to find the first that opens).
    std::optional<javaruntime::Opened> opened;
    // The real paths it stands for: a candidate one of which was examined
    // before in the same search is passed over.
    std::vector<std::string> identities;
    bool plugin = false;
    // The application's own runtime: judged without the application's
    // requirements and taken whatever its check says; nothing after it is tried.
    bool own = false;
    // Whether it becomes the search's last path tried.
    bool recordsPath = true;
};
// A place of the search order: asked for its candidates only when the search reaches it.
using CandidateSource = std::function<std::vector<RuntimeCandidate>()>;

// The check of one candidate: the version text when accepted, else the refusal.
struct RuntimeVerdict {
    std::optional<std::string> versionText;
    std::string javaVersion;  // the version value as read
    int32_t majorVersion = -1;
    std::optional<std::string> refusal;
};

// What a search decided: the runtime taken (if any) and every refusal on the way.
struct RuntimeChoice {
    std::optional<std::string> path;
    std::unique_ptr<platform::Bundle> bundle;
    // The taken runtime's version text; none for an own runtime its check refused.
    std::optional<std::string> versionText;
    std::optional<std::string> javaVersion;
    int32_t majorVersion = -1;
    bool plugin = false;
    bool own = false;
    std::vector<RuntimeRefusal> refusals;
    std::optional<std::string> lastPath;  // the last candidate reached
    bool judged = false;                  // a candidate went through the check
    bool accepted() const { return bool(versionText); }
};

class Launcher {
  public:
    Launcher();
    static std::unique_ptr<Launcher> launcher();

    // --- in-process mode
    Launcher& load(const char* programPath, const char* argumentFile);
    int32_t launch();

    // --- the bootstrap's Java program started in this process
    // As the runtime's bin/java would start it: the library adds
    // JDK_JAVA_OPTIONS, expands "@" files up to the main class and class-path
    // wildcards. bindLauncherLibrary() loads javaBundle's launcher library
    // (false, with the reason, when there is none to load); then
    // launchAsJavaCommand() starts the JVM with `vector`, whose entry 0 is the
    // runtime's bin/java, and returns its status.
    bool bindLauncherLibrary(std::string& error);
    int32_t launchAsJavaCommand(const std::vector<std::string>& vector);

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
    // JLI_Launch on ::argc and ::argv, with the restart marker left and the
    // runtime's version text (the default one without).
    int32_t callLauncherLibrary(bool classPathWildcards);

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
    RunAlert noSuitableRuntimeAlert() const;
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
    static std::optional<std::string> getJavaMinVersion(const platform::Bundle& application);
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
    // The home of the java command found on PATH, every link resolved: the
    // directory above bin, or above jre/bin. None for a script or no java.
    static std::optional<std::string> homeOfJavaOnPath();

    // One candidate: opens the runtime at path, judges it, and records the
    // outcome as the directory probe does. True when accepted.
    bool probeRuntime(const std::string& path, const RuntimeRequirements& requirements, bool plugin = false);

    // --- discovery as values: the places yield candidates, choose judges them
    // The search order of findJavaBundle (the own runtime, the search sequence
    // or the standard locations; or the registry).
    std::vector<CandidateSource> searchOrder(bool otherInstallations, platform::FileManager& fileManager) const;
    CandidateSource directoryCandidates(const std::optional<std::string>& directory,
                                        platform::FileManager& fileManager) const;
    // The standard locations: the plug-in, the system runtime directory, the
    // user's JAVA_HOME and java on PATH, the Linux directories.
    std::vector<CandidateSource> standardLocations(platform::FileManager& fileManager) const;
    static std::vector<RuntimeCandidate> pluginCandidates(platform::FileManager& fileManager);
    std::vector<RuntimeCandidate> virtualMachineCandidates(platform::FileManager& fileManager) const;
    static std::vector<RuntimeCandidate> userCandidates(platform::FileManager& fileManager);
    static std::vector<RuntimeCandidate> linuxCandidates(platform::FileManager& fileManager);
    // Judges the candidates in order: the first accepted is taken (or an own
    // runtime, whatever its check says); every refusal is kept with its reason.
    RuntimeChoice choose(const std::vector<CandidateSource>& sources, const RuntimeRequirements& requirements) const;
    // The candidate check of an opened runtime (none: nothing opened): its
    // launcher library's architecture, then vendor prefix, pre-release rule, bounds.
    RuntimeVerdict judge(const std::string& path, const platform::Bundle* bundle,
                         const RuntimeRequirements& requirements, bool plugin) const;
    // The candidate check alone (what checkJavaVersion does, without writing fields).
    RuntimeVerdict checkRuntime(const platform::Bundle* bundle, const RuntimeRequirements& requirements,
                                bool plugin) const;
    // The record a search leaves: the fields and launchJavaVersion, each
    // written once from the choice, and its refusals added to the report's.
    void record(RuntimeChoice choice);

    void refuse(const std::string& path, const std::string& reason);
    // "no suitable Java runtime; candidates examined:" and one line a refusal.
    std::string refusalReport() const;

    // The application bundle whose Info.plist the search reads and whose
    // path $APP_PACKAGE stands for (none: the main bundle).
    const platform::Bundle* applicationBundle = nullptr;
    const platform::Bundle& application() const {
        return applicationBundle ? *applicationBundle : platform::Bundle::mainBundle();
    }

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
    // The application's own runtime the last search of mode false took (with
    // or without a version): its packed archives are to be expanded before it runs.
    std::optional<std::string> ownRuntime;
    // The argument file's runtime cannot be loaded by this launcher (its
    // launcher library's architecture); launch() raises this reason.
    std::optional<std::string> loadRefusal;
    // The JVM vector has been through "@" expansion already (a restarted launch).
    bool argumentsExpanded = false;
    // This process is the restarted one; the library does not restart it again.
    bool restarted = false;
};
