/*
 * Runs bin/unpack200 once for each packed archive, one after another, and stops at the first run
 * that does not exit with 0. The file list is built before the first tool starts, and a caller's
 * stop is looked at between runs as well as during them. For an application's own runtime, an
 * unsuccessful expansion is followed by a write probe in the home directory, which picks the alert
 * to show.
 */
#include "mac_installer/Unpacker.h"

#include <signal.h>
#include <unistd.h>

#include "mac_installer/JavaRuntime.h"
#include "mac_installer/global.h"
#include "platform/Task.h"

namespace {

// How often a running tool looks at the caller's stop.
constexpr int kStopPollMs = 50;

// Waits for the tool; ends it when the caller stops. True when it was stopped.
bool waitForTool(platform::Task& task, const std::function<bool()>& stopping) {
    // Without a stop function there is nothing to poll, so the wait below simply blocks.
    if (stopping)
        while (!task.waitForExit(kStopPollMs))
            if (stopping()) {
                task.sendSignal(SIGTERM);
                // SIGTERM only asks the tool to end; expand reads its termination status next, so
                // it must have ended by then.
                task.waitUntilExit();
                return true;
            }
    task.waitUntilExit();
    return false;
}

// For a tool killed by a signal, terminationStatus is the signal's number, not an exit code.
bool endedByGroupSignal(const platform::Task& task) {
    if (!task.terminatedBySignal()) return false;
    const int sig = task.terminationStatus();
    return sig == SIGINT || sig == SIGTERM || sig == SIGHUP;
}

}  // namespace

bool Unpacker::unpack(const std::string& jreDir, const ProgressCallback& progress) {
    return expand(jreDir, progress, {}) == Expansion::done;
}

Unpacker::Expansion Unpacker::expand(const std::string& jreDir, const ProgressCallback& progress,
                                     const std::function<bool()>& stopping) {
    platform::FileManager fileManager;
    const std::string tool = platform::stringByAppendingPathComponent(jreDir, "bin/unpack200");
    std::vector<std::string> packed;
    addPackedFiles(packed, "lib", jreDir, fileManager);
    addPackedFiles(packed, "lib/ext", jreDir, fileManager);
    _DLogAs("unpack", "found %@", packed);

    double percent = 0.0;
    for (const std::string& relative : packed) {
        std::string pack = platform::stringByAppendingPathComponent(jreDir, relative);
        // addPackedFiles lists only names ending in ".jar.pack", so five characters can always be
        // cut: "lib/a.jar.pack" becomes "lib/a.jar".
        std::string jar = pack.substr(0, pack.size() - 5);  // without ".pack"
        if (stopping && stopping()) return Expansion::interrupted;
        if (fileManager.fileExistsAtPath(pack)) {
            _DLogAs("unpack", "unpacking %@", relative);
            platform::Task task;
            task.setLaunchPath(tool);
            // With -r unpack200 deletes the pack file after expanding it, so a later call lists
            // only what is still packed.
            task.setArguments({"-r", pack, jar});
            task.launch();
            const bool stopped = waitForTool(task, stopping);
            if (task.terminationStatus() != 0) {
                logAlwaysAs("unpack", "Unpack task failed.");
                // A tool may answer SIGTERM with an ordinary non-zero exit, which
                // endedByGroupSignal does not recognise; `stopped` covers that case.
                return stopped || endedByGroupSignal(task) ? Expansion::interrupted : Expansion::failed;
            }
        }
        if (progress) {
            // Equal steps whatever the file sizes: four archives report 25, 50, 75 and 100.
            percent += 100.0 / static_cast<double>(packed.size());
            progress(std::nullopt, percent);
        }
    }
    return Expansion::done;
}

void Unpacker::addPackedFiles(std::vector<std::string>& list, const std::string& subDir, const std::string& jreDir,
                              platform::FileManager& fileManager) {
    auto names = fileManager.contentsOfDirectoryAtPath(platform::stringByAppendingPathComponent(jreDir, subDir));
    // Without a listing nothing is added, so a home lacking lib/ext is no failure.
    if (!names) return;
    for (const std::string& name : *names)
        if (name.ends_with(".jar.pack")) list.push_back(subDir + platform::format("/%@", name));
}

Unpacker::OwnRuntimeExpansion Unpacker::expandOwnRuntime(const std::string& bundlePath,
                                                         const std::function<bool()>& stopping) {
    _DLog("Running unpacker");
    OwnRuntimeExpansion outcome;
    std::string home = bundlePath;
    if (javaruntime::formOf(bundlePath) == javaruntime::Form::plainHome) {
        outcome.result = expand(bundlePath, nullptr, stopping);
    } else {
        home = platform::stringByAppendingPathComponent(bundlePath, "Contents/Home");
        outcome.result = expand(platform::stringByAppendingPathComponent(home, "jre"), nullptr, stopping);
        if (outcome.result == Expansion::done) outcome.result = expand(home, nullptr, stopping);
    }
    // An interrupted expansion goes on to the probe too and gets an alertKey, so callers must look
    // at result to tell it from a failure.
    if (outcome.result == Expansion::done) return outcome;
    // Tell a directory that cannot be written from any other cause.
    platform::FileManager fileManager;
    std::string probe = platform::stringByAppendingPathComponent(home, "_vtl_testdir");
    if (fileManager.fileExistsAtPath(probe) || !fileManager.createDirectoryAtPath(probe, false)) {
        outcome.alertKey = "NonWritablePackDir";
    } else {
        // A probe left behind would make the next failure report NonWritablePackDir, whatever its
        // cause.
        if (::rmdir(probe.c_str()) != 0) _DLog("could not remove _vtl_testdir");
        outcome.alertKey = "lumox.InternalError";
        outcome.alertInfo = "could not run unpack200";
    }
    return outcome;
}
