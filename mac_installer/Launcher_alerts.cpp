// Error alerts: a message key looked up in the message catalogue, filled in
// with up to two values and shown as a notice titled with the application's name.
#include <vector>

#include "mac_installer/BuiltinTexts.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/TextUtil.h"
#include "mac_installer/global.h"
#include "platform/FileManager.h"
#include "platform/Format.h"
#include "platform/Notice.h"

namespace {

// A "%@" or a numbered "%1$@" placeholder.
bool holdsValue(const std::string& text) {
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
        size_t i = at + 1;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        if (i > at + 1 && i < text.size() && text[i] == '$') ++i;
        if (i < text.size() && text[i] == '@') return true;
        if (i < text.size() && text[i] == '%') at = i;  // "%%" is a percent sign
    }
    return false;
}

}  // namespace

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
    const RunAlert alert = noSuitableRuntimeAlert();
    displayError(alert.key, alert.info1, alert.info2, alert.details);
}

RunAlert Launcher::noSuitableRuntimeAlert() const {
    return alertOf("AppleJavaMinVersionError", getJavaMinVersion(application()),
                   application().infoDictionary().stringForKey("CFBundleName"), refusalReport());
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
    // Without its first value an application's own text, like the built-in one,
    // gives way to the text that reads without values; its placeholders would show raw.
    else if (!info1 && holdsValue(*text)) text = builtInText(key, false).value_or(*text);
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
