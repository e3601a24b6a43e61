#include "platform/Task.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Exception.h"

extern char** environ;

namespace platform {

namespace {

// Owns the spawn attributes and file actions for the length of one launch.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Process descriptors through the system calls: the C library's header of
// this Debian release declares them without C linkage.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSendSignal(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

bool inheritedIgnored(int sig) {
    struct sigaction current {};
    return ::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// A SIGCHLD left ignored by whoever started us (that disposition survives
// exec) makes the kernel reap our children itself, and waitpid would lose
// their statuses. The default disposition reports nothing and keeps them.
void keepChildStatuses() {
    struct sigaction current {};
    if (::sigaction(SIGCHLD, nullptr, &current) != 0 || current.sa_handler != SIG_IGN) return;
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    ::sigaction(SIGCHLD, &defaults, nullptr);
}

[[noreturn]] void fail(const std::string& path, int error) {
    throw Exception("NSInvalidArgumentException", "could not launch " + path + ": " + std::strerror(error));
}

}  // namespace

Task::~Task() {
    // A child that waits for the end of its input must see it before we wait.
    stdinWriter_.reset();
    if (pid_ > 0 && !exited_) waitUntilExit();
}

void Task::launch() {
    if (pid_ > 0) throw Exception("NSInvalidArgumentException", "task already launched");
    if (launchPath_.empty()) throw Exception("NSInvalidArgumentException", "launch path not set");

    keepChildStatuses();
    SpawnSetup setup;
    UniqueFd reader, writer, errReader, errWriter;
    if (stdinPipe_) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) fail(launchPath_, errno);
        reader.reset(fds[0]);
        writer.reset(fds[1]);
        // dup2 onto 0 clears close-on-exec for the child's copy only.
        posix_spawn_file_actions_adddup2(&setup.actions, reader.get(), STDIN_FILENO);
    }
    if (stderrPipe_) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) fail(launchPath_, errno);
        errReader.reset(fds[0]);
        errWriter.reset(fds[1]);
        posix_spawn_file_actions_adddup2(&setup.actions, errWriter.get(), STDERR_FILENO);
    }
    // The child gets the standard streams and nothing else of ours.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    // Signals that we block or ignore must not stay blocked or ignored in the
    // child; only the caller's own choice to ignore an interrupt, quit, hang-up
    // or termination is passed on (we never ignore those ourselves).
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2, SIGALRM}) sigaddset(&defaults, sig);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        if (!inheritedIgnored(sig)) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.push_back(launchPath_.data());
    for (auto& a : arguments_) args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, launchPath_.c_str(), &setup.actions, &setup.attributes, args.data(), environ);
    if (rc != 0) fail(launchPath_, rc);
    pid_ = pid;
    exited_ = false;
    bySignal_ = false;
    status_ = 0;
    pidfd_.reset(pidfdOpen(pid));
    stdinWriter_ = std::move(writer);
    stderrReader_ = std::move(errReader);
}

bool Task::waitForExit(int timeoutMs) const {
    if (pid_ <= 0 || exited_) return true;
    if (pidfd_) {
        // A process descriptor turns readable when the child has ended.
        pollfd pf{pidfd_.get(), POLLIN, 0};
        for (;;) {
            int r = ::poll(&pf, 1, timeoutMs);
            if (r < 0 && errno == EINTR) continue;
            return r > 0;
        }
    }
    // Without process descriptors: look every 10 ms.
    for (int waited = 0;; waited += 10) {
        if (!isRunning()) return true;
        if (timeoutMs >= 0 && waited >= timeoutMs) return false;
        ::usleep(10000);
    }
}

bool Task::sendSignal(int sig) const {
    if (pid_ <= 0 || exited_) return false;
    if (pidfd_) return pidfdSendSignal(pidfd_.get(), sig) == 0;
    return ::kill(pid_, sig) == 0;
}

void Task::waitUntilExit() {
    if (pid_ <= 0 || exited_) return;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    exited_ = true;
    bySignal_ = r == pid_ && WIFSIGNALED(status);
    if (r != pid_) status_ = -1;
    else if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) status_ = WTERMSIG(status);
    else status_ = status;
}

bool Task::isRunning() const {
    if (pid_ <= 0 || exited_) return false;
    // Looks without reaping, so that waitUntilExit still collects the status.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
        if (errno != EINTR) return false;
    }
    return info.si_pid == 0;
}

}  // namespace platform
