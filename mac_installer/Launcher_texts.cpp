// The launcher's built-in English texts, kept apart from the alerts that use
// them so that the single file's starter has them without the bundle reader.
#include <map>

#include "mac_installer/Launcher.h"

namespace {

struct BuiltIn {
    const char* text;
    const char* withoutValues;  // for an alert shown without its first value
};

// Every key the launcher uses reads in English even when the application's
// tables lack it; the application's own texts always win.
const std::map<std::string, BuiltIn>& builtIns() {
    static const std::map<std::string, BuiltIn> table = {
        {"WizardCaption", {"Installer", nullptr}},
        {"PrepareInstaller", {"Preparing %@...", "Preparing..."}},
        {"ButtonCancel", {"Cancel", nullptr}},
        {"DownloadingJre", {"Downloading Java for %@...", "Downloading Java..."}},
        {"DownloadProgress", {"%@ MB of %@ MB (%@%%, %@ KB/s)", nullptr}},
        {"AppleJavaMinVersionError",
         {"%2$@ needs Java %1$@ or later, and none was found on this computer.",
          "No suitable Java runtime was found on this computer."}},
        {"DownloadJreError", {"The Java runtime could not be downloaded.", nullptr}},
        {"NonWritablePackDir",
         {"The Java runtime that comes with this application cannot be prepared: its directory is not writable.",
          nullptr}},
        {"lumox.InternalError", {"An internal error occurred: %@", "An internal error occurred."}},
        {"SingleFileDamaged",
         {"%@ is damaged and cannot be started. Download it again.",
          "This file is damaged and cannot be started. Download it again."}},
        {"SingleFileUnreadable",
         {"%@ cannot be started: it is not readable for you. Set its read permission, or download it again.", nullptr}},
        {"SingleFileReadOnly", {"The application cannot be unpacked: %@ is on a read-only medium.", nullptr}},
        {"JavaStartError",
         {"The program could not be started: it ended with status %@.\n\n%@", "The program could not be started."}},
    };
    return table;
}

}  // namespace

std::optional<std::string> Launcher::builtInText(const std::string& key, bool withValues) {
    auto it = builtIns().find(key);
    if (it == builtIns().end()) return std::nullopt;
    return std::string(!withValues && it->second.withoutValues ? it->second.withoutValues : it->second.text);
}
