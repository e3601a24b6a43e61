// The launch descriptor reader: Info.plist, options files and the command line
// become the JVM options, the main class and the application arguments.
#include "mac_installer/Launcher_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "mac_installer/JavaRuntime.h"
#include "mac_installer/Launcher_versions.h"
#include "mac_installer/TextUtil.h"
#include "mac_installer/global.h"
#include "platform/Exception.h"
#include "platform/UniqueFd.h"
#include "platform/WriteAll.h"
#include "platform/Bundle.h"
#include "platform/Dock.h"
#include "platform/ProcessInfo.h"
#include "platform/UserDefaults.h"

namespace {

using platform::PlistValue;

// The string under key; a value of another type is passed over with a diagnostic line.
std::optional<std::string> stringEntry(const PlistValue& dictionary, std::string_view key) {
    // A missing key and a value of the wrong type both come back as none, so callers treat them
    // alike. An empty string is a value and is returned.
    const PlistValue* value = dictionary.get(key);
    if (!value) return std::nullopt;
    if (const std::string* s = value->stringValue()) return *s;
    _DLogAs("readJavaParameters", "%@ is not a string; passed over", std::string(key));
    return std::nullopt;
}

// Length of the UTF-8 sequence that begins with c (1 for a stray byte).
size_t sequenceLength(unsigned char c) {
    // The lead byte alone decides: 0xE2 gives 3, 0xC3 gives 2, ASCII and continuation bytes give
    // 1. The bytes that should follow are not looked at, so adding the result to an offset can
    // pass the end of a truncated text.
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    return 1;
}

// "*" any run of characters, "?" any one character, everything else literal;
// the whole text must match. Iterative, with one backtrack point for the last "*".
bool wildcardMatches(std::string_view pattern, std::string_view text) {
    size_t p = 0, t = 0;
    // starP stays npos until a "*" has been met; starT is the text position where what follows
    // that "*" is currently being tried.
    size_t starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // The "*" stands for nothing at first and is widened later only if the rest fails to
            // match.
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            t += sequenceLength(static_cast<unsigned char>(text[t]));
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (starP != std::string_view::npos) {
            // On a mismatch the last "*" takes in one more whole character and the rest of the
            // pattern starts over. With "1.8*_2" against "1.8.0_2", starT goes from 3 to 5 over
            // ".0", then "_2" matches to the end.
            p = starP + 1;
            starT += sequenceLength(static_cast<unsigned char>(text[starT]));
            t = starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Both ends must be reached exactly. If a step by sequenceLength has carried t past the end of
    // the text, the match fails here.
    return p == pattern.size() && t == text.size();
}

// The decimal integer at the start of text: leading white space and a sign
// allowed, 0 without digits, clamped to the range of int.
int leadingInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    // Either sign is stepped over, but only "-" sets negative.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Leaving the loop just beyond 2147483648 keeps value far from overflowing, however many
        // digits follow; the clamps below then give the same result as the full number would.
        // 2147483648 itself passes, so "-2147483648" comes out exactly as INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Splits at every "-".
std::vector<std::string_view> splitAtDashes(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t dash = text.find('-', start);
        // The pieces are views into text, which must outlive them. "8-11" gives "8" and "11",
        // "11-" gives "11" and an empty piece, and a text without a dash gives itself as the one
        // piece. When start equals the size, substr yields an empty view instead of throwing.
        parts.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) return parts;
        start = dash + 1;
    }
}

using Severity = ConfigDiagnostic::Severity;

// The option array of the first pair whose pattern suits the chosen runtime, or null.
const PlistValue* versionSpecificOptions(const ChosenRuntime& runtime, const PlistValue& list,
                                         std::vector<ConfigDiagnostic>& diagnostics, bool logErrors) {
    const PlistValue::Array* items = list.arrayValue();
    if (!items) {
        _DLogAs("readJavaParameters", "VersionSpecificVMOptions %@ is not an array; passed over", list);
        return nullptr;
    }
    // The list is flat: pattern, options, pattern, options. Testing i + 1 leaves out a last
    // pattern that has no options and copes with an empty list, where size() - 1 would wrap
    // around. Every continue below skips a whole pair, so the pairing holds.
    for (size_t i = 0; i + 1 < items->size(); i += 2) {
        const PlistValue& patternValue = (*items)[i];
        const PlistValue& optionList = (*items)[i + 1];
        const std::string* pattern = patternValue.stringValue();
        if (!pattern) {
            _DLogAs("readJavaParameters", "version pattern %@ is not a string; pair passed over", patternValue);
            continue;
        }
        if (!optionList.isArray()) {
            _DLogAs("readJavaParameters", "options %@ of version pattern %@ are not an array; pair passed over",
                    optionList, *pattern);
            continue;
        }
        // The first "*" merely marks the wildcard form and is cut off before matching. "*1.8*"
        // therefore suits version "1.8.0_292", while "*1.8" suits just "1.8". A runtime without a
        // version suits no such pattern.
        if (pattern->starts_with("*")) {
            if (runtime.version && wildcardMatches(std::string_view(*pattern).substr(1), *runtime.version)) {
                _DLogAs("readJavaParameters", "using version specific options %@ %@ %@", runtime.version, *pattern,
                        optionList);
                return &optionList;
            }
            continue;
        }
        auto parts = splitAtDashes(*pattern);
        // The range form needs exactly one dash: "11" has one part and "8-11-17" three, and both
        // end here. The diagnostic is recorded whatever logErrors says; that flag governs the log
        // line alone.
        if (parts.size() != 2) {
            if (logErrors) logAlwaysAs("readJavaParameters", "ERROR in version specific options %@", *pattern);
            diagnostics.push_back({Severity::warning, "JavaVM.VersionSpecificVMOptions",
                                   "pattern \"" + *pattern + "\" is neither *WILDCARD nor LOW-HIGH; it never matches"});
            continue;
        }
        // Both bounds are inclusive, so "8-11" takes in 8 and 11. An empty bound reads as 0: "-11"
        // covers 0 to 11. The split leaves no minus sign in a part, so low is at least 0 and a
        // runtime with major version -1 fits no range.
        int low = leadingInteger(parts[0]);
        int high = leadingInteger(parts[1]);
        if (low <= runtime.majorVersion && runtime.majorVersion <= high) {
            _DLogAs("readJavaParameters", "using version specific options %@ %@ %@ %d %d %d", runtime.version, *pattern,
                    optionList, runtime.majorVersion, low, high);
            // The pointer leads into the list passed in, so it is valid as long as that list is.
            return &optionList;
        }
    }
    return nullptr;
}

// Looks for the first entry of that name and returns a pointer into the list, valid until the list
// changes. An entry with an empty value is still found, so configure() counts an empty LANG as
// set.
const std::string* environmentEntry(const EnvironmentList& environment, std::string_view name) {
    for (const auto& [key, value] : environment)
        if (key == name) return &value;
    return nullptr;
}

// The directory the Java program starts in: "." keeps the one the launcher was
// started from, anything else is taken as a change of directory would take it.
std::string workingDirectoryOf(const LaunchInputs& inputs, const PlistValue& descriptor,
                               std::vector<ConfigDiagnostic>& diagnostics) {
    std::optional<std::string> written = stringEntry(descriptor, "WorkingDirectory");
    // Without an entry the program starts in the bundle itself, whereas an entry that names no
    // directory falls back to the launcher's current directory at the end.
    if (!written) return inputs.bundlePath;
    if (*written == ".") return inputs.currentDirectory;
    // The substitution comes before the test for an absolute path, so that the test sees the final
    // text. A relative "data" with the launcher started in "/work" becomes "/work/data".
    std::string directory = withBundlePath(*written, inputs.bundlePath);
    if (!platform::isAbsolutePath(directory))
        directory = platform::stringByAppendingPathComponent(inputs.currentDirectory, directory);
    bool isDirectory = false;
    // The path must exist and also be a directory; a plain file of that name leads to the warning
    // below.
    if (platform::FileManager().fileExistsAtPath(directory, isDirectory) && isDirectory) return directory;
    _DLogAs("readJavaParameters", "cannot change to directory %@", directory);
    diagnostics.push_back({Severity::warning, "JavaVM.WorkingDirectory",
                           directory + " is no directory; the launcher's own directory is kept"});
    return inputs.currentDirectory;
}

}  // namespace

// Collects what configure() needs from the process, so that configure() itself can work from the
// record alone. The four parameters are moved in and the rest is read at the time of the call;
// logErrors keeps its default of true.
LaunchInputs LaunchInputs::ofProcess(std::string bundlePath, platform::PlistValue infoDictionary,
                                     std::vector<std::string> arguments, ChosenRuntime runtime) {
    LaunchInputs inputs;
    inputs.bundlePath = std::move(bundlePath);
    inputs.infoDictionary = std::move(infoDictionary);
    inputs.arguments = std::move(arguments);
    inputs.environment = processEnvironment();
    // A missing preference, or one that is not a string, leaves locale empty, and configure() then
    // adds no LANG.
    if (auto locale = platform::UserDefaults::standardUserDefaults().objectForKey("AppleLocale")) {
        if (const std::string* name = locale->stringValue()) inputs.locale = *name;
        else _DLogAs("readJavaParameters", "AppleLocale %@ is not a string; passed over", *locale);
    }
    inputs.homeDirectory = platform::homeDirectory();
    inputs.temporaryDirectory = platform::temporaryDirectory();
    // This must be read before applyLaunchState() changes the directory, because relative entries
    // and "." refer to where the launcher was started.
    inputs.currentDirectory = platform::FileManager().currentDirectoryPath();
    inputs.runtime = std::move(runtime);
    inputs.dockOptions = platform::hasDock();
    return inputs;
}

namespace {

// Gives a shared "none" value for a missing key, so callers can ask isNone() or truthValue()
// without a null check. It is static because a reference to it is returned.
const PlistValue& entryOf(const PlistValue& dictionary, std::string_view key) {
    static const PlistValue absent;
    const PlistValue* v = dictionary.get(key);
    return v ? *v : absent;
}

// 3. to 6. The class path from the descriptor, then the option lists and the options files.
std::optional<std::string> readOptionSources(const LaunchInputs& inputs, const PlistValue& descriptor,
                                             VariableExpander& expander, LaunchConfig& config) {
    const std::string& bundlePath = inputs.bundlePath;
    std::optional<std::string> classPath;
    if (auto cp = stringEntry(descriptor, "ClassPath")) classPath = withBundlePath(*cp, bundlePath);

    // One budget serves both options files read below, so its bounds apply to their total and not
    // to each file.
    OptionsFileBudget budget;
    // The context holds references to the paths, the expander and the budget, and a pointer to the
    // diagnostics. The working directory must be settled before this point, since relative file
    // names start from it.
    OptionsContext context{
        bundlePath, inputs.homeDirectory,   config.workingDirectory, expander, budget, &config.diagnostics,
        true,       "JavaVM.VMOptionArray", inputs.logErrors};
    std::vector<std::string>& options = config.options;
    // Each source receives the class path so far and hands back the one to go on with, while its
    // options are added to the same vector. The order of these calls is therefore part of the
    // result.
    classPath = addPredefinedOptions(context, entryOf(descriptor, "VMOptionArray"), options, std::move(classPath));
    // Testing for none first keeps a descriptor without this key from being logged as one whose
    // value is not an array.
    if (const PlistValue& versions = entryOf(descriptor, "VersionSpecificVMOptions"); !versions.isNone()) {
        // origin is switched before each source so that what is reported names the right key or
        // file.
        context.origin = "JavaVM.VersionSpecificVMOptions";
        if (const PlistValue* chosen =
                versionSpecificOptions(inputs.runtime, versions, config.diagnostics, inputs.logErrors))
            classPath = addPredefinedOptions(context, *chosen, options, std::move(classPath));
    }

    // The options file beside the bundle (usually there is none), then the descriptor's own.
    std::string beside = bundlePath.substr(0, bundlePath.size() >= 3 ? bundlePath.size() - 3 : 0) + "vmoptions";
    // The name is the bundle path with its last three characters replaced:
    // "/Applications/Demo.app" gives "/Applications/Demo.vmoptions". Since this file is optional,
    // its absence must not become a diagnostic.
    context.reportMissing = false;
    context.origin = beside;
    classPath = readOptionsFile(context, beside, options, std::move(classPath));
    // Reporting goes back on because the next file is one the descriptor names itself.
    context.reportMissing = true;
    context.origin = "JavaVM.OptionsFile";
    return readOptionsFile(context, stringEntry(descriptor, "OptionsFile"), options, std::move(classPath));
}

// 7. to 9. Splash screen, class path, module path.
void addPathOptions(const LaunchInputs& inputs, const PlistValue& descriptor, VariableExpander& expander,
                    std::optional<std::string> classPath, LaunchConfig& config) {
    std::vector<std::string>& options = config.options;
    if (auto splash = stringEntry(descriptor, "SplashFile"))
        options.push_back("-splash:" + withBundlePath(*splash, inputs.bundlePath));
    // Kept even when resolving yields nothing, so the text before resolution remains available
    // beside the result.
    config.classPathAsWritten = classPath;
    if (auto resolved = expander.resolveArtifactPath(classPath, config.workingDirectory);
        resolved && !resolved->empty()) {
        // The option text is built before resolved is moved from. An empty result adds no option
        // and leaves config.classPath unset.
        options.push_back("-Djava.class.path=" + *resolved);
        config.classPath = std::move(resolved);
    }
    if (auto modulePath = stringEntry(descriptor, "ModulePath")) {
        // The module path comes straight from the descriptor and not through readOptionSources(),
        // so its variables are expanded here, before the entries are resolved.
        auto resolved = expander.resolveArtifactPath(expander.expand(*modulePath), config.workingDirectory);
        if (resolved && !resolved->empty()) {
            // The flag and its value are two separate arguments and must stay next to each other.
            options.push_back("-p");
            options.push_back(*resolved);
        }
    }
}

// 10. and 11. The dock's icon and name, where there is a dock: a JVM without
// one refuses these options.
void addDockOptions(const LaunchInputs& inputs, std::vector<std::string>& options) {
    if (!inputs.dockOptions) return;
    const PlistValue& info = inputs.infoDictionary;
    // The icon name is used as written, with no extension added; without the key no icon option is
    // passed.
    if (auto icon = stringEntry(info, "CFBundleIconFile"))
        options.push_back("-Xdock:icon=" + inputs.bundlePath + "/Contents/Resources/" + *icon);
    // Without CFBundleName the name comes from the bundle's folder, cut at the last dot:
    // "My.Tool.app" gives "My.Tool". A name whose only dot comes first, such as ".tool", is kept
    // whole, since cutting it would leave nothing.
    std::string name = stringEntry(info, "CFBundleName").value_or([&] {
        std::string last = platform::lastPathComponent(inputs.bundlePath);
        auto dot = last.rfind('.');
        return dot == std::string::npos || dot == 0 ? last : last.substr(0, dot);
    }());
    options.push_back("-Xdock:name=" + name);
}

// 13. and 14. The descriptor's arguments, then the command line's.
void readArguments(const LaunchInputs& inputs, const PlistValue& descriptor, VariableExpander& expander,
                   LaunchConfig& config) {
    std::vector<std::string>& args = config.arguments;
    if (const PlistValue& list = entryOf(descriptor, "ArgumentArray"); !list.isNone()) {
        if (const PlistValue::Array* items = list.arrayValue()) {
            // Variables are expanded in these arguments but not in those of the command line
            // below, which go through as typed.
            for (const auto& item : *items) {
                if (const std::string* s = item.stringValue()) args.push_back(expander.expand(*s));
                else _DLogAs("readJavaParameters", "argument %@ is not a string; passed over", item);
            }
        } else {
            _DLogAs("readJavaParameters", "ArgumentArray %@ is not an array; passed over", list);
        }
    }
    // A missing key counts as false, so "-J" arguments reach the JVM only when the bundle allows
    // it.
    const PlistValue* passthroughValue = inputs.infoDictionary.get("vtl.allowPassthrough");
    const bool passthrough = passthroughValue && passthroughValue->truthValue();
    const auto& arguments = inputs.arguments;
    // Index 0 is the program and is left out.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // macOS may put a process serial number first when it starts an application. It is dropped
        // in that position alone; the same text further on is an ordinary argument.
        if (i == 1 && arg.starts_with("-psn_")) continue;
        _DLogAs("readJavaParameters", "cl arg: %@ ", arg);
        // With passthrough "-J-Xmx2g" becomes the JVM option "-Xmx2g", placed after all options
        // collected so far; otherwise it goes to the program unchanged.
        if (passthrough && arg.starts_with("-J")) config.options.push_back(arg.substr(2));
        else args.push_back(arg);
    }
}

}  // namespace

// The steps must keep their order, because each builds on earlier ones: the expander needs the
// final environment, the option sources need the working directory, and the path options need the
// class path those sources leave. Options end up in the order they were added. Entries of the
// wrong type are passed over, and even a missing main class still gives a complete result, with an
// error among its diagnostics.
LaunchConfig configure(const LaunchInputs& inputs) {
    LaunchConfig config;
    // Takes the place of a missing JavaVM dictionary, so every later lookup finds nothing and
    // takes its default. It must live as long as the descriptor reference below.
    const PlistValue emptyDescriptor = PlistValue::dictionary({});
    const PlistValue* javaVM = inputs.infoDictionary.get("JavaVM");
    if (javaVM && !javaVM->isDictionary()) {
        _DLogAs("readJavaParameters", "JavaVM %@ is not a dictionary; passed over", *javaVM);
        javaVM = nullptr;
    }
    const PlistValue& descriptor = javaVM ? *javaVM : emptyDescriptor;

    // 1. The user's locale, for a LANG that nobody has set. The Java program,
    // and the variables below, see it as set at the end of the environment.
    EnvironmentList withLang;
    // The environment is copied only when LANG has to be added. The expander keeps a reference to
    // the chosen list, so withLang has to be declared outside the branch and stay unchanged
    // afterwards.
    const EnvironmentList* environment = &inputs.environment;
    if (inputs.locale && !environmentEntry(inputs.environment, "LANG")) {
        // A locale "de_DE" gives "de_DE.UTF-8". A set config.lang is also what tells
        // applyLaunchState() to export it.
        config.lang = *inputs.locale + ".UTF-8";
        withLang = inputs.environment;
        withLang.emplace_back("LANG", *config.lang);
        environment = &withLang;
    }
    VariableExpander expander(inputs.bundlePath, inputs.temporaryDirectory, inputs.runtime.bundlePath, *environment);
    expander.setLogErrors(inputs.logErrors);

    // 2. The working directory; later relative paths are taken from there.
    config.workingDirectory = workingDirectoryOf(inputs, descriptor, config.diagnostics);

    std::optional<std::string> classPath = readOptionSources(inputs, descriptor, expander, config);
    addPathOptions(inputs, descriptor, expander, std::move(classPath), config);
    addDockOptions(inputs, config.options);
    // 12.
    config.options.push_back("-Dvtl.ownBundlePath=" + inputs.bundlePath);
    readArguments(inputs, descriptor, expander, config);

    // 15.
    config.mainClass = stringEntry(descriptor, "MainClass");
    if (!config.mainClass || config.mainClass->empty())
        config.diagnostics.push_back(
            {Severity::error, "JavaVM.MainClass", "no main class: the Java program cannot start"});
    config.startOnMainThread = entryOf(descriptor, "StartOnMainThread").truthValue();
    // Asked at the end because readArguments() may still expand variables and reach the bound.
    if (expander.boundReached())
        config.diagnostics.push_back({Severity::warning, "variables",
                                      "an expansion would pass 16 MiB; the variables from there on stay as written"});
    return config;
}

// The 0 passed to setenv leaves an existing LANG alone. If the directory cannot be entered, the
// launch goes on in the current one.
void applyLaunchState(const LaunchConfig& config, platform::FileManager& fileManager) {
    if (config.lang) ::setenv("LANG", config.lang->c_str(), 0);
    if (!fileManager.changeCurrentDirectoryPath(config.workingDirectory))
        _DLogAs("readJavaParameters", "cannot change to directory %@", config.workingDirectory);
}

// Gathers the inputs, computes the configuration and then changes the process state. The
// launcher's runtime fields must be filled in beforehand, as version-specific options depend on
// them. The output vectors are replaced, not added to, and firstThread may be null.
void readJavaParameters(Launcher& launcher, const LaunchDescriptorSource& source, platform::FileManager& fileManager,
                        std::vector<std::string>& options, std::optional<std::string>& mainClass,
                        std::vector<std::string>& args, bool* firstThread) {
    LaunchInputs inputs =
        LaunchInputs::ofProcess(source.bundlePath, source.infoDictionary, source.arguments,
                                {launcher.javaBundlePath, launcher.javaVersion, launcher.javaMajorVersion});
    LaunchConfig config = configure(inputs);
    applyLaunchState(config, fileManager);
    options = std::move(config.options);
    mainClass = std::move(config.mainClass);
    args = std::move(config.arguments);
    if (firstThread) *firstThread = config.startOnMainThread;
}

// Feeds the running process's own bundle and arguments to the free function of the same name; the
// leading "::" is needed there, as the plain name would find this member.
void Launcher::readJavaParameters(platform::FileManager& fileManager, std::vector<std::string>& options,
                                  std::optional<std::string>& mainClass, std::vector<std::string>& args,
                                  bool* firstThread) {
    const platform::Bundle& bundle = platform::Bundle::mainBundle();
    // Two members of source are references. Initialising with braces keeps a temporary bound to
    // them alive as long as source itself, which parentheses would not do.
    LaunchDescriptorSource source{bundle.bundlePath(), bundle.infoDictionary(), platform::processArguments()};
    ::readJavaParameters(*this, source, fileManager, options, mainClass, args, firstThread);
}

namespace {

// Must stay the same text that addPathOptions() puts before the class path, or passLongClassPath()
// would not find the option.
constexpr std::string_view kClassPathOption = "-Djava.class.path=";

// One argument of an argument file as java reads it: in double quotes, with
// the characters that are special there escaped.
std::string quotedForArgumentFile(std::string_view argument) {
    // The quotes keep a path with spaces in one piece, and within them a backslash starts an
    // escape, so it has to be doubled. The three reserved bytes are for the two quotes and the
    // newline.
    std::string out = "\"";
    out.reserve(argument.size() + 3);
    for (char c : argument) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\f': out += "\\f"; break;
        default: out += c;
        }
    }
    return out + "\"\n";
}

}  // namespace

int32_t runtimeMajorVersion(const std::string& runtimePath) {
    javaruntime::Opened opened = javaruntime::open(runtimePath);
    if (!opened.bundle) return -1;
    const PlistValue* javaVM = opened.bundle->infoDictionary().get("JavaVM");
    std::optional<std::string> version = javaVM ? javaVM->stringForKey("JVMVersion") : std::nullopt;
    if (!version) return -1;
    std::vector<std::string> parts = versions::versionParts(*version);
    if (parts.empty()) return -1;
    int64_t major = versions::integerValue(parts[0]);
    // In the old scheme the second part is the major version: "1.8.0_292" gives 8, "11.0.2" gives
    // 11. A lone "1" stays 1.
    if (major == 1 && parts.size() > 1) major = versions::integerValue(parts[1]);
    return major > INT32_MAX ? INT32_MAX : static_cast<int32_t>(major);
}

std::optional<std::string> classPathLimitReason(size_t classPathLength) {
    const size_t length = kClassPathOption.size() + classPathLength;
    // The limit counts the closing NUL, hence the strict comparison. The prefix is 18 bytes, so a
    // class path of 131053 bytes still fits and one of 131054 does not.
    if (length < kMaxArgumentBytes) return std::nullopt;
    return "the class path option is " + std::to_string(length) + " bytes, and the system passes at most " +
           std::to_string(kMaxArgumentBytes - 1) +
           " bytes in one argument; Java 8 reads its class path only from the command line "
           "(Java 9 or later takes a longer one)";
}

std::optional<std::string> passLongClassPath(std::vector<std::string>& options, int32_t javaMajorVersion,
                                             const std::function<std::string()>& directory) {
    auto it = std::find_if(options.begin(), options.end(),
                           [](const std::string& o) { return o.starts_with(kClassPathOption); });
    if (it == options.end() || it->size() < kMaxArgumentBytes) return std::nullopt;
    // The dereference relies on classPathLimitReason() making the same comparison: prefix plus
    // remainder is the option's size, already known to be at the limit or above.
    if (javaMajorVersion < 9)
        throw platform::Exception("ClassPathTooLong", *classPathLimitReason(it->size() - kClassPathOption.size()));
    std::string path = platform::stringByAppendingPathComponent(directory(), "classpath.args");
    // O_EXCL makes the open fail if the name exists, even as a symbolic link, so nothing is
    // overwritten and a second call for the same directory throws. Mode 0600 limits the file to
    // its owner.
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    // release() hands the descriptor over so that close is called once and its result can be
    // checked, as a write error may show up only there. If writing fails, fd still owns the
    // descriptor and closes it.
    if (fd.get() < 0 || !platform::writeAll(fd.get(), quotedForArgumentFile(*it)) || ::close(fd.release()) != 0)
        throw platform::Exception("ClassPathTooLong", "cannot write the argument file " + path + " for the class path");
    // The size is logged before the option is replaced by the short "@" form.
    _DLogAs("readJavaParameters", "class path of %d bytes passed in %@", static_cast<int>(it->size()), path);
    *it = "@" + path;
    return path;
}
