/*
 * Judges an application bundle by its files and its Info.plist and reports what would stop or
 * hamper the launcher. runCheck takes the command line and hands a file to checkSingleFile and
 * anything else to checkBundle, which normalises the path and runs a Checker over it. The Checker
 * reads the property list once, has the launcher's own configure() interpret it, and then passes
 * both through separate checks that append to one shared list of findings. The configuration has
 * to come before the class path checks, because it also decides whether relative paths can be
 * judged here. runCheck prints one line per finding, and only errors change its exit status.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <archive.h>
#include <archive_entry.h>

#include "bundle_tool/Keys.h"
#include "bundle_tool/RuntimeArchive.h"
#include "bundle_tool/Tool.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/Launcher_descriptor.h"
#include "mac_installer/Launcher_versions.h"
#include "mac_installer/TextUtil.h"
#include "platform/PlistValue.h"
#include "platform/ScreenText.h"
#include "platform/StringsTable.h"

namespace bundle {

namespace {
// Named once because two places must agree on it: unusedLauncherFiles excuses the module and
// Checker::launcher looks for it.
constexpr const char* kDownloadModule = "libvtl-download.so";
}  // namespace

// Works from the property list and the bundle's files alone. A location of nothing but blanks
// counts as no download. Inflating is needed for a downloaded runtime as well as for a carried
// app/jre.tar.gz, so downloads implies inflates.
OptionalParts optionalPartsOf(const std::string& resourcesPath, const platform::PlistValue& info) {
    OptionalParts parts;
    parts.downloads = !trimmed(info.stringForKey("vtl.jreLocation").value_or("")).empty();
    parts.inflates = parts.downloads || isFile(resourcesPath + "/app/jre.tar.gz");
    return parts;
}

// The result holds bare file names, ready to compare with names in the MacOS directory. With
// neither a download nor a carried archive both names are listed; with a carried archive alone,
// only the download module; with a download, none.
std::vector<std::string> unusedLauncherFiles(const OptionalParts& parts) {
    std::vector<std::string> unused;
    if (!parts.inflates) unused.push_back(VTL_ISAL_SONAME);
    if (!parts.downloads) unused.push_back(kDownloadModule);
    return unused;
}

namespace {

namespace fs = std::filesystem;
using platform::PlistValue;

constexpr const char* kCheckHelp = R"(usage: vtl-bundle check DIR.app
       vtl-bundle check FILE.run

Reads the bundle as the launcher would and prints one line per finding:
  error: <key or path>: <message>     the bundle cannot start, or is unsafe
  warning: <key or path>: <message>   something the launcher ignores or works around
Exit status 1 when there is an error, else 0. A correct bundle gives no line.
Nothing in the bundle is written. A single file made by pack is checked
whole: its trailer, its digest, and the bundle inside it.
)";

// Follows symbolic links, so a dangling link counts as missing, and a directory counts as
// existing.
bool exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// A version bound reads as a version as the launcher compares bounds.
bool readsAsVersion(const std::string& v) { return versions::readsAsBound(v); }

// Tests only how the text begins: blanks, at most one sign, then a digit. " -12abc" passes, while
// "+", "" and "abc" do not.
bool readsAsInteger(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    // The bound is tested again here and below because the text may be used up by the blanks or by
    // the sign.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    return i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]));
}

std::string_view valueTypeName(const PlistValue& v) {
    switch (v.type()) {
    case PlistValue::Type::None: return "nothing";
    case PlistValue::Type::Boolean: return "a boolean";
    case PlistValue::Type::Integer: return "an integer";
    case PlistValue::Type::Real: return "a real number";
    case PlistValue::Type::String: return "a string";
    case PlistValue::Type::Data: return "data";
    case PlistValue::Type::Date: return "a date";
    case PlistValue::Type::Array: return "an array";
    case PlistValue::Type::Dictionary: return "a dictionary";
    }
    // Reached only for a type outside the cases above, since the switch has no default.
    return "?";
}

// Checks one bundle in one call of run(). The findings pile up in findings_ and are never cleared,
// so a second run() on the same object would report everything twice.
class Checker {
  public:
    explicit Checker(std::string bundle) : bundle_(std::move(bundle)) {}

    // Stops early where nothing further could be read: no directory, no Info.plist, a damaged one,
    // or one that is no dictionary. After that point the checks don't stop one another, so one run
    // shows all their findings.
    std::vector<Finding> run() {
        if (!isDirectory(bundle_)) {
            error(bundle_, "not a directory");
            return findings_;
        }
        // Two layouts are accepted. With a Contents directory, X.app gives X.app/Contents and
        // X.app/Contents/Resources; without one, the bundle directory itself serves as both.
        contents_ = isDirectory(bundle_ + "/Contents") ? bundle_ + "/Contents" : bundle_;
        resources_ = contents_ == bundle_ ? bundle_ : contents_ + "/Resources";
        const std::string plistPath = contents_ + "/Info.plist";
        if (!exists(plistPath)) {
            error(relative(plistPath), "missing: this is no application bundle");
            return findings_;
        }
        std::string why;
        std::optional<PlistValue> info = PlistValue::readFile(plistPath, &why);
        if (!info) {
            error(relative(plistPath), "damaged (" + (why.empty() ? std::string("not a property list") : why) + ")");
            return findings_;
        }
        if (!info->isDictionary()) {
            error(relative(plistPath), "its top level is " + std::string(valueTypeName(*info)) + ", not a dictionary");
            return findings_;
        }
        // javaVM below points into this member, so info_ must stay unchanged for the rest of the
        // run.
        info_ = *info;
        keys(kTopLevel, info_);
        const PlistValue* javaVM = info_.get("JavaVM");
        if (javaVM && javaVM->isDictionary()) keys(kJavaVM, *javaVM);
        // Must run before mainClass and paths, because it sets callersDirectory_, which both of
        // them read.
        const LaunchConfig config = configuration();
        mainClass(config);
        if (javaVM && javaVM->isDictionary()) paths(*javaVM, config);
        versionBounds(config);
        download();
        launcher();
        archive();
        catalogue();
        return findings_;
    }

  private:
    void error(std::string subject, std::string message) {
        findings_.push_back({Severity::Error, std::move(subject), std::move(message)});
    }
    void warning(std::string subject, std::string message) {
        findings_.push_back({Severity::Warning, std::move(subject), std::move(message)});
    }
    // The slash in the prefix keeps a sibling such as /a/X.app2 from being shortened as if it lay
    // in /a/X.app. The bundle path itself, and any path outside it, comes back whole. This counts
    // on bundle_ having no trailing slash.
    std::string relative(const std::string& p) const {
        return p.rfind(bundle_ + "/", 0) == 0 ? p.substr(bundle_.size() + 1) : p;
    }

    // The dictionary value is dereferenced without a test, so the caller must have made sure that
    // dict is a dictionary, as run() does for both calls.
    void keys(std::string_view dictionary, const PlistValue& dict) {
        for (const auto& [name, value] : *dict.dictionaryValue()) {
            const std::string subject = qualifiedKey(dictionary, name);
            const KeyInfo* key = findKey(dictionary, name);
            if (!key) {
                std::string message = "not a key the launcher knows";
                if (auto near = nearestKey(dictionary, name)) message += "; did you mean " + *near + "?";
                warning(subject, message);
                // Without a KeyInfo there is no expected type to compare the value with.
                continue;
            }
            type(subject, *key, value);
        }
    }

    // Mismatches are warnings, except for a digest, where both a wrong type and a wrong form are
    // errors.
    void type(const std::string& subject, const KeyInfo& key, const PlistValue& value) {
        const std::string got = std::string(valueTypeName(value));
        auto wrong = [&](std::string_view wanted) {
            if (key.name == "MainClass") return;  // reported as no main class
            warning(subject, "is " + got + ", the launcher reads " + std::string(wanted) + "; it is ignored");
        };
        switch (key.type) {
        case KeyType::String:
        case KeyType::Path:
        case KeyType::PathList:
        case KeyType::Url:
            if (!value.isString()) wrong("a string");
            break;
        case KeyType::Boolean:
            // Numbers and strings pass as well as true booleans; data, dates, arrays and
            // dictionaries are reported.
            if (value.type() != PlistValue::Type::Boolean && !value.isNumber() && !value.isString()) wrong("a boolean");
            break;
        case KeyType::Integer:
            // The range is looked at only once the type has passed. 2147483647 is accepted, while
            // 2147483648 and -1 both get the size warning.
            if (!value.isNumber() && !(value.isString() && readsAsInteger(*value.stringValue()))) wrong("an integer");
            else if (auto n = value.integerReading(); n && (*n < 0 || *n > INT32_MAX))
                warning(subject, "does not fit the launcher's 32-bit size");
            break;
        case KeyType::Version:
            if (!value.isString()) wrong("a version string");
            else if (!readsAsVersion(*value.stringValue()))
                warning(subject, "\"" + *value.stringValue() + "\" does not read as a version");
            break;
        case KeyType::Digest:
            if (!value.isString()) {
                error(subject, "is " + got + ", not a SHA-256 digest of 64 hexadecimal digits");
            } else {
                const std::string& hex = *value.stringValue();
                // Length and alphabet are both needed: 64 characters with a "g" among them fail,
                // and so do 63 good digits. Either letter case is accepted.
                if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                    error(subject, "\"" + hex + "\" is not a SHA-256 digest of 64 hexadecimal digits");
            }
            break;
        case KeyType::StringArray:
            if (!value.isArray()) {
                wrong("an array of strings");
                break;
            }
            for (const PlistValue& item : *value.arrayValue())
                if (!item.isString()) {
                    // One warning per array is enough, so the loop ends at the first element that
                    // is not a string.
                    warning(subject, "holds " + std::string(valueTypeName(item)) + " among its strings");
                    break;
                }
            if (key.name == "SearchSequence") searchSequence(subject, *value.arrayValue());
            break;
        case KeyType::VersionSpecific: versionSpecific(subject, value); break;
        case KeyType::Dictionary:
            if (!value.isDictionary()) wrong("a dictionary");
            break;
        }
    }

    // Only the first letter of an entry is judged. An empty array is reported too, as it switches
    // the search off altogether.
    void searchSequence(const std::string& subject, const PlistValue::Array& entries) {
        if (entries.empty()) warning(subject, "is empty: no runtime on the machine is searched at all");
        for (const PlistValue& e : entries) {
            const std::string* s = e.stringValue();
            // An entry that is no string has already been reported by type().
            if (!s) continue;
            // The test for empty comes first because front() must not be called on an empty
            // string.
            if (s->empty() || (s->front() != 'R' && s->front() != 'E' && s->front() != 'Y'))
                warning(subject, "entry \"" + *s + "\" is ignored: entries begin with R, E or Y");
        }
    }

    // The array is read as pairs of a pattern and its option array, one after the other.
    void versionSpecific(const std::string& subject, const PlistValue& value) {
        if (!value.isArray()) {
            warning(subject,
                    "is " + std::string(valueTypeName(value)) + ", the launcher reads an array; it is ignored");
            return;
        }
        const auto& items = *value.arrayValue();
        if (items.size() % 2) warning(subject, "has an odd number of elements; the last one is ignored");
        // The bound i + 1 keeps a last unpaired element from being read. With five elements the
        // pairs start at 0 and 2, and element 4 is covered by the warning above.
        for (size_t i = 0; i + 1 < items.size(); i += 2) {
            const std::string* pattern = items[i].stringValue();
            if (!pattern || !items[i + 1].isArray())
                warning(subject, "element " + std::to_string(i) + " is not a pattern followed by an option array");
            // A pattern that never matches is the configuration's own finding.
        }
    }

    // The launcher's own configuration of this bundle, on the author's machine:
    // no environment (its variables are the target machine's) and no runtime.
    LaunchConfig configuration() {
        LaunchInputs in;
        in.bundlePath = bundle_;
        in.infoDictionary = info_;
        in.arguments = {bundle_};
        // The home directory is the one value taken from this machine's environment.
        if (const char* home = std::getenv("HOME")) in.homeDirectory = home;
        in.temporaryDirectory = "/tmp/";
        in.currentDirectory = bundle_;
        in.logErrors = false;  // said here as findings
        LaunchConfig config = configure(in);
        for (const ConfigDiagnostic& d : config.diagnostics) {
            // The subject of a diagnostic may be a path as well as a key; relative() shortens the
            // first and leaves the second alone.
            if (d.severity == ConfigDiagnostic::Severity::error) error(relative(d.key), d.reason);
            else warning(relative(d.key), d.reason);
        }
        const PlistValue* javaVM = info_.get("JavaVM");
        const auto wd = javaVM ? javaVM->stringForKey("WorkingDirectory") : std::nullopt;
        // Only the exact text "." sets this. Relative class path entries then depend on where the
        // user starts the program, so mainClass and paths leave them unjudged.
        callersDirectory_ = wd && *wd == ".";
        return config;
    }

    // The main class must be in one of the class path's jars or directories
    // (java's own default is the working directory), with the case as written.
    void mainClass(const LaunchConfig& config) {
        // A missing or empty main class, or one written with slashes, is not searched for here.
        if (!config.mainClass || config.mainClass->empty() || config.mainClass->find('/') != std::string::npos) return;
        // The class name becomes the entry name used in jars: com.example.Main is looked up as
        // com/example/Main.class.
        std::string file = *config.mainClass;
        std::replace(file.begin(), file.end(), '.', '/');
        file += ".class";
        std::stringstream entries(config.classPath.value_or("."));
        std::string entry, otherCase;
        // Entries the target machine's environment gives are not known here.
        bool uncertain = config.classPathAsWritten && config.classPathAsWritten->find('$') != std::string::npos;
        while (std::getline(entries, entry, ':')) {
            // An empty entry stands for the current directory. Replacing it also makes the calls
            // of front() below valid, which need at least one character.
            if (entry.empty()) entry = ".";
            // The target machine's variables, or the caller's directory: not known here.
            if (entry.find('$') != std::string::npos || (callersDirectory_ && entry.front() != '/')) {
                // The search goes on, since a later entry may still hold the class. The flag only
                // holds back the error at the end, when the class may lie in a place that can't be
                // seen from here.
                uncertain = true;
                continue;
            }
            const std::string path = entry.front() == '/' ? entry : config.workingDirectory + "/" + entry;
            if (isDirectory(path)) {
                if (isFile(path + "/" + file)) return;
            } else if (isFile(path)) {
                // No value means the file could not be read as a zip, which earns a warning. An
                // empty list means a readable archive without entries, which just doesn't hold the
                // class.
                std::optional<std::vector<std::string>> names = zipEntryNames(path);
                if (!names) {
                    warning("JavaVM.ClassPath", relative(path) + " is not a jar (zip) archive; java passes it over");
                    continue;
                }
                for (const std::string& name : *names) {
                    if (name == file) return;
                    // Keeps the first near miss only, to explain the error. The loop goes on,
                    // because an exact match may still follow and settles the matter.
                    if (otherCase.empty() && asciiLowercase(name) == asciiLowercase(file))
                        otherCase = relative(path) + ": " + name;
                }
            }
        }
        // Has to stand after the loop, so that a class found in a known entry still counts and
        // only a failed search is left open.
        if (uncertain) return;
        std::string message = *config.mainClass + " is in none of the class path's jars or directories";
        if (!otherCase.empty()) message += " (" + otherCase + " differs in case)";
        error("JavaVM.MainClass", message + ": the Java program cannot start");
    }

    // The names in a zip archive's central directory; none when it is no zip.
    static std::optional<std::vector<std::string>> zipEntryNames(const std::string& path) {
        // The leading :: picks libarchive's type, because the member function archive() hides that
        // name inside this class. The deleter frees the reader on every return.
        std::unique_ptr<::archive, int (*)(::archive*)> a(archive_read_new(), archive_read_free);
        // Only the zip format is enabled, so a file of another format is not taken for a jar.
        archive_read_support_format_zip_seekable(a.get());
        if (archive_read_open_filename(a.get(), path.c_str(), 65536) != ARCHIVE_OK) return std::nullopt;
        std::vector<std::string> names;
        archive_entry* entry = nullptr;
        for (int r; (r = archive_read_next_header(a.get(), &entry)) != ARCHIVE_EOF;) {
            // Below ARCHIVE_WARN means the header could not be read. Names gathered so far are
            // still returned; a failure before the first name counts as no zip at all.
            if (r < ARCHIVE_WARN) return names.empty() ? std::nullopt : std::optional(names);
            if (const char* name = archive_entry_pathname(entry)) names.emplace_back(name);
        }
        return names;
    }

    // Everything missing here is a warning, not an error. The class path comes from the
    // configuration with its variables still written out, so that entries depending on the target
    // machine can be recognised and skipped.
    void paths(const PlistValue& javaVM, const LaunchConfig& config) {
        const std::string& workingDirectory = config.workingDirectory;
        auto resolve = [&](const std::string& p) {
            return !p.empty() && p.front() == '/' ? p : workingDirectory + "/" + p;
        };
        // The class path as the launcher builds it (options files included), the
        // module path with the launcher's variables; the environment is the target's.
        const EnvironmentList noEnvironment;
        VariableExpander expander(bundle_, "/tmp/", std::nullopt, noEnvironment);
        const auto modulePath = javaVM.stringForKey("ModulePath");
        const std::pair<const char*, std::optional<std::string>> lists[] = {
            {"ClassPath", config.classPathAsWritten},
            {"ModulePath", modulePath ? std::optional(expander.expand(*modulePath)) : std::nullopt}};
        for (const auto& [listKey, list] : lists) {
            if (!list) continue;
            std::stringstream entries(*list);
            std::string entry;
            while (std::getline(entries, entry, ':')) {
                // Environment entries and variables are the target machine's affair.
                if (entry.empty() || entry.front() == '$' || entry.find("${") != std::string::npos) continue;
                // Such an entry is resolved against the caller's directory at launch, so a look in
                // the bundle would prove nothing.
                if (callersDirectory_ && entry.front() != '/') continue;
                const bool wildcard = entry.size() >= 2 && entry.compare(entry.size() - 2, 2, "/*") == 0;
                const std::string path = resolve(wildcard ? entry.substr(0, entry.size() - 1) : entry);
                if (!exists(path)) warning(std::string("JavaVM.") + listKey, relative(path) + " does not exist");
            }
        }
        if (auto splash = javaVM.stringForKey("SplashFile");
            splash && !exists(resolve(withBundlePath(*splash, bundle_))))
            warning("JavaVM.SplashFile", relative(resolve(withBundlePath(*splash, bundle_))) + " does not exist");
        if (auto icon = info_.stringForKey("CFBundleIconFile"); icon && !exists(resources_ + "/" + *icon))
            warning("CFBundleIconFile", relative(resources_ + "/" + *icon) + " does not exist");
    }

    // Bounds that no runtime meets, and a class path only Java 9 or later can take.
    void versionBounds(const LaunchConfig& config) {
        // Two separate questions follow: whether the two bounds leave room for any runtime, and
        // whether a long class path can reach a runtime that can't take it.
        const RuntimeRequirements bounds = RuntimeRequirements::ofApplication(info_);
        auto admits = [](const std::optional<std::string>& bound, const std::string& version, bool max) {
            return Launcher::compareVersion(bound, versions::versionParts(version), max);
        };
        // A bound that does not read as a version is left out, as comparing it would say nothing
        // useful.
        if (bounds.minVersion && bounds.maxVersion && readsAsVersion(*bounds.minVersion) &&
            readsAsVersion(*bounds.maxVersion) && !versions::boundsMeet(*bounds.minVersion, *bounds.maxVersion))
            error("vtl.minVersion", "\"" + *bounds.minVersion + "\" is above vtl.maxVersion \"" + *bounds.maxVersion +
                                        "\": no runtime is accepted");
        if (!config.classPath) return;
        std::optional<std::string> limit = classPathLimitReason(config.classPath->size());
        // 1.8.0_999 stands for the newest Java 8 imaginable. If the lower bound refuses it, no
        // Java 8 is accepted and the limit doesn't matter.
        if (!limit || !admits(bounds.minVersion, "1.8.0_999", false)) return;
        // When the upper bound still lets Java 9 in, some accepted runtime can start the program,
        // so this is a warning with a remedy. When it doesn't, every accepted runtime is subject
        // to the limit, hence the error.
        if (admits(bounds.maxVersion, "9", true)) warning("JavaVM.ClassPath", *limit + "; set vtl.minVersion to 9");
        else error("JavaVM.ClassPath", *limit);
    }

    void download() {
        auto location = info_.stringForKey("vtl.jreLocation");
        if (!location) return;
        const std::string url = trimmed(*location);
        // Lower case makes "HTTPS:" equal to "https:". Without a colon the whole text lands in
        // scheme, which is why the next test asks for the colon before scheme is used.
        const std::string scheme = asciiLowercase(url.substr(0, url.find(':')));
        if (url.find(':') == std::string::npos) {
            // A blank location gives no finding; optionalPartsOf likewise treats it as no
            // download.
            if (!url.empty()) error("vtl.jreLocation", "\"" + url + "\" is not a complete URL");
        } else if (scheme == "http" && !info_.get("vtl.jreSha256")) {
            // Only the presence of the digest matters here; its form is judged in type().
            error("vtl.jreLocation", "a plain http: location is refused without vtl.jreSha256");
        } else if (scheme != "http" && scheme != "https" && scheme != "file") {
            error("vtl.jreLocation",
                  "\"" + scheme + ":\" is not an https:, http: or file: location: the download fails");
        }
    }

    void launcher() {
        const std::string macos = contents_ + "/MacOS";
        auto executable = info_.stringForKey("CFBundleExecutable");
        if (!executable) {
            warning("CFBundleExecutable", "absent: the launcher's name in Contents/MacOS is unknown");
        } else if (::access((macos + "/" + *executable).c_str(), X_OK) != 0) {
            // Execute permission is tested for the user who runs the check.
            error(relative(macos + "/" + *executable), "missing or not executable: the bundle cannot start");
        }
        // What this bundle's launcher never loads need not be there.
        const std::vector<std::string> unused = unusedLauncherFiles(optionalPartsOf(resources_, info_));
        auto wanted = [&](const std::string& name) {
            return std::find(unused.begin(), unused.end(), name) == unused.end();
        };
        // These modules belong to the launcher itself, so a missing one is an error. The carried
        // libraries below may be installed on the target machine, so a missing one is only a
        // warning.
        for (const char* module : {"libvtl-gui.so", kDownloadModule})
            if (wanted(module) && !exists(macos + "/" + module))
                error(relative(macos + "/" + module),
                      "missing: a launcher module the launcher loads from beside itself");
        // The names come from the build as one text separated by colons; empty parts are skipped.
        const std::string carried = VTL_CARRIED_LIBRARIES;
        std::stringstream libs(carried);
        std::string lib;
        while (std::getline(libs, lib, ':'))
            if (!lib.empty() && wanted(lib) && !exists(macos + "/" + lib))
                warning(relative(macos + "/" + lib), "missing: the target machine must have it installed");
    }

    // A bundle without a carried archive is in order and gives no finding. Otherwise
    // inspectRuntimeArchive judges the archive, and whatever problem it names is an error.
    void archive() {
        const std::string path = resources_ + "/app/jre.tar.gz";
        if (!exists(path)) return;
        ArchiveReport report = inspectRuntimeArchive(path);
        if (report.problem != ArchiveProblem::None) error(relative(path), report.message);
    }

    void catalogue() {
        const std::string table = "Localizable.strings";
        std::vector<std::string> languages;
        std::error_code ec;
        // With ec given, a directory that can't be opened yields an empty loop instead of an
        // exception, and so ends in the warning about missing texts.
        for (const auto& e : fs::directory_iterator(resources_, ec))
            if (e.path().extension() == ".lproj" && exists(e.path().string() + "/" + table))
                languages.push_back(e.path().string());
        // Directory order is unspecified, so sorting keeps the findings in the same order from run
        // to run.
        std::sort(languages.begin(), languages.end());
        const bool ownCatalogue = !info_.get("vtl.baseDir");
        if (languages.empty()) {
            warning(relative(resources_) + "/en.lproj/" + table,
                    "missing: the window and alerts show their built-in English texts");
            return;
        }
        for (const std::string& lproj : languages) {
            auto strings = platform::StringsTable::readFile(lproj + "/" + table);
            for (const CatalogueKey& key : catalogueKeys()) {
                // With vtl.baseDir set, alert texts missing from the bundle's tables are not
                // reported.
                if (key.use == TextUse::Alert && !ownCatalogue) continue;
                // A table that can't be read counts as lacking every key, so it gives one warning
                // for each text that is checked.
                if (!strings || !strings->lookup(key.key))
                    warning(std::string(key.key),
                            "missing from " + relative(lproj + "/" + table) + ": its built-in English text is shown");
            }
        }
    }

    // bundle_ comes from the constructor; the other two are derived from it in run(), and the
    // checks rely on them being set.
    std::string bundle_, contents_, resources_;
    PlistValue info_;
    bool callersDirectory_ = false;  // WorkingDirectory "." : relative paths are the caller's
    std::vector<Finding> findings_;
};

}  // namespace

std::string describe(const Finding& f) {
    return std::string(f.severity == Severity::Error ? "error: " : "warning: ") + f.subject + ": " + f.message;
}

// Makes the path absolute so that results don't hinge on how it was typed, and falls back to the
// text as given if that fails. Trailing slashes go because relative() adds its own, but a lone "/"
// is kept.
std::vector<Finding> checkBundle(const std::string& path) {
    std::error_code ec;
    std::string p = fs::absolute(path, ec).lexically_normal().string();
    if (ec) p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return Checker(p).run();
}

// Arguments are taken in order, so help wins over whatever follows it, while an unknown option
// before it throws first.
int runCheck(const std::vector<std::string>& args) {
    std::vector<std::string> paths;
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::fputs(kCheckHelp, stdout);
            return 0;
        }
        if (!a.empty() && a[0] == '-') throw UsageError("unknown option \"" + a + "\"");
        paths.push_back(a);
    }
    if (paths.size() != 1) throw UsageError("check takes one bundle directory");
    bool errors = false;
    // A path that doesn't exist also goes to checkBundle, which reports it as no directory, so the
    // status is 1.
    for (const Finding& f : isFile(paths[0]) ? checkSingleFile(paths[0]) : checkBundle(paths[0])) {
        // A bundle's texts reach the terminal as the launcher lets them: no
        // control character moves the cursor, and none starts a line of its own.
        std::string line = platform::terminalText(describe(f));
        replaceAll(line, "\n", "\\x0A");
        std::printf("%s\n", line.c_str());
        // Warnings are printed but leave the status at 0.
        errors |= f.severity == Severity::Error;
    }
    return errors ? 1 : 0;
}

}  // namespace bundle
