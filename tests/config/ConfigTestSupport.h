// Helpers of the launch configuration tests: restoring the process state that
// the descriptor reader changes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mac_installer/global.h"
#include "tests/support/TestSupport.h"

namespace configtest {

// Restores the current directory and the named environment variables at scope end.
class ProcessStateGuard {
  public:
    explicit ProcessStateGuard(const std::vector<std::string>& names = {"LANG", "HOME", "XDG_CONFIG_HOME"})
        : cwd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), env_(names) {}
    ~ProcessStateGuard() {
        if (cwd_ >= 0) {
            if (::fchdir(cwd_) != 0) std::perror("fchdir");
            ::close(cwd_);
        }
    }
    ProcessStateGuard(const ProcessStateGuard&) = delete;
    ProcessStateGuard& operator=(const ProcessStateGuard&) = delete;

  private:
    int cwd_;
    testsupport::EnvGuard env_;
};

// Diagnostic lines on, whatever VANTORELL_LOG says in the test's environment.
inline void enableDiagnostics() { logStatus.store(1); }

}  // namespace configtest
