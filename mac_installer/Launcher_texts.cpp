// The launcher's built-in English texts, kept apart from the alerts that use
// them so that the single file's starter has them without the bundle reader.
#include "mac_installer/BuiltinTexts.h"
#include "mac_installer/Launcher.h"

std::optional<std::string> Launcher::builtInText(const std::string& key, bool withValues) {
    // Every key the launcher uses reads in English even when the application's
    // tables lack it; the application's own texts always win.
    std::optional<std::string_view> text = texts::textFor(key, texts::ProgramKind::installer, withValues);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}
