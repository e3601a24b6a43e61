// What every benchmark uses: the median of its samples and a child process
// timed on the wall clock, so that both sides of a comparison are started,
// read and reaped the same way.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace benchsupport {

// The value of --key among a benchmark's parsed options; throws when it is missing.
std::string argument(const std::map<std::string, std::string>& options, const std::string& key);

// A directory of its own under the temporary directory ("<prefix>-XXXXXX"),
// removed with all it holds at scope end. Throws when it cannot be made.
class ScratchDirectory {
  public:
    explicit ScratchDirectory(const std::string& prefix);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Runs that a display, the diagnostic log or a turned-off runtime cache in the
// caller's environment would make unlike a user's start.
void plainEnvironment();

// The middle value (the mean of the two middle ones for an even count); 0 for none.
double median(std::vector<double> values);

struct ChildOptions {
    bool captureOut = false;  // standard output to a pipe this program reads; else /dev/null
    bool discardErr = false;  // standard error to /dev/null; else this program's
    bool ownGroup = false;    // a process group of its own, so that kill() ends what it started too
};

// A program (looked up on PATH when the name has no slash) with its standard
// input at /dev/null, timed from just before its start. Killed and reaped at
// scope end if not waited for. Throws when it cannot be started.
class TimedChild {
  public:
    explicit TimedChild(const std::vector<std::string>& argv, const ChildOptions& options = {});
    ~TimedChild();
    TimedChild(const TimedChild&) = delete;
    TimedChild& operator=(const TimedChild&) = delete;

    pid_t pid() const { return pid_; }
    // Seconds since the start.
    double elapsed() const;
    // Standard output up to and including its first line feed (all of it when
    // it ends before one); with captureOut only.
    std::string readLine();
    // Standard output to its end; with captureOut only.
    std::string readAll();
    // SIGKILL to the child (its group with ownGroup).
    void kill();

    struct End {
        bool succeeded = false;  // exited with 0
        int status = 0;          // as waitpid gives it
        double seconds = 0;      // from the start to the end
        long maxRssKiB = 0;      // peak resident memory, from wait4
    };
    End wait();

  private:
    std::chrono::steady_clock::time_point begun_;
    pid_t pid_ = -1;
    int out_ = -1;
    bool ownGroup_ = false;
    bool reaped_ = false;
};

}  // namespace benchsupport
