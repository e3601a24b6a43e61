/*
 * Gives benchmarks their scratch directories, a controlled environment, medians and timed child
 * processes. A child is spawned and its clock started in the constructor; its output may then be
 * read through a pipe, and wait reaps it and yields time, status and peak memory. Output larger
 * than the pipe holds must be read before wait, or the child blocks on writing and never exits.
 */
#include "bench/support/BenchSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <stdexcept>

extern char** environ;

namespace benchsupport {

std::string argument(const std::map<std::string, std::string>& options, const std::string& key) {
    auto it = options.find(key);
    if (it == options.end()) throw std::runtime_error("missing --" + key);
    return it->second;
}

ScratchDirectory::ScratchDirectory(const std::string& prefix) {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl holds the real path only afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a directory like " + tmpl);
    path_ = tmpl;
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void plainEnvironment() {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("VANTORELL_LOG");
    ::unsetenv("VANTORELL_RUNTIME_CACHE");
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // For 4, 1, 3, 2 the sorted middle pair is 2 and 3, giving 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

TimedChild::TimedChild(const std::vector<std::string>& argv, const ChildOptions& options)
    : ownGroup_(options.ownGroup) {
    if (argv.empty()) throw std::runtime_error("no program to start");
    std::vector<std::string> store(argv);
    std::vector<char*> args;
    for (auto& s : store) args.push_back(s.data());
    args.push_back(nullptr);
    int p[2] = {-1, -1};
    if (options.captureOut && ::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The pipe ends are close-on-exec, but the copy made on descriptor 1 is not, so the child
    // keeps just its standard output.
    if (options.captureOut) posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (options.discardErr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (options.ownGroup) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id is the child's own pid, which kill relies on.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    // Taken before the spawn, so elapsed includes the cost of creating the process.
    begun_ = std::chrono::steady_clock::now();
    const int rc = ::posix_spawnp(&pid_, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // While the parent held this write end, reads would never reach end of file.
    if (options.captureOut) ::close(p[1]);
    if (rc != 0) {
        if (options.captureOut) ::close(p[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    // Stays -1 without captureOut, which makes both read methods return an empty string.
    out_ = p[0];
}

TimedChild::~TimedChild() {
    if (!reaped_) {
        kill();
        wait();
    }
    if (out_ >= 0) ::close(out_);
}

double TimedChild::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun_).count();
}

std::string TimedChild::readLine() {
    // One byte at a time: what follows the line stays for the next read.
    std::string line;
    char c;
    while (out_ >= 0 && line.find('\n') == std::string::npos) {
        const ssize_t n = ::read(out_, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line += c;
    }
    return line;
}

std::string TimedChild::readAll() {
    std::string text;
    char buf[4096];
    while (out_ >= 0) {
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

void TimedChild::kill() {
    // A negative pid signals the whole group, including processes the child started. Once reaped,
    // the pid may belong to another process, hence the check.
    if (!reaped_) ::kill(ownGroup_ ? -pid_ : pid_, SIGKILL);
}

TimedChild::End TimedChild::wait() {
    End end;
    // A later call returns a fresh End, not the earlier result, so callers must keep the first
    // one.
    if (reaped_) return end;
    rusage usage{};
    while (::wait4(pid_, &end.status, 0, &usage) < 0 && errno == EINTR) {
    }
    end.seconds = elapsed();
    reaped_ = true;
    end.succeeded = WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0;
    end.maxRssKiB = usage.ru_maxrss;
    return end;
}

}  // namespace benchsupport
