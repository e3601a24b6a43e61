#include "platform/Task.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return status;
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
    UniqueFd reader, writer;
    if (stdinPipe_) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) fail(launchPath_, errno);
        reader.reset(fds[0]);
        writer.reset(fds[1]);
        // dup2 onto 0 clears close-on-exec for the child's copy only.
        posix_spawn_file_actions_adddup2(&setup.actions, reader.get(), STDIN_FILENO);
    }
    // The child gets the standard streams and nothing else of ours.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    // Signals that we block or ignore must not stay blocked or ignored in the child.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig :
         {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&defaults, sig);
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
    status_ = 0;
    stdinWriter_ = std::move(writer);
}

void Task::waitUntilExit() {
    if (pid_ <= 0 || exited_) return;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    exited_ = true;
    status_ = r == pid_ ? decodeStatus(status) : -1;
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
