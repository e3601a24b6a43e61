// Child processes (posix_spawn). The child inherits the environment, the
// current directory and, unless a pipe is given, the standard streams. A
// SIGINT, SIGQUIT, SIGHUP or SIGTERM that whoever started us left ignored
// stays ignored in the child (a job started with "&" or under nohup).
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
    // The child's standard error becomes the writing end of a new pipe; the
    // reading end is returned by standardErrorReader() after launch.
    void setStandardErrorPipe() { stderrPipe_ = true; }

    // Starts the child. Throws platform::Exception ("NSInvalidArgumentException")
    // with the system's description when it cannot be started.
    void launch();
    UniqueFd& standardInputWriter() { return stdinWriter_; }
    UniqueFd& standardErrorReader() { return stderrReader_; }
    pid_t processIdentifier() const { return pid_; }
    // Waits until the child has ended or timeoutMs have passed (-1: no limit),
    // without collecting its status: true when it has ended. Safe to call
    // while another thread signals the child.
    bool waitForExit(int timeoutMs) const;
    void waitUntilExit();
    bool isRunning() const;
    // Sends sig to the child; never to another process that took its id.
    // False when the child is gone or was never started.
    bool sendSignal(int sig) const;
    // The exit code, or the signal number for a child ended by a signal.
    int terminationStatus() const { return status_; }
    bool terminatedBySignal() const { return bySignal_; }

  private:
    std::string launchPath_;
    std::vector<std::string> arguments_;
    bool stdinPipe_ = false;
    bool stderrPipe_ = false;
    UniqueFd stdinWriter_;
    UniqueFd stderrReader_;
    UniqueFd pidfd_;  // -1 where the kernel has no process descriptors
    pid_t pid_ = -1;
    bool exited_ = false;
    bool bySignal_ = false;
    int status_ = 0;
};

}  // namespace platform
