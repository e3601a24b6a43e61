// User defaults: a preference domain is the plist file
// ${XDG_CONFIG_HOME:-$HOME/.config}/<domain>.plist; the global domain is
// .GlobalPreferences.plist there. Lookups go through the search list: the
// global domain, then each added suite, in order of addition.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/PlistValue.h"

namespace platform {

class UserDefaults {
  public:
    static UserDefaults& standardUserDefaults();

    void addSuiteNamed(const std::string& domain);
    // The value of key in the first domain of the search list that has it.
    std::optional<PlistValue> objectForKey(std::string_view key);
    // As objectForKey, but only a dictionary counts (otherwise nullopt, with an error line).
    std::optional<PlistValue> dictionaryForKey(std::string_view key);
    std::optional<std::string> stringForKey(std::string_view key);

    static std::string preferencesDirectory();
    static std::string domainPath(const std::string& domain);
};

}  // namespace platform
