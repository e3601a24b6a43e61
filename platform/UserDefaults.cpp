/*
 * Looks preferences up in property list files and keeps no cache. A lookup copies the domain list
 * under the mutex, then reads the files in turn without holding it, until one has the key. The
 * typed lookups only filter what objectForKey returns, so a value of the wrong type in an early
 * domain hides a usable one in a later domain.
 */
#include "platform/UserDefaults.h"

#include <mutex>
#include <vector>

#include "platform/FileManager.h"
#include "platform/ProcessInfo.h"
#include "platform/SystemLog.h"

namespace platform {

namespace {
std::mutex suitesMutex;
// Callers hold suitesMutex for as long as they use the returned reference.
std::vector<std::string>& suites() {
    static std::vector<std::string> list;
    return list;
}

// A domain's dictionary, read afresh on every lookup since other programs write it.
std::optional<PlistValue> readDomain(const std::string& domain) {
    std::string path = UserDefaults::domainPath(domain);
    if (!FileManager().fileExistsAtPath(path)) return std::nullopt;
    std::string error;
    auto value = PlistValue::readFile(path, &error);
    // An unreadable file and one whose root is no dictionary end alike: one log line, and the
    // search goes on as if the domain were absent.
    if (!value || !value->isDictionary()) {
        systemLog("damaged preferences file " + path + (error.empty() ? "" : " (" + error + ")"));
        return std::nullopt;
    }
    return value;
}
}  // namespace

UserDefaults& UserDefaults::standardUserDefaults() {
    static UserDefaults defaults;
    return defaults;
}

std::string UserDefaults::preferencesDirectory() {
    auto xdg = environmentVariable("XDG_CONFIG_HOME");
    // A variable set to the empty string counts as unset.
    if (xdg && !xdg->empty()) return *xdg;
    return stringByAppendingPathComponent(homeDirectory(), ".config");
}

std::string UserDefaults::domainPath(const std::string& domain) {
    return stringByAppendingPathComponent(preferencesDirectory(), domain + ".plist");
}

void UserDefaults::addSuiteNamed(const std::string& domain) {
    std::lock_guard lock(suitesMutex);
    // A repeated name keeps its first place, so adding it again changes no precedence.
    for (const auto& s : suites())
        if (s == domain) return;
    suites().push_back(domain);
}

std::optional<PlistValue> UserDefaults::objectForKey(std::string_view key) {
    std::vector<std::string> domains{".GlobalPreferences"};
    {
        std::lock_guard lock(suitesMutex);
        domains.insert(domains.end(), suites().begin(), suites().end());
    }
    for (const auto& domain : domains) {
        auto dict = readDomain(domain);
        if (!dict) continue;
        if (const PlistValue* v = dict->get(key)) return *v;
    }
    return std::nullopt;
}

std::optional<PlistValue> UserDefaults::dictionaryForKey(std::string_view key) {
    auto v = objectForKey(key);
    if (!v) return std::nullopt;
    if (!v->isDictionary()) {
        systemLog("preference " + std::string(key) + " is not a dictionary");
        return std::nullopt;
    }
    return v;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) {
    auto v = objectForKey(key);
    if (!v || !v->isString()) return std::nullopt;
    return *v->stringValue();
}

}  // namespace platform
