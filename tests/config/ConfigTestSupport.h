// Helpers of the launch configuration tests: restoring the process state that
// the descriptor reader changes, and capturing the log lines it writes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mac_installer/global.h"
#include "tests/support/TestSupport.h"

namespace configtest {

// Restores the current directory and the named environment variables at scope end.
class ProcessStateGuard {
  public:
    explicit ProcessStateGuard(std::vector<std::string> names = {"LANG", "HOME", "XDG_CONFIG_HOME"})
        : cwd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        for (auto& name : names) {
            const char* v = std::getenv(name.c_str());
            saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
        }
    }
    ~ProcessStateGuard() {
        if (cwd_ >= 0) {
            if (::fchdir(cwd_) != 0) std::perror("fchdir");
            ::close(cwd_);
        }
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    ProcessStateGuard(const ProcessStateGuard&) = delete;
    ProcessStateGuard& operator=(const ProcessStateGuard&) = delete;

  private:
    int cwd_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// Sends standard error (where the system log goes) to a file until text() or scope end.
class StderrCapture {
  public:
    StderrCapture() : file_(dir_ / "stderr") {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { stop(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written so far; capturing ends.
    std::string text() {
        stop();
        return testsupport::readFile(file_);
    }

  private:
    void stop() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    testsupport::TempDir dir_;
    std::string file_;
    int saved_ = -1;
};

// Diagnostic lines on, whatever VANTORELL_LOG says in the test's environment.
inline void enableDiagnostics() { logStatus.store(1); }

inline size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

}  // namespace configtest
