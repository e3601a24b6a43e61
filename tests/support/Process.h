// Child processes of the tests: one way to start a program with a given
// argument vector, environment and standard input, and one loop that collects
// what it writes. run() waits for the end; Child keeps collecting in the
// background while the test looks at the program running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Changes to the environment; nullopt removes the variable.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct ProcessResult {
    int status = -1;  // exit code, or 128 + signal
    bool signaled = false;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    EnvChanges env;
    bool clearEnv = false;                 // start from an empty environment
    std::optional<std::string> stdinData;  // written to the child, then closed; else end of input at once
    bool closeStdin = false;               // start with descriptor 0 closed
    std::optional<std::string> cwd;
    std::optional<int> extraFd;  // passed to the child under the same number
    int timeoutSeconds = 120;    // run() only: then the process group is killed
};

// Runs a program (no shell; a name without a slash is looked up on PATH) in a
// process group of its own and captures its output. A program that cannot be
// started gives status -1 and the reason in err.
ProcessResult run(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A program running in the background with its output collected; killed (its
// process group) when the object goes. Throws when it cannot be started.
class Child {
  public:
    using Options = ProcessOptions;
    Child(const std::vector<std::string>& argv, const Options& options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    std::string out() const;
    std::string err() const;
    // Waits until pred(out, err) holds; false when the time runs out or the child ends first.
    bool waitFor(const std::function<bool(const std::string&, const std::string&)>& pred,
                 std::chrono::milliseconds timeout);
    void signal(int sig);
    // To the child's whole process group, as a terminal's Ctrl-C goes.
    void signalGroup(int sig);
    // Waits for the end: the exit code, or 128 + the signal; -1 on time-out (then killed).
    int wait(std::chrono::seconds timeout = std::chrono::seconds(120));
    bool running();

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    mutable std::mutex mutex_;
    std::string out_, err_;
    std::thread collector_;
};

}  // namespace testsupport
