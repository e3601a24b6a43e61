/*
 * Opens a directory as a bundle and answers questions about it: paths, localized texts and symbols
 * of its executable. The layout, flat or with Contents, is settled when the object is built and
 * steers the paths derived later. Text lookups share a cache of parsed tables and one language
 * list behind a mutex, while loadExecutable takes no lock and has to succeed before
 * functionPointerForName can find a symbol.
 */
#include "platform/Bundle.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/FileManager.h"
#include "platform/ProcessInfo.h"
#include "platform/StringsTable.h"
#include "platform/SystemLog.h"

namespace platform {

namespace {

// stat follows symbolic links, so a link to a directory counts, and a path that cannot be examined
// counts as no directory.
bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Each failure is logged and turned into an empty dictionary, so the result is always a dictionary
// and a damaged bundle still opens, with its keys absent.
PlistValue readInfoDictionary(const std::string& infoPath) {
    std::string error;
    if (!isRegularFile(infoPath)) {
        systemLog("no Info.plist at " + infoPath + "; reading it as an empty dictionary");
        return PlistValue::dictionary({});
    }
    auto parsed = PlistValue::readFile(infoPath, &error);
    if (!parsed) {
        systemLog("damaged Info.plist at " + infoPath + " (" + error + "); reading it as an empty dictionary");
        return PlistValue::dictionary({});
    }
    if (!parsed->isDictionary()) {
        systemLog("Info.plist at " + infoPath + " is not a dictionary; reading it as an empty dictionary");
        return PlistValue::dictionary({});
    }
    return *parsed;
}

// Strips the codeset and modifier of a locale name: de_DE.UTF-8@euro gives de_DE.
std::string localeBase(std::string name) {
    auto cut = name.find_first_of(".@");
    if (cut != std::string::npos) name.resize(cut);
    return name;
}

}  // namespace

// The mutex guards both members. A path mapped to nullopt records a file that gave no table, so it
// is not tried again.
struct Bundle::Tables {
    std::mutex mutex;
    std::map<std::string, std::optional<StringsTable>> byPath;
    // Decided on first use: the launch configuration later sets LANG for the
    // Java program (from another thread), which must not switch our texts.
    std::optional<std::vector<std::string>> languages;
};

Bundle::Bundle(std::string path, bool flat, PlistValue info)
    : path_(std::move(path)), flat_(flat), info_(std::move(info)), tables_(std::make_unique<Tables>()) {}

Bundle::~Bundle() = default;

std::unique_ptr<Bundle> Bundle::open(const std::string& path) {
    if (path.empty() || !isDirectory(path)) return nullptr;
    std::string normalized = path;
    while (normalized.size() > 1 && normalized.back() == '/') normalized.pop_back();
    // Tested on the path without trailing slashes; "/opt/App//" has become "/opt/App" here, while
    // a lone "/" is kept.
    bool flat = !isDirectory(normalized + "/Contents");
    std::string infoPath = flat ? normalized + "/Info.plist" : normalized + "/Contents/Info.plist";
    return std::unique_ptr<Bundle>(new Bundle(normalized, flat, readInfoDictionary(infoPath)));
}

// Nothing is checked on disk here. The bundle is flat, so its resources are looked up directly in
// path, and the given executable wins over CFBundleExecutable.
std::unique_ptr<Bundle> Bundle::describing(const std::string& path, PlistValue info, std::string executable) {
    std::unique_ptr<Bundle> b(new Bundle(path, true, std::move(info)));
    b->executable_ = std::move(executable);
    return b;
}

Bundle& Bundle::mainBundle() {
    static std::unique_ptr<Bundle> main = [] {
        std::string dir = executableDirectory();
        const std::string suffix = "/Contents/MacOS";
        // The strict comparison keeps the result from becoming empty: "/opt/App/Contents/MacOS" is
        // cut to "/opt/App", but "/Contents/MacOS" itself stays whole.
        if (dir.size() > suffix.size() && dir.compare(dir.size() - suffix.size(), suffix.size(), suffix) == 0)
            dir.resize(dir.size() - suffix.size());
        auto b = open(dir);
        // A directory that cannot be opened still yields an empty flat bundle, so the dereference
        // below never meets null.
        if (!b) b.reset(new Bundle(dir, true, PlistValue::dictionary({})));
        return b;
    }();
    return *main;
}

std::string Bundle::resourcesPath() const { return flat_ ? path_ : path_ + "/Contents/Resources"; }

std::optional<std::string> Bundle::executablePath() const {
    if (executable_) return executable_;
    auto name = info_.stringForKey("CFBundleExecutable");
    if (!name || name->empty()) return std::nullopt;
    return flat_ ? path_ + "/" + *name : path_ + "/Contents/MacOS/" + *name;
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view extension) const {
    std::string file = resourcesPath() + "/" + std::string(name);
    if (!extension.empty()) file += "." + std::string(extension);
    if (!isRegularFile(file)) return std::nullopt;
    return file;
}

std::string Bundle::localizedString(const std::string& key, const std::string& fallback,
                                    const std::string& table) const {
    // An entry whose text is empty counts as found and is returned; fallback is for a missing
    // entry only.
    if (std::optional<std::string> text = localizedStringIfPresent(key, table)) return *text;
    return fallback.empty() ? key : fallback;
}

// The search goes key by key: a key missing from de_DE.lproj is still looked for in de.lproj and
// the later languages, and last in the table lying directly in the resources directory.
std::optional<std::string> Bundle::localizedStringIfPresent(const std::string& key, const std::string& table) const {
    std::string tableName = table.empty() ? "Localizable" : table;
    std::lock_guard lock(tables_->mutex);
    if (!tables_->languages) tables_->languages = preferredLanguages(info_.stringForKey("CFBundleDevelopmentRegion"));
    const std::string resources = resourcesPath() + "/";
    std::vector<std::string> candidates;
    for (const auto& lang : *tables_->languages)
        candidates.push_back(
            std::string(resources).append(lang).append(".lproj/").append(tableName).append(".strings"));
    candidates.push_back(std::string(resources).append(tableName).append(".strings"));
    for (const auto& file : candidates) {
        auto it = tables_->byPath.find(file);
        // Failed reads are cached as well, so a file added or changed after its first lookup goes
        // unnoticed.
        if (it == tables_->byPath.end()) it = tables_->byPath.emplace(file, StringsTable::readFile(file)).first;
        if (it->second)
            if (const std::string* text = it->second->lookup(key)) return *text;
    }
    return std::nullopt;
}

bool Bundle::loadExecutable(std::string& error) {
    if (library_) return true;
    auto exe = executablePath();
    if (!exe) {
        error = "the bundle at " + path_ + " has no executable";
        return false;
    }
    ::dlerror();
    // RTLD_NOW makes unresolved functions fail here, with an error to report, instead of at a
    // later call. RTLD_GLOBAL offers the symbols to libraries loaded afterwards.
    library_ = ::dlopen(exe->c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!library_) {
        const char* e = ::dlerror();
        error = e ? e : ("cannot load " + *exe);
        return false;
    }
    return true;
}

void* Bundle::functionPointerForName(const char* name) const { return library_ ? ::dlsym(library_, name) : nullptr; }

std::vector<std::string> preferredLanguages(const std::optional<std::string>& developmentRegion) {
    std::vector<std::string> out;
    auto add = [&](const std::string& lang) {
        // C and POSIX stand for the absence of a language, so they must not take a place in the
        // list.
        if (lang.empty() || lang == "C" || lang == "POSIX") return;
        for (const auto& have : out)
            if (have == lang) return;
        out.push_back(lang);
    };
    auto addLocale = [&](const std::string& value) {
        std::string base = localeBase(value);
        add(base);
        auto underscore = base.find_first_of("_-");
        if (underscore != std::string::npos) add(base.substr(0, underscore));
    };
    if (const char* language = std::getenv("LANGUAGE")) {
        std::string list = language;
        size_t start = 0;
        // For "de:fr" start goes 0, 3, 6 and the loop ends past size 5. An empty entry reaches add
        // as an empty string and is dropped.
        while (start <= list.size()) {
            size_t colon = list.find(':', start);
            if (colon == std::string::npos) colon = list.size();
            addLocale(list.substr(start, colon - start));
            start = colon + 1;
        }
    }
    // A variable that is set does not hide the later ones; each adds its languages behind those
    // already found.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(var)) addLocale(v);
    if (developmentRegion) add(*developmentRegion);
    add("en");
    add("Base");
    return out;
}

}  // namespace platform
