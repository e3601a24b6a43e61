/*
 * Holds the table of known Info.plist keys and the table of message texts, and answers lookups on
 * the first. findKey wants an exact match of dictionary and name; nearestKey compares a name with
 * the whole key table by edit distance to offer a suggestion. Both tables are constants with
 * static storage, so the spans and pointers handed out stay valid for the whole run.
 */
#include "bundle_tool/Keys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace bundle {

namespace {

// Row order matters a little: among equally near keys of the same dictionary, nearestKey keeps the
// earlier one.
constexpr std::array kKeys{
    KeyInfo{kTopLevel, "CFBundleName", KeyType::String, true},
    KeyInfo{kTopLevel, "CFBundleExecutable", KeyType::String, true},
    KeyInfo{kTopLevel, "CFBundleIconFile", KeyType::Path, true},
    KeyInfo{kTopLevel, "CFBundleDevelopmentRegion", KeyType::String, true},
    KeyInfo{kTopLevel, "JavaVM", KeyType::Dictionary, true},
    KeyInfo{kTopLevel, "vtl.allowPassthrough", KeyType::Boolean, true},
    KeyInfo{kTopLevel, "vtl.baseDir", KeyType::Path, true},
    KeyInfo{kTopLevel, "vtl.minVersion", KeyType::Version, true},
    KeyInfo{kTopLevel, "vtl.maxVersion", KeyType::Version, true},
    KeyInfo{kTopLevel, "vtl.vmIdPrefix", KeyType::String, true},
    KeyInfo{kTopLevel, "vtl.allowBeta", KeyType::Boolean, true},
    KeyInfo{kTopLevel, "vtl.appId", KeyType::String, true},
    KeyInfo{kTopLevel, "vtl.initialProgress", KeyType::Boolean, true},
    KeyInfo{kTopLevel, "vtl.jreLocation", KeyType::Url, true},
    KeyInfo{kTopLevel, "vtl.jreSha256", KeyType::Digest, true},
    KeyInfo{kTopLevel, "vtl.jreUncompressedSize", KeyType::Integer, true},
    KeyInfo{kTopLevel, "vtl.jreArchiveSize", KeyType::Integer, true},
    KeyInfo{kTopLevel, "vtl.runtimeCache", KeyType::Boolean, true},
    KeyInfo{kTopLevel, "CFBundleIdentifier", KeyType::String, false},
    KeyInfo{kTopLevel, "CFBundleVersion", KeyType::String, false},
    KeyInfo{kJavaVM, "MainClass", KeyType::String, true},
    KeyInfo{kJavaVM, "ClassPath", KeyType::PathList, true},
    KeyInfo{kJavaVM, "ModulePath", KeyType::PathList, true},
    KeyInfo{kJavaVM, "VMOptionArray", KeyType::StringArray, true},
    KeyInfo{kJavaVM, "VersionSpecificVMOptions", KeyType::VersionSpecific, true},
    KeyInfo{kJavaVM, "OptionsFile", KeyType::Path, true},
    KeyInfo{kJavaVM, "ArgumentArray", KeyType::StringArray, true},
    KeyInfo{kJavaVM, "WorkingDirectory", KeyType::Path, true},
    KeyInfo{kJavaVM, "SplashFile", KeyType::Path, true},
    KeyInfo{kJavaVM, "StartOnMainThread", KeyType::Boolean, true},
    KeyInfo{kJavaVM, "SearchSequence", KeyType::StringArray, true},
};

// Each %@ stands for a value. Where a sentence needs its values in another order they are
// numbered: in AppleJavaMinVersionError the Java version is value 1 and the application value 2,
// though the application is named first.
constexpr std::array kCatalogue{
    CatalogueKey{"WizardCaption", TextUse::Window, "Installer"},
    CatalogueKey{"PrepareInstaller", TextUse::Window, "Preparing %@\u2026"},
    CatalogueKey{"DownloadingJre", TextUse::Window, "Downloading Java for %@\u2026"},
    CatalogueKey{"DownloadProgress", TextUse::Window, "%@ MB of %@ MB (%@%%, %@ KB/s)"},
    CatalogueKey{"ButtonCancel", TextUse::Window, "Cancel"},
    CatalogueKey{"AppleJavaMinVersionError", TextUse::Alert,
                 "%2$@ needs Java %1$@ or later; none could be found or downloaded."},
    CatalogueKey{"DownloadJreError", TextUse::Alert, "The Java runtime could not be downloaded."},
    CatalogueKey{"NonWritablePackDir", TextUse::Alert,
                 "The Java runtime that comes with this application cannot be prepared: its folder is not "
                 "writable."},
    CatalogueKey{"lumox.InternalError", TextUse::Alert, "An internal error occurred: %@"},
    CatalogueKey{"SingleFileDamaged", TextUse::Alert, "%@ is damaged and cannot be started. Download it again."},
    CatalogueKey{"SingleFileUnreadable", TextUse::Alert,
                 "%@ cannot be started: it is not readable for you. Set its read permission, or download it again."},
    CatalogueKey{"SingleFileReadOnly", TextUse::Alert,
                 "The application cannot be unpacked: %@ is on a read-only medium."},
};

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower needs a value in the range of unsigned char; a plain char may be negative for bytes
    // above 127.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Edit distance on lower-cased names, so that a wrong case costs nothing.
size_t distance(std::string_view a, std::string_view b) {
    std::string x = lower(a), y = lower(b);
    // One row of the edit table is enough. Before the first round it holds the cost of building
    // each prefix of y from nothing, so an empty x gives y.size().
    std::vector<size_t> row(y.size() + 1);
    for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= x.size(); ++i) {
        // diagonal keeps the previous round's value for j - 1, which the row has already
        // overwritten by the time it is needed.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= y.size(); ++j) {
            size_t above = row[j];
            // The three choices are dropping a character of x, adding one of y, and replacing or
            // keeping one. For ab against b the row goes from 0 1 to 1 1 to 2 1, so the distance
            // is 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[y.size()];
}

}  // namespace

std::span<const KeyInfo> knownKeys() { return kKeys; }

// Case counts here: mainclass is not found, though nearestKey sees it at distance 0 from
// MainClass. The result is null for an unknown key and otherwise points into the table.
const KeyInfo* findKey(std::string_view dictionary, std::string_view name) {
    for (const KeyInfo& key : kKeys)
        if (key.dictionary == dictionary && key.name == name) return &key;
    return nullptr;
}

std::string_view typeName(KeyType type) {
    // There is no default case, so a compiler can warn when a new KeyType has no name here; the
    // final return covers values outside the enumeration.
    switch (type) {
    case KeyType::String: return "string";
    case KeyType::Boolean: return "boolean";
    case KeyType::Integer: return "integer";
    case KeyType::Version: return "version";
    case KeyType::Url: return "URL";
    case KeyType::Digest: return "digest";
    case KeyType::Path: return "path";
    case KeyType::PathList: return "path list";
    case KeyType::StringArray: return "array of strings";
    case KeyType::VersionSpecific: return "array of patterns and option arrays";
    case KeyType::Dictionary: return "dictionary";
    }
    return "?";
}

// JavaVM and MainClass give JavaVM.MainClass; with an empty dictionary the name stands alone.
std::string qualifiedKey(std::string_view dictionary, std::string_view name) {
    return dictionary.empty() ? std::string(name) : std::string(dictionary) + "." + std::string(name);
}

// The search covers both dictionaries, so a correctly spelled key put in the wrong one is found at
// distance 0 and returned with the dictionary it belongs to.
std::optional<std::string> nearestKey(std::string_view dictionary, std::string_view name) {
    const size_t allowed = name.size() <= 4 ? 1 : 2;
    std::optional<std::string> best;
    size_t bestDistance = allowed + 1;
    bool bestHere = false;
    for (const KeyInfo& key : kKeys) {
        const size_t d = distance(name, key.name);
        // At equal distance, a key from the dictionary asked about replaces one from elsewhere,
        // and is not replaced in turn.
        const bool here = key.dictionary == dictionary;
        if (d < bestDistance || (d == bestDistance && here && !bestHere)) {
            best = qualifiedKey(key.dictionary, key.name);
            bestDistance = d;
            bestHere = here;
        }
    }
    return best;
}

std::span<const CatalogueKey> catalogueKeys() { return kCatalogue; }

}  // namespace bundle
