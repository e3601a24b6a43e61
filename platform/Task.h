// Child processes (posix_spawn). The child inherits the environment, the
// current directory and, unless a pipe is given, the standard streams.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {

class Task {
  public:
    Task() = default;
    ~Task();  // a running child is waited for, never left a zombie
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    void setLaunchPath(std::string path) { launchPath_ = std::move(path); }
    void setArguments(std::vector<std::string> args) { arguments_ = std::move(args); }
    // The child's standard input becomes the reading end of a new pipe; the
    // writing end is returned by standardInputWriter() after launch.
    void setStandardInputPipe() { stdinPipe_ = true; }

    // Starts the child. Throws platform::Exception ("NSInvalidArgumentException")
    // with the system's description when it cannot be started.
    void launch();
    UniqueFd& standardInputWriter() { return stdinWriter_; }
    pid_t processIdentifier() const { return pid_; }
    void waitUntilExit();
    bool isRunning() const;
    // The exit code, or the signal number for a child ended by a signal.
    int terminationStatus() const { return status_; }

  private:
    std::string launchPath_;
    std::vector<std::string> arguments_;
    bool stdinPipe_ = false;
    UniqueFd stdinWriter_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

}  // namespace platform
