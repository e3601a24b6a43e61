// The starter of a single file: checks it, unpacks its bundle and runs the
// bundle's own launcher with this process's arguments, standard
// streams and environment, then ends with its status.
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "mac_installer/Cancellation.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/RuntimeCache.h"
#include "mac_installer/SingleFile.h"
#include "mac_installer/SingleFileWindow.h"
#include "mac_installer/WindowArguments.h"
#include "mac_installer/global.h"
#include "platform/Application.h"
#include "platform/ConsoleLine.h"
#include "platform/ExecutableImage.h"
#include "platform/FileLock.h"
#include "platform/FileManager.h"
#include "platform/Format.h"
#include "platform/GuiModule.h"
#include "platform/Module.h"
#include "platform/Notice.h"
#include "platform/ProcessInfo.h"
#include "platform/RuntimeFiles.h"
#include "platform/Task.h"
#include "platform/UniqueFd.h"
#include "platform/WriteAll.h"

namespace singlefile {

namespace {

// The signal that asked the run to stop before the bundle's launcher started
// (SIGINT for the window's Cancel), and that launcher once it runs (signals
// are then passed on to it). Atomics: the run, the window's thread and the
// signal handler (on any thread) share them.
std::atomic<int> stopSignal{0};
std::atomic<pid_t> innerLauncher{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

void onSignal(int sig, siginfo_t* info, void*) {
    const pid_t child = innerLauncher;
    if (child > 0) {
        // The terminal sends its signals to the whole foreground group, which
        // the launcher inside is part of: it has had this one already.
        if (info->si_code != SI_KERNEL) ::kill(child, sig);
        return;
    }
    int none = 0;
    stopSignal.compare_exchange_strong(none, sig);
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
int stoppedStatus() { return stopSignal == SIGINT ? 1 : 128 + stopSignal.load(); }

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

// A payload this large (its tar stream) unpacks long enough to show its progress.
constexpr uint64_t kLargePayload = 16u << 20;

// Set before the run starts when a window may show: a display is named, the
// window is not turned off, and the main thread is free to serve it.
bool windowAllowed = false;

// The console line while a large payload unpacks, when standard error is a terminal.
class ConsoleProgress {
  public:
    ConsoleProgress(const std::string& status, uint64_t unpackedLength)
        : shown_(unpackedLength >= kLargePayload && ::isatty(STDERR_FILENO) == 1), status_(status) {}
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

// What shows a large payload's unpacking: the console line, and the progress
// window once the window module has come out of the payload. Worker side.
class UnpackProgress {
  public:
    UnpackProgress(const std::string& title, uint64_t unpackedLength, const std::string& destination)
        : title_(title),
          status_(platform::format("Unpacking %@...", title)),
          console_(status_, unpackedLength),
          windowed_(windowAllowed && unpackedLength >= kLargePayload),
          destination_(destination) {}
    ~UnpackProgress() {
        console_.clear();
        if (windowed_) window::close();
    }
    UnpackProgress(const UnpackProgress&) = delete;
    UnpackProgress& operator=(const UnpackProgress&) = delete;

    void show(double percent) {
        if (windowed_ && window::shown()) {
            console_.clear();
            window::setProgress(percent);
        } else {
            console_.show(percent);
        }
    }

    // The module is whole once the file after it begins.
    void fileBegins(const std::string& name) {
        if (!windowed_ || requested_) return;
        if (!module_.empty()) {
            window::open(module_, title_, status_, [] {
                int none = 0;  // as Ctrl-C: the run ends like Cancel
                stopSignal.compare_exchange_strong(none, SIGINT);
            });
            requested_ = true;
            return;
        }
        const size_t slash = name.find('/');
        if (slash == std::string::npos || !name.substr(0, slash).ends_with(".app") ||
            name.compare(slash + 1, std::string::npos, kWindowModule) != 0)
            return;
        module_ =
            platform::stringByDeletingLastPathComponent(platform::stringByAppendingPathComponent(destination_, name));
    }

  private:
    std::string title_, status_;
    ConsoleProgress console_;
    bool windowed_, requested_ = false;
    std::string destination_, module_;
};

bool readOnly(const std::string& directory) {
    struct statvfs fs {};
    return ::statvfs(directory.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}

// A signal asked the run to stop before the launcher inside started.
struct Stopped {};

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

std::string temporaryParent() {
    std::string parent = platform::temporaryDirectory();
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    return parent;
}

// A new directory in the temporary directory.
std::unique_ptr<RunDirectory> makeRunDirectory() {
    const std::string parent = temporaryParent();
    if (readOnly(parent)) fail("SingleFileReadOnly", parent);
    std::string error;
    std::optional<std::string> made = platform::makeTemporaryDirectory("vtl-run-", &error);
    if (!made) {
        if (errno == EROFS) fail("SingleFileReadOnly", parent, error);
        fail("lumox.InternalError", "the application cannot be unpacked: " + error);
    }
    return std::make_unique<RunDirectory>(*made);
}

constexpr const char* kEntryFormat = "single file 1";

// A cache entry's marker names its launcher (relative to the content), so
// that a later start finds it without reading the bundle's Info.plist.
constexpr const char* kLauncherKey = "launcher";

// The launcher that an entry's marker names, inside its content.
std::optional<std::string> launcherNamedBy(const std::string& content, const cache::Marker& marker) {
    const auto it = marker.values.find(kLauncherKey);
    if (it == marker.values.end()) return std::nullopt;
    const std::string& relative = it->second;
    if (relative.empty() || relative.front() == '/' || relative.find("..") != std::string::npos) return std::nullopt;
    const std::string launcher = platform::stringByAppendingPathComponent(content, relative);
    // Files removed by hand make the entry unusable.
    if (!platform::isExecutableFile(launcher)) return std::nullopt;
    return launcher;
}

// The cache's check of an entry: its marker names a launcher that is there.
bool holdsLauncher(const std::string& content, const cache::Marker& marker) {
    return launcherNamedBy(content, marker).has_value();
}

// One run's view of the file: open, its trailer read, its payload checked once.
class Payload {
  public:
    Payload(const std::string& file, int fd, const Trailer& trailer) : file_(file), fd_(fd), trailer_(trailer) {}

    // Starts the digest of a payload that fits in memory on a CPU of its
    // own, once it is known to be needed.
    void startDigest() {
        if (digestStarted_) return;
        digestStarted_ = true;
        digest_ = PayloadDigest::start(fd_, trailer_);
    }

    // Checks the payload once.
    void verify() {
        if (verified_) return;
        startDigest();
        const std::optional<std::string> problem = digest_
                                                       ? verifyPayload(fd_, trailer_, *digest_)
                                                       : verifyPayload(fd_, trailer_, [] { return stopSignal == 0; });
        digest_.reset();  // its mapping too
        if (stopSignal != 0) throw Stopped{};
        if (problem) damaged(file_, *problem);
        _DLog("payload checked");
        verified_ = true;
    }

    // Checks the payload and unpacks it into destination (a directory of this
    // run's own, removed by the caller when the run fails), and finds the
    // bundle's launcher there. A damaged payload is refused, destination
    // left empty; a failure to write (a full disk) is the caller's to
    // handle: its cause, or nullopt when unpacked.
    std::optional<std::string> unpackInto(const std::string& destination, Inside* found = nullptr) {
        startDigest();
        Unpacked unpacked;
        {
            UnpackProgress progress(titleOf(file_), trailer_.unpackedLength, destination);
            try {
                unpacked = checkAndUnpack(
                    fd_, file_, trailer_, destination,
                    [&progress](const std::optional<std::string>&, double percent) {
                        if (stopSignal != 0) throw cancellation();
                        progress.show(percent);
                    },
                    [&progress](const std::string& name) { progress.fileBegins(name); }, [] { return stopSignal == 0; },
                    digest_.get());
            } catch (const platform::Exception& e) {
                if (!isCancellation(e)) throw;
                _DLog("Cancelled");
                throw Stopped{};
            }
        }
        digest_.reset();
        if (stopSignal != 0) throw Stopped{};
        if (unpacked.problem) damaged(file_, *unpacked.problem);
        verified_ = true;
        const UnTarOutcome& outcome = unpacked.outcome;
        if (!outcome.refusedEntry.empty())
            damaged(file_, "its payload has an entry outside its directory or through a link: " + outcome.refusedEntry);
        if (outcome.kind == UnTarOutcome::Kind::damaged) damaged(file_, "its payload is damaged: " + outcome.cause);
        if (!outcome.ok()) return outcome.cause;
        std::string missing;
        std::optional<Inside> inside = bundleInside(destination, trailer_.launcherName, missing);
        if (!inside) damaged(file_, missing);
        if (found) *found = std::move(*inside);
        return std::nullopt;
    }

    const Trailer& trailer() const { return trailer_; }

  private:
    const std::string& file_;
    int fd_;
    Trailer trailer_;
    bool verified_ = false;
    bool digestStarted_ = false;
    std::unique_ptr<PayloadDigest> digest_;
};

// Which file this is, for knowing it checked before: a changed file is
// another file (its change time cannot be set back).
std::string identityOf(const struct stat& st) {
    return platform::format("%d:%d:%d:%d.%d:%d.%d", int64_t(st.st_dev), int64_t(st.st_ino), int64_t(st.st_size),
                            int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec), int64_t(st.st_ctim.tv_sec),
                            int64_t(st.st_ctim.tv_nsec));
}

// The record that says whether a file was checked before, and what it says.
std::string recordNameOf(const std::string& identity) { return "file " + identity; }
bool recordsCheck(const std::optional<std::map<std::string, std::string>>& record, const std::string& digest) {
    return record && record->count("sha256") && record->at("sha256") == digest;
}

// The bundle in the user's cache (bundles/<payload digest>/bundle), made
// there when missing; nullopt when the cache cannot hold it. One process
// unpacks a payload while the others starting the same file wait for it.
// checkedBefore: the cache's record says this file was checked before.
std::optional<cache::Entry> entryInCache(const cache::Store& store, Payload& payload, const std::string& identity,
                                         bool checkedBefore) {
    const std::string digest = hexOf(payload.trailer().sha256);
    cache::Expectation expect;
    expect.format = kEntryFormat;
    expect.size = static_cast<int64_t>(payload.trailer().payloadLength);

    // A missing entry is made with the payload checked as it unpacks; the
    // unpacking waits for another process making the same one.
    std::optional<cache::Entry> entry = store.find(digest, expect, holdsLauncher);
    if (!entry) {
        std::optional<platform::FileLock> making = store.lockName("bundle " + digest);
        entry = store.find(digest, expect, holdsLauncher);
        if (!entry) {
            // Making an entry is when the cache grows: old ones go.
            store.evict();
            std::string error;
            std::optional<cache::Staging> staging = store.stage(&error);
            if (!staging) {
                logAlways("the bundle is not kept in the cache: %@", error);
                return std::nullopt;
            }
            Inside inside;
            if (std::optional<std::string> cause = payload.unpackInto(staging->content(), &inside)) {
                logAlways("the bundle is not kept in the cache: %@", *cause);
                return std::nullopt;
            }
            cache::Marker marker;
            marker.format = kEntryFormat;
            marker.size = expect.size.value_or(-1);
            marker.sha256 = digest;
            // Named below the content as it was unpacked, or (reached through
            // a link inside) below its real path.
            std::optional<std::string> content = staging->content();
            if (!inside.launcher.starts_with(*content + "/")) content = platform::realPath(*content);
            if (content && inside.launcher.starts_with(*content + "/"))
                marker.values[kLauncherKey] = inside.launcher.substr(content->size() + 1);
            entry = staging->commit(marker, holdsLauncher, &error);
            if (!entry) {
                logAlways("the bundle is not kept in the cache: %@", error);
                return std::nullopt;
            }
        }
    }
    // Made by another process, or already there: this file is checked once.
    if (!checkedBefore) {
        payload.verify();
        store.writeRecord(recordNameOf(identity), {{"sha256", digest}});
    }
    store.touch(*entry);
    return entry;
}

int shellStatus(const platform::Task& task) {
    return task.terminatedBySignal() ? 128 + task.terminationStatus() : task.terminationStatus();
}

int runInside(const std::string& file, const std::string& launcher, int count, char** vector) {
    _DLog("starting %@", launcher);
    ::setenv("VTL_LAUNCHER_FILE", file.c_str(), 1);
    platform::Task task;
    task.setLaunchPath(launcher);
    task.setArguments(std::vector<std::string>(vector + std::min(count, 1), vector + count));
    // Blocked while the child starts, so that a signal in between reaches it.
    sigset_t signals, previous;
    sigemptyset(&signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, sig);
    ::sigprocmask(SIG_BLOCK, &signals, &previous);
    if (stopSignal != 0) {
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        throw Stopped{};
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

// From the cache nothing is left for this process to do once the launcher
// inside runs: the launcher takes the process over (a process start less),
// holding the entry's lock, so that the entry is kept while it runs. Only
// while this process has no other thread (no window was allowed).
[[noreturn]] void runInPlace(const std::string& file, const std::string& launcher, const cache::Entry& entry, int count,
                             char** vector) {
    _DLog("running %@ in place", launcher);
    ::setenv("VTL_LAUNCHER_FILE", file.c_str(), 1);
    // A signal from here on ends the process as it ends the launcher before
    // that watches for signals; one that came before ends the run here.
    struct sigaction atDefault {};
    atDefault.sa_handler = SIG_DFL;
    sigemptyset(&atDefault.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) ::sigaction(sig, &atDefault, nullptr);
    }
    if (stopSignal != 0) throw Stopped{};
    // The launcher gets the standard streams and the entry's lock, nothing else of ours.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (!entry.keepLockedAcrossExec())
        fail("lumox.InternalError", "the cache entry's lock cannot be kept: " + launcher);
    std::vector<char*> arguments{const_cast<char*>(launcher.c_str())};
    for (int i = 1; i < count; ++i) arguments.push_back(vector[i]);
    arguments.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(launcher.c_str(), arguments.data());
    fail("lumox.InternalError", "could not launch " + launcher + ": " + std::strerror(errno));
}

// This process's own file, open, and what its end says.
struct Self {
    platform::UniqueFd fd;
    struct stat st {};
    Look look;
};

std::unique_ptr<Self> openSelf(const std::string& file) {
    _DLog("single file %@", file);
    auto self = std::make_unique<Self>();
    self->fd.reset(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (!self->fd) {
        const std::string why = std::strerror(errno);
        fail("SingleFileUnreadable", platform::lastPathComponent(file), file + ": " + why);
    }
    if (::fstat(self->fd.get(), &self->st) != 0) damaged(file, std::strerror(errno));
    unsigned char header[kElfHeaderSize];
    std::memcpy(header, platform::executableElfHeader(), sizeof header);
    self->look = lookAt(self->fd.get(), static_cast<uint64_t>(self->st.st_size), elfImageEnd(header));
    if (self->look.kind == Look::Kind::plain) damaged(file, "nothing is appended to it: it is the starter alone");
    if (self->look.kind != Look::Kind::singleFile) damaged(file, self->look.problem);
    return self;
}

int run(const std::string& file, const Self& self, int count, char** vector) {
    const int fdNumber = self.fd.get();
    const struct stat& st = self.st;
    const Look& look = self.look;
    catchSignals();
    Payload payload(file, fdNumber, look.trailer);
    const std::string identity = identityOf(st);
    // The digest gets under way at once unless the cache's record says this
    // file was checked before (read before the cache is open, which only
    // makes what is missing).
    const bool cacheOff = cache::disabledByEnvironment();
    const bool checkedBefore = !cacheOff && recordsCheck(cache::Store::peekRecord("bundles", recordNameOf(identity)),
                                                         hexOf(look.trailer.sha256));
    if (!checkedBefore) payload.startDigest();

    // The cache first, the temporary directory when it is off, unusable or
    // mounted noexec.
    std::optional<cache::Store> store;
    if (!cacheOff) {
        std::string error;
        store = cache::Store::open("bundles", "bundle", &error);
        if (!store) logAlways("the bundle is not kept in the cache: %@", error);
    }
    const std::string temporary = temporaryParent();
    std::vector<std::string> candidates;
    if (store) candidates.push_back(store->path());
    candidates.push_back(temporary);
    std::string refusal;
    const std::optional<std::string> place = cache::firstExecutablePlace(candidates, &refusal, "the application");
    if (!place) fail("lumox.InternalError", refusal);
    if (store && *place != store->path()) store.reset();

    std::optional<cache::Entry> entry = store ? entryInCache(*store, payload, identity, checkedBefore) : std::nullopt;
    std::unique_ptr<RunDirectory> own;
    if (!entry) {
        own = makeRunDirectory();
        if (std::optional<std::string> cause = payload.unpackInto(own->path()))
            fail("lumox.InternalError", "the application could not be unpacked: " + *cause);
    }
    std::string launcher;
    if (entry) {
        launcher = launcherNamedBy(entry->content(), entry->marker()).value_or(std::string());
        if (launcher.empty()) fail("lumox.InternalError", entry->path() + " holds no launcher");
    } else {
        std::string missing;
        const std::optional<Inside> inside = bundleInside(own->path(), look.trailer.launcherName, missing);
        if (!inside) damaged(file, missing);
        launcher = inside->launcher;
    }
    // Later alerts may show as windows: with the bundle's own module.
    platform::Module::setDirectory(platform::stringByDeletingLastPathComponent(launcher));
    if (entry && !windowAllowed) runInPlace(file, launcher, *entry, count, vector);
    // The entry stays locked (so kept) while the launcher inside runs.
    return runInside(file, launcher, count, vector);
}

// Runs body, turning what ends a run early into its status (after its alert).
int guarded(const std::string& file, const std::function<int()>& body) {
    try {
        return body();
    } catch (const Stopped&) {
        return stoppedStatus();
    } catch (const Refusal& refusal) {
        return showRefusal(file, refusal);
    } catch (const platform::Exception& e) {
        return showRefusal(file, Refusal{"lumox.InternalError", e.reason(), {}});
    }
}

}  // namespace

int runSingleFile(int count, char** vector) {
    const std::string file = platform::executablePath();
    // Nothing beside the file (a folder of downloads) is loaded: modules come
    // from the bundle once it is unpacked.
    platform::Module::setDirectory(std::nullopt);
    std::unique_ptr<Self> self;
    const int refused = guarded(file, [&] {
        self = openSelf(file);
        return 0;
    });
    if (!self) return refused;
    if (self->look.trailer.unpackedLength < kLargePayload || !platform::displayNamed() ||
        argumentsTurnWindowOff(std::vector<std::string>(vector, vector + count)))
        return guarded(file, [&] { return run(file, *self, count, vector); });
    // The toolkit runs on the main thread: the run goes on a thread of its
    // own and ends the process.
    windowAllowed = true;
    std::thread([&] {
        platform::exitProcess(guarded(file, [&] { return run(file, *self, count, vector); }));
    }).detach();
    window::serve();
}

}  // namespace singlefile
