// Binding the runtime's launcher library and starting the JVM in this process.
#include <cstdint>
#include <cstring>

#include "mac_installer/Launcher.h"
#include "mac_installer/global.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/SharedLibrary.h"

namespace {

// Runs the JVM inside this process by calling the runtime library's JLI_Launch on the global
// ::argc and ::argv. There are two ways in: launch() binds the library itself, while
// launchAsJavaCommand() needs a successful bindLauncherLibrary() before it. Either may first
// replace the global vector with one whose "@" files the library has expanded, and
// argumentsExpanded keeps launch() from expanding it a second time. Both end in
// callLauncherLibrary(), which hands over whatever the globals then hold.
const char* const kPluginLibrary =
    "/Library/Internet Plug-Ins/JavaAppletPlugin.plugin/Contents/Home/lib/jli/libjli.dylib";
// Used when launchJavaVersion is still empty at the moment of launching.
const char* const kDefaultJavaVersion = "1.7.0";

// The launcher library's list record: its entry array, then the entry count.
struct JliList {
    // These records are allocated by the library and read here directly, so the order and widths
    // of the fields must match the library's own.
    char** elements;
    size_t size;
    size_t capacity;
};
using jboolean = unsigned char;
using JLI_List_new_t = JliList* (*)(size_t capacity);
using JLI_List_add_t = void (*)(JliList* list, char* entry);
using JLI_InitArgProcessing_t = void (*)(jboolean hasJavaArgs, jboolean disableArgFile);
using JLI_PreprocessArg_t = JliList* (*)(const char* arg, jboolean expandSourceOpt);
using JLI_StringDup_t = char* (*)(const char* s);
using JLI_MemFree_t = void (*)(void* p);
using JLI_AddArgsFromEnvVar_t = jboolean (*)(JliList* list, const char* variable);

// Addresses looked up by name and kept untyped; null means the library has no such symbol. They
// are usable only while the library stays loaded.
struct Entries {
    void* launch = nullptr;
    void* listNew = nullptr;
    void* listAdd = nullptr;
    void* initArgProcessing = nullptr;
    void* preprocessArg = nullptr;
    void* stringDup = nullptr;
    void* memFree = nullptr;
    void* addArgsFromEnvVar = nullptr;  // bin/java's JDK_JAVA_OPTIONS; only since Java 9

    // Takes the lookup as a callable, so that a plain shared library and a runtime bundle fill the
    // same table.
    template <class Lookup>
    static Entries lookUp(Lookup&& lookup) {
        Entries e;
        e.launch = lookup("JLI_Launch");
        e.listNew = lookup("JLI_List_new");
        e.listAdd = lookup("JLI_List_add");
        e.initArgProcessing = lookup("JLI_InitArgProcessing");
        e.preprocessArg = lookup("JLI_PreprocessArg");
        e.stringDup = lookup("JLI_StringDup");
        e.memFree = lookup("JLI_MemFree");
        e.addArgsFromEnvVar = lookup("JLI_AddArgsFromEnvVar");
        return e;
    }
    // addArgsFromEnvVar is left out on purpose: expansion works without it and merely skips the
    // variable.
    bool hasListFunctions() const {
        return listNew && listAdd && initArgProcessing && preprocessArg && stringDup && memFree;
    }
};

// A null address stays null through the cast, so callers can test the typed pointer.
template <class F>
F as(void* p) {
    return reinterpret_cast<F>(p);
}

// How the vector goes through the library's argument processing: the
// in-process mode's, or the one bin/java itself does before JLI_Launch.
struct Processing {
    jboolean hasJavaArgs;
    const char* optionsVariable;  // read into the vector after entry 0; none: not read
};
constexpr Processing kInProcessMode{true, nullptr};
constexpr Processing kJavaCommand{false, "JDK_JAVA_OPTIONS"};

// Lets the library expand "@" argument files: entry 0 is copied as it is,
// every later entry goes through JLI_PreprocessArg once. The old vector is
// abandoned, not freed.
void expandArgumentFiles(const Entries& e, Processing processing) {
    auto listNew = as<JLI_List_new_t>(e.listNew);
    auto listAdd = as<JLI_List_add_t>(e.listAdd);
    auto initArgProcessing = as<JLI_InitArgProcessing_t>(e.initArgProcessing);
    auto preprocessArg = as<JLI_PreprocessArg_t>(e.preprocessArg);
    auto stringDup = as<JLI_StringDup_t>(e.stringDup);
    auto memFree = as<JLI_MemFree_t>(e.memFree);

    // Resets the library's argument state, so it has to precede every JLI_PreprocessArg call.
    initArgProcessing(processing.hasJavaArgs, false);
    // Room for the present entries and the closing null; the list grows if expansion yields more.
    JliList* list = listNew(static_cast<size_t>(::argc) + 1);
    listAdd(list, stringDup(::argv[0]));
    // Read before the loop so that the variable's options stand ahead of those on the command
    // line.
    if (processing.optionsVariable && e.addArgsFromEnvVar)
        as<JLI_AddArgsFromEnvVar_t>(e.addArgsFromEnvVar)(list, processing.optionsVariable);
    for (int32_t i = 1; i < ::argc; ++i) {
        JliList* expanded = preprocessArg(::argv[i], true);
        // Null means there was nothing to expand; the entry is duplicated, so the new list holds
        // library-allocated strings throughout.
        if (!expanded) {
            listAdd(list, stringDup(::argv[i]));
            continue;
        }
        // The strings move into the new list, so only the array and the record are freed below.
        // With {prog, @opts, Main} and two arguments in opts, the new ::argc is 4.
        for (size_t k = 0; k < expanded->size; ++k) listAdd(list, expanded->elements[k]);
        memFree(expanded->elements);
        memFree(expanded);
    }
    ::argc = static_cast<int32_t>(list->size);
    // Added after ::argc is taken, so the terminator is not counted. Adding can move the array,
    // which is why ::argv is set last.
    listAdd(list, nullptr);
    ::argv = list->elements;
}

}  // namespace

// Returns 1 after the alert when there is no runtime, throws when the library cannot be used, and
// otherwise passes on JLI_Launch's result.
int32_t Launcher::launch() {
    if (!javaBundle) {
        _DLog("no suitable JRE found.");
        displayNoSuitableRuntime();
        return 1;
    }
    // Checked before any loading, so the reason found by load() is reported instead of the
    // loader's text.
    if (loadRefusal) throw platform::Exception("JavaLaunchError", *loadRefusal);

    Entries entries;
    if (pluginUsed) {
        std::string error;
        auto library = platform::SharedLibrary::openLazy(kPluginLibrary, error);
        if (!library) throw platform::Exception("JavaLaunchError", "Could not load JRE.");
        entries = Entries::lookUp([&](const char* name) { return library->symbol(name); });
    } else {
        std::string error;
        if (!javaBundle->loadExecutable(error))
            throw platform::Exception("JavaLaunchError", platform::format("Could not load JRE from %@.", error));
        entries = Entries::lookUp([&](const char* name) { return javaBundle->functionPointerForName(name); });
    }

    JLI_LaunchFxnPtr = as<JLI_Launch_t>(entries.launch);
    if (!JLI_LaunchFxnPtr)
        throw platform::Exception("JavaLaunchError", "Could not get function pointer for JLI_Launch.");

    bool hasArgumentFile = false;
    // Only a leading "@" counts: "@opts" does, "-Dmail=a@b" does not.
    for (int32_t i = 0; i < ::argc && !hasArgumentFile; ++i) hasArgumentFile = ::argv[i][0] == '@';
    if (hasArgumentFile && !argumentsExpanded) {
        _DLog("@ argument found");
        // Without the full set of functions the launch goes on, with the "@" entries passed as
        // they stand.
        if (!entries.hasListFunctions()) {
            _DLog("did not find all list functions %p %p %p %p %p %p", static_cast<const void*>(entries.listNew),
                  static_cast<const void*>(entries.listAdd), static_cast<const void*>(entries.initArgProcessing),
                  static_cast<const void*>(entries.preprocessArg), static_cast<const void*>(entries.stringDup),
                  static_cast<const void*>(entries.memFree));
        } else {
            expandArgumentFiles(entries, kInProcessMode);
        }
    }

    _DLog("launching %p %d", JLI_LaunchFxnPtr, ::argc);
    for (int32_t i = 0; i < ::argc; ++i) _DLog("arg %s", ::argv[i]);
    return callLauncherLibrary(false);
}

// The flag tells JLI_Launch whether to expand class-path wildcards: launch() passes false,
// launchAsJavaCommand() true.
int32_t Launcher::callLauncherLibrary(bool classPathWildcards) {
    if (!launchJavaVersion) launchJavaVersion = kDefaultJavaVersion;
    leaveRestartMarker();
    // Points into the member string, which must stay unchanged during the call.
    const char* version = launchJavaVersion->c_str();
    return JLI_LaunchFxnPtr(::argc, ::argv, 0, nullptr, 0, nullptr, version, version, "java", "java", 0,
                            classPathWildcards ? 1 : 0, 0, 0);
}

// Reports failure through error and false instead of throwing. JLI_LaunchFxnPtr is written only on
// success, so a failed attempt leaves an earlier binding as it was.
bool Launcher::bindLauncherLibrary(std::string& error) {
    if (!javaBundle) {
        error = "no runtime bundle";
        return false;
    }
    if (!javaBundle->loadExecutable(error)) return false;
    auto launch = as<JLI_Launch_t>(javaBundle->functionPointerForName("JLI_Launch"));
    if (!launch) {
        error = "the launcher library has no JLI_Launch";
        return false;
    }
    JLI_LaunchFxnPtr = launch;
    return true;
}

int32_t Launcher::launchAsJavaCommand(const std::vector<std::string>& vector) {
    if (!JLI_LaunchFxnPtr || !javaBundle) {
        logAlways("no launcher library bound");
        return 1;
    }
    // Comes before the expansion, which works on ::argc and ::argv and not on this parameter.
    keepJvmArguments(vector);
    // A library without the list functions (Java 8) is one whose bin/java
    // expands nothing.
    const Entries entries = Entries::lookUp([&](const char* name) { return javaBundle->functionPointerForName(name); });
    // Runs even when no entry begins with "@", because JDK_JAVA_OPTIONS has to be read in that
    // case too.
    if (entries.hasListFunctions()) expandArgumentFiles(entries, kJavaCommand);
    // Set even when the library expands nothing, so a later launch() leaves the vector alone.
    argumentsExpanded = true;
    _DLog("launching in this process %p %d", JLI_LaunchFxnPtr, ::argc);
    // bin/java's flags: class-path wildcards are expanded.
    return callLauncherLibrary(true);
}
