// The two commands of vtl-bundle and what they share.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/PlistValue.h"

namespace bundle {

// Bad usage: exit status 2 with the message and a pointer to --help.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A failure of the work itself: exit status 1 with the message (which names the path).
struct WorkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a path is, following links.
inline bool isDirectory(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
inline bool isFile(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The directory that holds the launcher's programs and modules (the given one,
// else the installed lib/vtl-launcher, else this program's own directory):
// the first that has `program`.
std::string launcherDirectory(const std::optional<std::string>& given, const std::string& program);

// The parts of the launcher's directory that the launcher of the bundle whose
// resources and Info.plist these are may ever load, beyond its own program,
// libplist and the window module: ISA-L (VTL_ISAL_SONAME) only to inflate a
// runtime archive (app/jre.tar.gz in its resources, or one downloaded), the
// download module only for vtl.jreLocation.
struct OptionalParts {
    bool inflates = false;
    bool downloads = false;
};
OptionalParts optionalPartsOf(const std::string& resourcesPath, const platform::PlistValue& info);
// Paths below Contents/MacOS that `parts` leaves unused.
std::vector<std::string> unusedLauncherFiles(const OptionalParts& parts);

int runCreate(const std::vector<std::string>& args);
int runCheck(const std::vector<std::string>& args);
int runDesktop(const std::vector<std::string>& args);

// Ctrl-C, SIGTERM, SIGHUP and SIGPIPE while `create` works: the handlers only note the
// signal; the work stops at its next step, its staging directory is removed on
// the way out, and the signal then ends the process as it would have.
class InterruptHandlers {
  public:
    InterruptHandlers();
    ~InterruptHandlers();
    InterruptHandlers(const InterruptHandlers&) = delete;
    InterruptHandlers& operator=(const InterruptHandlers&) = delete;
    // Ends the process by the signal that was noted, if one was.
    static void endByTheSignal();

    static constexpr size_t kSignals = 4;

  private:
    struct sigaction previous_[kSignals];
};
int interruptingSignal();  // 0 while none has come
struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};
inline void throwIfInterrupted() {
    if (interruptingSignal() != 0) throw Interrupted();
}

// A desktop entry (freedesktop.org's Desktop Entry format) for a bundle.
struct DesktopEntry {
    std::string name;
    std::string executable;              // absolute path
    std::string icon;                    // an icon name or an absolute path; empty for none
    bool terminal = false;               // a command-line program
    std::vector<std::string> mimeTypes;  // files it opens: Exec then takes %F
};
std::string desktopEntryText(const DesktopEntry& entry);
int runPack(const std::vector<std::string>& args);

enum class Severity { Error, Warning };
struct Finding {
    Severity severity;
    std::string subject;  // a key ("JavaVM.MainClass") or a path inside the bundle
    std::string message;
};
// What the launcher would meet in the bundle at `path`; empty for a correct bundle.
std::vector<Finding> checkBundle(const std::string& path);
// The same for a single file made by pack: its trailer, digest and the bundle inside.
std::vector<Finding> checkSingleFile(const std::string& path);
std::string describe(const Finding& finding);  // "error: <subject>: <message>"

}  // namespace bundle
