// Runs a piece of a test in a forked child: one set up as the test asks, or
// one that sees a fixture at /Library.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "tests/discovery/LibraryNamespace.h"
#include "tests/support/TestSupport.h"

namespace discoverytest {

struct ChildOutcome {
    bool skipped = false;
    std::string skipReason;
    int status = -1;
    std::map<std::string, std::string> report;  // key=value lines the body returned
    std::string log;                            // the child's standard error
    std::string out;                            // the child's standard output
};

// `body` runs in a forked child once `enter` has set the child up (a private
// mount namespace, say: what cannot be undone in this process); `enter`
// returns why it could not, or an empty string. `body` returns key=value
// lines. The child's standard output and error are kept in `work`.
inline ChildOutcome runInChild(const std::string& work, const std::function<std::string()>& enter,
                               const std::function<std::string()>& body) {
    std::string reportPath = work + "/report", logPath = work + "/log", outPath = work + "/out";
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int err = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        ::dup2(out, 1);
        std::string reason = enter();
        std::string report = reason.empty() ? body() : "skip=" + reason + "\n";
        int fd = ::open(reportPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::write(fd, report.data(), report.size()) < 0) _exit(3);
        ::close(fd);
        std::fflush(nullptr);
        _exit(reason.empty() ? 0 : kNamespaceUnavailable);
    }
    ChildOutcome o;
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::istringstream lines(testsupport::exists(reportPath) ? testsupport::readFile(reportPath) : "");
    for (std::string line; std::getline(lines, line);) {
        auto eq = line.find('=');
        if (eq != std::string::npos) o.report[line.substr(0, eq)] = line.substr(eq + 1);
    }
    o.log = testsupport::exists(logPath) ? testsupport::readFile(logPath) : "";
    o.out = testsupport::exists(outPath) ? testsupport::readFile(outPath) : "";
    if (o.status == kNamespaceUnavailable) {
        o.skipped = true;
        o.skipReason = o.report["skip"];
    }
    return o;
}

// `body` runs in the child, inside the namespace; it returns key=value lines.
// `linuxFixture` as for enterPrivateLibrary.
inline ChildOutcome runWithLibrary(const std::string& fixture, const std::string& work,
                                   const std::function<std::string()>& body, const std::string& linuxFixture = {}) {
    std::string scratch = work + "/scratch";
    testsupport::makeDirs(scratch);
    return runInChild(
        work, [&] { return enterPrivateLibrary(fixture, scratch, linuxFixture); }, body);
}

}  // namespace discoverytest
