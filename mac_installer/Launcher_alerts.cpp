// Error alerts: a message key looked up in the message catalogue, filled in
// with up to two values and shown as a notice titled with the application's name.
#include <map>
#include <vector>

#include "mac_installer/Launcher.h"
#include "mac_installer/TextUtil.h"
#include "mac_installer/global.h"
#include "platform/FileManager.h"
#include "platform/Format.h"
#include "platform/Notice.h"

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
         {"The installer could not be started: its Java program ended with status %@.\n\n%@",
          "The installer could not be started."}},
    };
    return table;
}

}  // namespace

std::optional<std::string> Launcher::builtInText(const std::string& key, bool withValues) {
    auto it = builtIns().find(key);
    if (it == builtIns().end()) return std::nullopt;
    return std::string(!withValues && it->second.withoutValues ? it->second.withoutValues : it->second.text);
}

std::string Launcher::localizedText(const platform::Bundle& bundle, const std::string& key) {
    if (std::optional<std::string> text = bundle.localizedStringIfPresent(key)) return *text;
    return builtInText(key).value_or(key);
}

void Launcher::displayError(const std::string& key) { displayError(key, std::nullopt, std::nullopt); }

void Launcher::displayError(const std::string& key, const std::optional<std::string>& info) {
    displayError(key, info, std::nullopt);
}

void Launcher::displayError(const std::string& key, const std::optional<std::string>& info1,
                            const std::optional<std::string>& info2) {
    displayError(key, info1, info2, std::string());
}

void Launcher::displayNoSuitableRuntime() const {
    displayError("AppleJavaMinVersionError", getJavaMinVersion(),
                 platform::Bundle::mainBundle().infoDictionary().stringForKey("CFBundleName"), refusalReport());
}

void Launcher::displayError(const std::string& key, const std::optional<std::string>& info1,
                            const std::optional<std::string>& info2, const std::string& details) {
    platform::Bundle& app = platform::Bundle::mainBundle();
    const auto& info = app.infoDictionary();
    std::optional<std::string> title = info.stringForKey("CFBundleName");
    std::optional<std::string> path = pathInBaseDirectory(info, app.bundlePath(), ".vantorell/Messages.bundle");

    std::unique_ptr<platform::Bundle> opened;
    const platform::Bundle* catalogue = &app;
    if (path) {
        opened = platform::Bundle::open(*path);
        catalogue = opened.get();
    }
    if (!catalogue) {
        logAlways("message %@ not found", key);
        return;
    }

    // The catalogue, then the application's own tables, then the built-in text.
    std::optional<std::string> text = catalogue->localizedStringIfPresent(key);
    if (!text && catalogue != &app) text = app.localizedStringIfPresent(key);
    if (!text) text = builtInText(key, info1.has_value());
    if (!text) text = key;
    if (info1) {
        std::vector<platform::FormatArg> values{platform::FormatArg(*info1)};
        if (info2) values.emplace_back(*info2);
        text = platform::formatv(*text, values);
    }
    // The reason once: not again under a message that shows it.
    const bool shown = !details.empty() && text->find(details) != std::string::npos;
    platform::displayNotice(title.value_or(std::string()), *text, shown ? std::string() : details);
}
