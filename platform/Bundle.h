// Bundles: a directory with Contents/Info.plist, Contents/Resources and
// Contents/MacOS/<CFBundleExecutable>; a directory without Contents is a flat
// bundle with Info.plist and resources at its top level. The info dictionary
// is read once, when the bundle is opened.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlistValue.h"

namespace platform {

class StringsTable;

class Bundle {
  public:
    // Any existing directory opens (a damaged or missing Info.plist reads as an
    // empty dictionary, with an error line). Nothing there, or not a directory:
    // no bundle.
    static std::unique_ptr<Bundle> open(const std::string& path);
    // A directory that is no bundle but is described by the caller (a plain
    // runtime home): `info` stands for its Info.plist, `executable` is the
    // file loadExecutable loads.
    static std::unique_ptr<Bundle> describing(const std::string& path, PlistValue info, std::string executable);

    // The application bundle, found from the running executable: an executable
    // in <B>/Contents/MacOS belongs to <B>, otherwise the executable's directory
    // is the bundle.
    static Bundle& mainBundle();

    ~Bundle();
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    const std::string& bundlePath() const { return path_; }
    bool isFlat() const { return flat_; }
    const PlistValue& infoDictionary() const { return info_; }
    const PlistValue* objectForInfoDictionaryKey(std::string_view key) const { return info_.get(key); }
    std::optional<std::string> identifier() const { return info_.stringForKey("CFBundleIdentifier"); }
    std::string resourcesPath() const;
    // Contents/MacOS/<CFBundleExecutable>; nullopt without that key.
    std::optional<std::string> executablePath() const;
    // A file in the resources directory ("app" + "icns"), nullopt when missing.
    std::optional<std::string> pathForResource(std::string_view name, std::string_view extension) const;

    // The text of key in the named table (default: Localizable) for the user's
    // preferred languages; a key without an entry yields fallback when it is
    // non-empty, else the key itself.
    // The text of key in the string tables, or nothing when no table holds it.
    std::optional<std::string> localizedStringIfPresent(const std::string& key, const std::string& table = {}) const;
    std::string localizedString(const std::string& key, const std::string& fallback = {},
                                const std::string& table = "Localizable") const;

    // Loads the executable (dlopen). It stays loaded for the life of the
    // process. On failure returns false with the loader's error text.
    bool loadExecutable(std::string& error);
    // A symbol of the loaded executable, null when absent or not loaded.
    void* functionPointerForName(const char* name) const;

  private:
    Bundle(std::string path, bool flat, PlistValue info);
    std::string path_;
    bool flat_ = false;
    PlistValue info_;
    std::optional<std::string> executable_;  // set by describing()
    void* library_ = nullptr;                // never closed: the runtime's code must stay mapped
    struct Tables;
    std::unique_ptr<Tables> tables_;  // string tables, read on first use
};

// The user's preferred localizations: LANGUAGE (":"-separated), LC_ALL,
// LC_MESSAGES, LANG (de_DE.UTF-8 gives de_DE then de), then the given
// development region, then "en" and "Base"; duplicates removed.
std::vector<std::string> preferredLanguages(const std::optional<std::string>& developmentRegion);

}  // namespace platform
