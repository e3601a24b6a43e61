// The launcher started from a single file: checks it, unpacks its bundle and
// runs the bundle's own launcher with this process's arguments, standard
// streams and environment, then ends with its status.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mac_installer/Cancellation.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/SingleFile.h"
#include "mac_installer/global.h"
#include "platform/ConsoleLine.h"
#include "platform/ExecutableImage.h"
#include "platform/FileManager.h"
#include "platform/Format.h"
#include "platform/Notice.h"
#include "platform/ProcessInfo.h"
#include "platform/Task.h"
#include "platform/UniqueFd.h"
#include "platform/WriteAll.h"

namespace singlefile {

namespace {

// The signal that asked the run to stop before the bundle's launcher started,
// and that launcher once it runs (signals are then passed on to it).
volatile sig_atomic_t stopSignal = 0;
volatile sig_atomic_t innerLauncher = 0;

void onSignal(int sig, siginfo_t* info, void*) {
    const pid_t child = innerLauncher;
    if (child > 0) {
        // The terminal sends its signals to the whole foreground group, which
        // the launcher inside is part of: it has had this one already.
        if (info->si_code != SI_KERNEL) ::kill(child, sig);
        return;
    }
    if (stopSignal == 0) stopSignal = sig;
}

void catchSignals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;  // whoever started us chose so
        struct sigaction sa {};
        sa.sa_sigaction = onSignal;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
}

// Ctrl-C is Cancel (status 1); another signal ends the run with 128 + its number.
int stoppedStatus() { return stopSignal == SIGINT ? 1 : 128 + stopSignal; }

std::string titleOf(const std::string& file) {
    std::string name = platform::lastPathComponent(file);
    if (name.ends_with(".run")) name.resize(name.size() - 4);
    return name;
}

// What ends a run with an alert; thrown so that what the run made is removed
// before the alert shows.
struct Refusal {
    std::string key, info, details;
};

[[noreturn]] void fail(const std::string& key, const std::string& info, const std::string& details = {}) {
    throw Refusal{key, info, details};
}

[[noreturn]] void damaged(const std::string& file, const std::string& problem) {
    fail("SingleFileDamaged", platform::lastPathComponent(file), problem);
}

// The alerts of a single file use the launcher's built-in texts: nothing
// beside the file (a downloads folder) is read for them.
int showRefusal(const std::string& file, const Refusal& refusal) {
    logAlways("%@: %@", file, refusal.details.empty() ? refusal.info : refusal.details);
    const std::string text = platform::formatv(Launcher::builtInText(refusal.key).value_or(refusal.key),
                                               std::vector<platform::FormatArg>{platform::FormatArg(refusal.info)});
    platform::displayNotice(titleOf(file), text, refusal.details);
    return 1;
}

// The console line while a large payload unpacks, when standard error is a terminal.
class ConsoleProgress {
  public:
    ConsoleProgress(const std::string& title, uint64_t unpackedLength)
        : shown_(unpackedLength >= kLargePayload && ::isatty(STDERR_FILENO) == 1),
          status_(platform::format("Unpacking %@...", title)) {}
    ~ConsoleProgress() { clear(); }
    ConsoleProgress(const ConsoleProgress&) = delete;
    ConsoleProgress& operator=(const ConsoleProgress&) = delete;

    void show(double percent) {
        if (!shown_ || static_cast<int>(percent) == lastPercent_) return;
        lastPercent_ = static_cast<int>(percent);
        write("\r" + platform::consoleStatusLine(status_, false, percent, std::string(), columns()) + "\x1b[K");
        drawn_ = true;
    }
    void clear() {
        if (drawn_) write("\r\x1b[K");
        drawn_ = false;
    }

  private:
    static constexpr uint64_t kLargePayload = 16u << 20;
    static size_t columns() {
        winsize ws{};
        return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 ? ws.ws_col - 1 : 79;
    }
    static void write(const std::string& text) { platform::writeAll(STDERR_FILENO, text); }

    bool shown_;
    bool drawn_ = false;
    int lastPercent_ = -1;
    std::string status_;
};

bool noexec(const std::string& directory) {
    struct statvfs fs {};
    return ::statvfs(directory.c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) != 0;
}

bool readOnly(const std::string& directory) {
    struct statvfs fs {};
    return ::statvfs(directory.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}

// A directory of this run's own, removed when the run ends.
class RunDirectory {
  public:
    explicit RunDirectory(std::string path) : path_(std::move(path)) {}
    ~RunDirectory() { platform::FileManager().removeItemAtPath(path_); }
    RunDirectory(const RunDirectory&) = delete;
    RunDirectory& operator=(const RunDirectory&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Where the bundle is unpacked: a new directory in the temporary directory.
std::unique_ptr<RunDirectory> makeRunDirectory() {
    std::string parent = platform::temporaryDirectory();
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    if (noexec(parent))
        fail("lumox.InternalError",
             platform::format("the application cannot run from %@: its file system is mounted noexec", parent), {});
    if (readOnly(parent)) fail("SingleFileReadOnly", parent, {});
    std::string error;
    std::optional<std::string> made = platform::makeTemporaryDirectory("vtl-run-", &error);
    if (!made) {
        if (errno == EROFS) fail("SingleFileReadOnly", parent, error);
        fail("lumox.InternalError", "the application cannot be unpacked: " + error, {});
    }
    return std::make_unique<RunDirectory>(*made);
}

int shellStatus(const platform::Task& task) {
    return task.terminatedBySignal() ? 128 + task.terminationStatus() : task.terminationStatus();
}

}  // namespace

namespace {

int run(const std::string& file, int count, char** vector) {
    _DLog("single file %@", file);
    platform::UniqueFd fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (!fd) {
        const std::string why = std::strerror(errno);
        fail("SingleFileUnreadable", platform::lastPathComponent(file), file + ": " + why);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) damaged(file, std::strerror(errno));
    unsigned char header[kElfHeaderSize];
    std::memcpy(header, platform::executableElfHeader(), sizeof header);
    const Look look = lookAt(fd.get(), static_cast<uint64_t>(st.st_size), elfImageEnd(header));
    if (look.kind != Look::Kind::singleFile) damaged(file, look.problem);

    catchSignals();
    const std::optional<std::string> problem = verifyPayload(fd.get(), look.trailer, [] { return stopSignal == 0; });
    if (stopSignal != 0) return stoppedStatus();
    if (problem) damaged(file, *problem);

    std::unique_ptr<RunDirectory> place = makeRunDirectory();
    UnTarOutcome outcome;
    {
        ConsoleProgress progress(titleOf(file), look.trailer.unpackedLength);
        try {
            outcome = unpackPayload(fd.get(), file, look.trailer, place->path(),
                                    [&progress](const std::optional<std::string>&, double percent) {
                                        if (stopSignal != 0) throw cancellation();
                                        progress.show(percent);
                                    });
        } catch (const platform::Exception& e) {
            if (!isCancellation(e)) throw;
            _DLog("Cancelled");
            return stoppedStatus();
        }
    }
    if (stopSignal != 0) return stoppedStatus();
    if (outcome.kind == UnTarOutcome::Kind::damaged) damaged(file, "its payload is damaged: " + outcome.cause);
    if (!outcome.ok()) fail("lumox.InternalError", "the application could not be unpacked: " + outcome.cause, {});
    if (!outcome.refusedEntry.empty())
        damaged(file, "its payload has an entry outside its directory or through a link: " + outcome.refusedEntry);
    std::string missing;
    const std::optional<Inside> inside = bundleInside(place->path(), missing);
    if (!inside) damaged(file, missing);

    ::setenv("VTL_LAUNCHER_FILE", file.c_str(), 1);
    platform::Task task;
    task.setLaunchPath(inside->launcher);
    task.setArguments(std::vector<std::string>(vector + std::min(count, 1), vector + count));
    // Blocked while the child starts, so that a signal in between reaches it.
    sigset_t signals, previous;
    sigemptyset(&signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, sig);
    ::sigprocmask(SIG_BLOCK, &signals, &previous);
    if (stopSignal != 0) {
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        return stoppedStatus();
    }
    try {
        task.launch();
    } catch (const platform::Exception& e) {
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        fail("lumox.InternalError", e.reason());
    }
    innerLauncher = task.processIdentifier();
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    task.waitUntilExit();
    innerLauncher = 0;
    _DLog("launcher inside ended with %d", shellStatus(task));
    return shellStatus(task);
}

}  // namespace

int runSingleFile(int count, char** vector) {
    const std::string file = platform::executablePath();
    try {
        return run(file, count, vector);
    } catch (const Refusal& refusal) {
        return showRefusal(file, refusal);
    } catch (const platform::Exception& e) {
        return showRefusal(file, Refusal{"lumox.InternalError", e.reason(), {}});
    }
}

}  // namespace singlefile
