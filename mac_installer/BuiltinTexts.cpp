/*
 * Holds the built-in texts as a compile-time table and answers lookups by key. A lookup for an
 * application first tries a small table of replacements and then falls back to the main one. All
 * results refer to static storage, so callers may keep them without copying.
 */
#include "mac_installer/BuiltinTexts.h"

#include <array>

namespace texts {

namespace {

// Numbered placeholders let a sentence use its values out of order: in "%2$@ needs Java %1$@" the
// version is the first argument and the name the second. "%%" yields a plain percent sign.
constexpr std::array kTexts{
    BuiltinText{"WizardCaption", TextUse::Window, "Installer", ""},
    BuiltinText{"PrepareInstaller", TextUse::Window, "Preparing %@\u2026", "Preparing\u2026"},
    BuiltinText{"ButtonCancel", TextUse::Window, "Cancel", ""},
    BuiltinText{"DownloadingJre", TextUse::Window, "Downloading Java for %@\u2026", "Downloading Java\u2026"},
    BuiltinText{"DownloadProgress", TextUse::Window, "%@ MB of %@ MB (%@%%, %@ KB/s)", ""},
    BuiltinText{"AppleJavaMinVersionError", TextUse::Alert,
                "%2$@ needs Java %1$@ or later, and none was found on this computer.",
                "No suitable Java runtime was found on this computer."},
    BuiltinText{"DownloadJreError", TextUse::Alert, "The Java runtime could not be downloaded.", ""},
    BuiltinText{"NonWritablePackDir", TextUse::Alert,
                "The Java runtime that comes with this application cannot be prepared: its directory is not "
                "writable.",
                ""},
    BuiltinText{"lumox.InternalError", TextUse::Alert, "An internal error occurred: %@", "An internal error occurred."},
    BuiltinText{"SingleFileDamaged", TextUse::Alert, "%@ is damaged and cannot be started. Download it again.",
                "This file is damaged and cannot be started. Download it again."},
    BuiltinText{"SingleFileUnreadable", TextUse::Alert,
                "%@ cannot be started: it is not readable for you. Set its read permission, or download it again.", ""},
    BuiltinText{"SingleFileReadOnly", TextUse::Alert,
                "The application cannot be unpacked: %@ is on a read-only medium.", ""},
    BuiltinText{"JavaStartError", TextUse::Alert, "The program could not be started: it ended with status %@.\n\n%@",
                "The program could not be started."},
};

// Both texts must be filled in here: textFor returns withoutValues as it stands, with no fall back
// to text when it is empty.
struct KindText {
    std::string_view key, text, withoutValues;
};
// An application's window: the installer's words do not fit it.
constexpr std::array kApplicationTexts{
    KindText{"PrepareInstaller", "Starting %@\u2026", "Starting\u2026"},
};

}  // namespace

std::span<const BuiltinText> builtinTexts() { return kTexts; }

const BuiltinText* findBuiltinText(std::string_view key) {
    for (const BuiltinText& t : kTexts)
        if (t.key == key) return &t;
    return nullptr;
}

// For "PrepareInstaller" without values, an application gets "Starting…" and an installer
// "Preparing…". An unknown key gives nullopt.
std::optional<std::string_view> textFor(std::string_view key, ProgramKind kind, bool withValues) {
    if (kind == ProgramKind::application)
        for (const KindText& t : kApplicationTexts)
            if (t.key == key) return !withValues ? t.withoutValues : t.text;
    const BuiltinText* t = findBuiltinText(key);
    if (!t) return std::nullopt;
    // An empty withoutValues means that the text serves both cases, so "ButtonCancel" gives
    // "Cancel" either way.
    return !withValues && !t->withoutValues.empty() ? t->withoutValues : t->text;
}

}  // namespace texts
