/*
 * Starts child programs, feeds their standard input and gathers both output streams. start makes
 * the pipes and the process, collect moves the bytes in a poll loop, and decodeStatus turns the
 * wait status into one number. run goes through these steps on the calling thread under a
 * deadline. Child leaves collect to a thread of its own, which shares out_ and err_ with the
 * caller under mutex_, while the child is reaped by the thread that calls running or wait. Once
 * reaped_ is set, the pid is no longer signalled or waited for.
 */
#include "tests/support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// The argument and environment vectors of a child: the current environment
// (unless cleared) with the given changes. The pointers live as long as the object.
class SpawnVectors {
  public:
    SpawnVectors(const std::vector<std::string>& argv, const EnvChanges& env, bool clearEnv) : argStore_(argv) {
        if (!clearEnv)
            for (char** e = environ; *e; ++e) envStore_.emplace_back(*e);
        for (const auto& [name, value] : env) {
            // The old entry goes even when a new value follows, so a name is not listed twice. The
            // "=" keeps a change to PATH from also removing PATHEXT.
            std::erase_if(envStore_, [&](const std::string& s) { return s.starts_with(name + "="); });
            if (value) envStore_.push_back(name + "=" + *value);
        }
        // Pointers are taken once envStore_ has its final size, because a growing vector moves its
        // strings and would leave earlier pointers dangling.
        for (auto& s : envStore_) envp_.push_back(s.data());
        envp_.push_back(nullptr);
        for (auto& s : argStore_) args_.push_back(s.data());
        args_.push_back(nullptr);
    }
    char** args() { return args_.data(); }
    char** envp() { return envp_.data(); }

  private:
    std::vector<std::string> argStore_, envStore_;
    std::vector<char*> args_, envp_;
};

// Our ends of a started child's standard streams; -1 where there is none.
struct Started {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
};

void closeBoth(int (&fds)[2]) {
    for (int& fd : fds)
        if (fd >= 0) ::close(fd);
}

// The child gets a process group of its own (so that a time-out ends all it
// started), no blocked signals and every signal at its default action.
Started start(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty()) throw std::runtime_error("spawn failed: no program");
    SpawnVectors vectors(argv, options.env, options.clearEnv);
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    // The chain stops at the first failure, and pipes not yet made keep -1, which closeBoth skips.
    // Close-on-exec keeps these ends out of other children, which would otherwise hold a stream
    // open; the dup2 copies on 0, 1 and 2 do not inherit the flag.
    if ((!options.closeStdin && ::pipe2(in, O_CLOEXEC)) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
        closeBoth(in);
        closeBoth(out);
        closeBoth(err);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (options.closeStdin) posix_spawn_file_actions_addclose(&fa, 0);
    else posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // In a spawn action, dup2 of a descriptor onto itself clears close-on-exec, so it stays open
    // in the child.
    if (options.extraFd) posix_spawn_file_actions_adddup2(&fa, *options.extraFd, *options.extraFd);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&fa, options.cwd->c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The mask, the default actions and the group set on attr count only with their flags.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // 0 makes the child's pid the group id, which every kill with a negative pid below relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    Started s;
    // The error comes back as the return value, not in errno.
    int rc = ::posix_spawnp(&s.pid, vectors.args()[0], &fa, &attr, vectors.args(), vectors.envp());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The parent must drop the child's ends: while it held a write end itself, reading would never
    // come to the end of the stream.
    if (in[0] >= 0) ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        if (in[1] >= 0) ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
    }
    s.in = in[1];
    s.out = out[0];
    s.err = err[0];
    return s;
}

// Receives what the child wrote: stream 1 or 2 and the bytes.
using Sink = std::function<void(int stream, const char* data, size_t size)>;

// Writes input to the child (then closes its standard input) and reads its
// output and error streams to their ends; false when the deadline came
// first. Closes every descriptor of s. A child that stops reading its input
// must not end the test with SIGPIPE, so the signal is held off meanwhile.
bool collect(const Started& s, const std::string& input, const Sink& sink, std::optional<Clock::time_point> deadline) {
    sigset_t pipeSignal, saved;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved);

    int in = s.in;
    size_t written = 0;
    if (in >= 0 && input.empty()) {
        ::close(in);
        in = -1;
    } else if (in >= 0) {
        ::fcntl(in, F_SETFL, O_NONBLOCK);
    }
    int fds[2] = {s.out, s.err};
    bool inTime = true;
    // The output streams decide when to stop: input still unsent when both have ended is dropped.
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd p[3];
        // Tells what p[k] stands for: 0 is output, 1 is error, 2 is the child's input. Both arrays
        // are rebuilt each round, as closed descriptors drop out.
        int which[3];
        int n = 0;
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0) {
                p[n] = {fds[i], POLLIN, 0};
                which[n++] = i;
            }
        if (in >= 0) {
            p[n] = {in, POLLOUT, 0};
            which[n++] = 2;
        }
        int wait = -1;
        if (deadline) {
            // Rounds down, so 0.6 ms left counts as time up. A negative value must not reach poll,
            // which would wait without limit.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                inTime = false;
                break;
            }
            wait = static_cast<int>(left);
        }
        if (::poll(p, static_cast<nfds_t>(n), wait) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < n; ++k) {
            // Any event counts, not just POLLIN: a hang-up may come alone, and the read then
            // returns 0 and closes the stream.
            if (!p[k].revents) continue;
            if (which[k] == 2) {
                // Non-blocking, so a large input goes in piece by piece while output is still
                // read. A blocking write could leave both sides waiting on full pipes.
                ssize_t w = ::write(in, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                else if (errno != EAGAIN && errno != EINTR) written = input.size();  // it stopped reading
                // Reached when all is sent and also after a write error; closing gives the child
                // its end of input.
                if (written >= input.size()) {
                    ::close(in);
                    in = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t r = ::read(fds[which[k]], buf, sizeof buf);
            if (r > 0) {
                sink(which[k] + 1, buf, static_cast<size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                ::close(fds[which[k]]);
                fds[which[k]] = -1;
            }
        }
    }
    if (in >= 0) ::close(in);
    for (int fd : fds)
        if (fd >= 0) ::close(fd);

    // A SIGPIPE raised by a write above is still pending: take it before the mask goes back.
    timespec now{0, 0};
    // With a zero timeout this returns at once when nothing is pending.
    while (sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return inTime;
}

int decodeStatus(int status, bool* signaled = nullptr) {
    if (WIFSIGNALED(status)) {
        if (signaled) *signaled = true;
        // For example, SIGKILL is 9 and gives 137.
        return 128 + WTERMSIG(status);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProcessResult run(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    Started s;
    try {
        s = start(argv, options);
    } catch (const std::exception& e) {
        result.err = e.what();
        return result;
    }
    auto deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
    bool inTime = collect(
        s, options.stdinData.value_or(""),
        [&](int stream, const char* data, size_t size) { (stream == 1 ? result.out : result.err).append(data, size); },
        deadline);
    // Must come before waitpid, which has no time limit of its own.
    if (!inTime) ::kill(-s.pid, SIGKILL);
    int status = 0;
    while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = decodeStatus(status, &result.signaled);
    if (!inTime) result.err += "\n[test harness: killed after timeout]";
    return result;
}

Child::Child(const std::vector<std::string>& argv, const Options& options) {
    Started s = start(argv, options);
    pid_ = s.pid;
    // Takes copies of s and the input, as the constructor's locals are gone while the thread still
    // runs.
    collector_ = std::thread([this, s, input = options.stdinData.value_or("")] {
        collect(
            s, input,
            [this](int stream, const char* data, size_t size) {
                std::lock_guard lock(mutex_);
                (stream == 1 ? out_ : err_).append(data, size);
            },
            std::nullopt);
    });
}

Child::~Child() {
    if (!reaped_) {
        ::kill(-pid_, SIGKILL);
        // Reaps the killed child and joins the collector. The join below is for a child that
        // running() had already reaped, since destroying a joinable thread ends the program.
        wait(std::chrono::seconds(10));
    }
    if (collector_.joinable()) collector_.join();
}

std::string Child::out() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so the caller can read it while the collector appends.
    return out_;
}

std::string Child::err() const {
    std::lock_guard lock(mutex_);
    return err_;
}

bool Child::running() {
    if (reaped_) return false;
    int status = 0;
    // Returns 0 while the child still runs. An exit status can be fetched only once, so it is kept
    // in status_.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = decodeStatus(status);
        return false;
    }
    return true;
}

bool Child::waitFor(const std::function<bool(const std::string&, const std::string&)>& pred,
                    std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (pred(out(), err())) return true;
        // Output may have come in since the check above, so pred gets one more look after the
        // child's end.
        if (!running()) return pred(out(), err());
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Child::signal(int sig) {
    // After reaping, the system may give the pid to another process.
    if (!reaped_) ::kill(pid_, sig);
}

void Child::signalGroup(int sig) {
    if (!reaped_) ::kill(-pid_, sig);
}

int Child::wait(std::chrono::seconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (running()) {
        if (Clock::now() > deadline) {
            ::kill(-pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            reaped_ = true;
            status_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The output is complete once the child and whatever shared its pipes are gone.
    if (collector_.joinable()) collector_.join();
    // A later call skips the loop and the join and returns the same kept status.
    return status_;
}

}  // namespace testsupport
