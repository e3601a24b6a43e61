// The argument-file mode of the in-process launcher: the file names a runtime
// bundle (first line) and carries the JVM command line, one argument a line.
#include <sys/stat.h>
#include <unistd.h>
#include <utf8.h>

#include "mac_installer/TextUtil.h"
#include "mac_installer/JavaRuntime.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/global.h"
#include "platform/FileManager.h"
#include "platform/RuntimeFiles.h"

namespace {

// Removes the argument file. Only a file or link goes: a directory given in
// its place is left alone rather than deleted with its contents.
void removeArgumentFile(const char* path) {
    struct stat st {};
    if (::lstat(path, &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path);
}

}  // namespace

Launcher& Launcher::load(const char* programPath, const char* argumentFile) {
    platform::FileManager fileManager;
    std::string text = fileManager.contentsAtPath(argumentFile).value_or(std::string());
    // A NUL would silently cut the argument it stands in: such a file is as
    // unusable as one that is not UTF-8.
    if (!utf8::is_valid(text.begin(), text.end()) || text.find('\0') != std::string::npos) text.clear();
    removeArgumentFile(argumentFile);

    // An empty text still splits into one (empty) piece, so it ends below.
    // Split at every line feed and nothing else: a CR stays with its entry.
    std::vector<std::string> pieces = splitAt(text, '\n');
    _DLog("invoke other arguments %@", pieces);
    if (pieces.size() < 2) return *this;

    javaBundlePath = pieces[0];
    javaruntime::Opened opened = javaruntime::open(pieces[0]);
    javaBundle = std::move(opened.bundle);
    if (!javaBundle) refuse(pieces[0], opened.refusal.value_or("not-a-runtime"));
    // A library of another architecture would only give the loader's text.
    if (javaBundle)
        if (std::optional<std::string> library = javaruntime::launcherLibrary(pieces[0], javaBundle.get()))
            if (std::optional<std::string> mismatch = platform::architectureMismatch(*library))
                loadRefusal = platform::format("The Java runtime at %@ cannot be loaded: %@", pieces[0], *mismatch);
    // No bounds, betas allowed: this only reads the runtime's version text.
    launchJavaVersion = checkJavaVersion(std::nullopt, std::nullopt, true, false, std::nullopt);
    _DLog("java bundle %s %p", launchJavaVersion, static_cast<const void*>(javaBundle.get()));

    // Entry 0 becomes the program's own path; the rest is the JVM command line.
    pieces[0] = programPath;
    keepJvmArguments(pieces);
    return *this;
}
