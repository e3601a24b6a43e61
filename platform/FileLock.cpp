/*
 * Takes flock locks and hands each out as an object that owns the locked descriptor. lockPath
 * opens the file, locks it through lock, then checks that the path still names the file it locked;
 * change converts a lock already held. mountedNoexec stands apart and needs no lock.
 */
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

namespace platform {

namespace {

int operation(FileLock::Mode mode, bool wait) {
    return (mode == FileLock::Mode::shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
}

// A signal can interrupt a waiting flock with EINTR, so that call is repeated. Any other error
// ends it, including EWOULDBLOCK when LOCK_NB finds the lock taken.
bool flockRetrying(int fd, int op) {
    for (;;) {
        if (::flock(fd, op) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace

std::optional<FileLock> FileLock::lock(UniqueFd fd, Mode mode, bool wait) {
    if (!fd || !flockRetrying(fd.get(), operation(mode, wait))) return std::nullopt;
    return FileLock(std::move(fd), mode);
}

std::optional<FileLock> FileLock::lockPath(const std::string& path, Mode mode, bool wait, bool create) {
    for (;;) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600));
        if (!fd) return std::nullopt;
        std::optional<FileLock> held = lock(std::move(fd), mode, wait);
        if (!held) return std::nullopt;
        // Whoever removed the file did so holding it locked: a lock on the
        // removed file guards nothing.
        struct stat locked {
        }, now{};
        if (::fstat(held->fd(), &locked) != 0) return std::nullopt;
        // Device and inode together identify a file. lstat matches the O_NOFOLLOW above: a link
        // put at the path does not pass for its target.
        if (::lstat(path.c_str(), &now) == 0 && now.st_dev == locked.st_dev && now.st_ino == locked.st_ino) return held;
        if (!create) return std::nullopt;
    }
}

bool FileLock::change(Mode mode, bool wait) {
    if (mode == mode_) return true;
    if (!flockRetrying(fd_.get(), operation(mode, wait))) return false;
    mode_ = mode;
    return true;
}

std::optional<bool> mountedNoexec(const std::string& path) {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0) return std::nullopt;
    return (fs.f_flag & ST_NOEXEC) != 0;
}

}  // namespace platform
