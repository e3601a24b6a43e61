// Test program for the runtime search. It is placed inside an application
// bundle (Contents/MacOS) by the tests, so that the bundle's Info.plist is the
// one the search reads.
//
//   search_probe [--library DIR --scratch DIR] [--read-only DIR] [--run LAUNCHER CLASSES] FLAG...
//
// --library  sees DIR at /Library (private mount namespace; exit 77 when that
//            cannot be set up, with the reason on standard output)
// --read-only makes DIR read-only (private mount namespace; exit 77 likewise)
// --run      afterwards starts PrintArgs from CLASSES in a JVM of the chosen
//            runtime, inside a process: a runtime bundle through the
//            launcher's in-process mode (LAUNCHER __vtl_invoke_other FILE),
//            the browser plug-in through launch() of this very Launcher, in a
//            child of ours (the plug-in is bound by its fixed library path)
// FLAG       0 or 1: one findJavaBundle call each, in order; an own runtime
//            that a call of 0 takes is expanded as the bootstrap worker does,
//            and a failed expansion ends the process with its alert
//
// Prints the outcome of the last search as key=value lines.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mac_installer/Launcher.h"
#include "mac_installer/Unpacker.h"
#include "mac_installer/global.h"
#include "platform/Application.h"
#include "platform/FileManager.h"
#include "platform/ProcessInfo.h"
#include "platform/Task.h"
#include "tests/discovery/LibraryNamespace.h"

namespace {

void print(const std::string& key, const std::optional<std::string>& value) {
    std::printf("%s=%s\n", key.c_str(), value.value_or("(none)").c_str());
}

}  // namespace

int main(int count, char** vector) {
    platform::setProcessArguments(count, vector);
    // Shows whether the process ended through exit(): the search runs on the
    // bootstrap worker, and exit() would destroy shared objects under the main thread.
    std::atexit([] { (void)!::write(STDERR_FILENO, "exit handlers ran\n", 18); });
    std::optional<std::string> library, scratch, readOnly, launcherPath, classes;
    std::vector<bool> flags;
    for (int i = 1; i < count; ++i) {
        std::string a = vector[i];
        if (a == "--library" && i + 1 < count) library = vector[++i];
        else if (a == "--scratch" && i + 1 < count) scratch = vector[++i];
        else if (a == "--read-only" && i + 1 < count) readOnly = vector[++i];
        else if (a == "--run" && i + 2 < count) {
            launcherPath = vector[++i];
            classes = vector[++i];
        } else flags.push_back(a == "1");
    }
    if (library) {
        std::string reason = discoverytest::enterPrivateLibrary(*library, scratch.value_or(*library + "/.."));
        if (!reason.empty()) {
            std::printf("skip=%s\n", reason.c_str());
            return discoverytest::kNamespaceUnavailable;
        }
    }
    if (readOnly) {
        std::string reason = discoverytest::makeReadOnly(*readOnly);
        if (!reason.empty()) {
            std::printf("skip=%s\n", reason.c_str());
            return discoverytest::kNamespaceUnavailable;
        }
    }
    Launcher launcher;
    std::optional<std::string> result;
    for (bool flag : flags) {
        result = launcher.findJavaBundle(flag);
        if (!launcher.ownRuntime) continue;
        Unpacker::OwnRuntimeExpansion expansion = Unpacker::expandOwnRuntime(*launcher.ownRuntime);
        if (expansion.result != Unpacker::Expansion::done) {
            Launcher::displayError(expansion.alertKey, expansion.alertInfo);
            platform::exitProcess(1);
        }
    }
    print("result", result);
    print("bundle", launcher.javaBundle ? std::optional<std::string>(launcher.javaBundle->bundlePath()) : std::nullopt);
    print("path", launcher.javaBundlePath);
    print("launchJavaVersion", launchJavaVersion);
    print("javaVersion", launcher.javaVersion);
    std::printf("major=%d\nplugin=%d\n", launcher.javaMajorVersion, launcher.pluginUsed ? 1 : 0);
    std::fflush(stdout);
    if (classes && launcher.javaBundle && result && launcher.pluginUsed) {
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            const char* args[] = {vector[0], "-cp", classes->c_str(), "PrintArgs", "inprocess"};
            argc = 5;
            argv = new char*[6]();
            for (int i = 0; i < 5; ++i) argv[i] = ::strdup(args[i]);
            int status = launcher.launch();
            std::fflush(nullptr);
            ::_exit(status);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::printf("java=%d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    } else if (classes && launcher.javaBundle && result) {
        std::string argumentFile = platform::temporaryDirectory() + "vtl-probe-" + platform::globallyUniqueString();
        std::FILE* f = std::fopen(argumentFile.c_str(), "w");
        if (!f) return 2;
        std::fprintf(f, "%s\n-cp\n%s\nPrintArgs\ninprocess", result->c_str(), classes->c_str());
        std::fclose(f);
        platform::Task inProcess;
        inProcess.setLaunchPath(*launcherPath);
        inProcess.setArguments({"__vtl_invoke_other", argumentFile});
        inProcess.launch();
        inProcess.waitUntilExit();
        std::printf("java=%d\n", inProcess.terminationStatus());
    }
    return 0;
}
