// Advisory whole-file locks (flock) that die with their process, so that a
// launcher killed at any moment leaves nothing locked; and the check whether a
// directory's file system lets programs run from it.
#pragma once

#include <optional>
#include <string>

#include "platform/UniqueFd.h"

namespace platform {

class FileLock {
  public:
    enum class Mode { shared, exclusive };

    // Locks the open file or directory fd (which the lock then owns). Waits
    // for the lock when `wait`, else returns nullopt when another holds it.
    static std::optional<FileLock> lock(UniqueFd fd, Mode mode, bool wait);
    // Opens (creating it 0600 when `create`) and locks the file at path. A
    // file removed or replaced while this waited is opened again, so the lock
    // always stands on the file that is at path now.
    static std::optional<FileLock> lockPath(const std::string& path, Mode mode, bool wait, bool create);

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;
    ~FileLock() = default;  // closing the descriptor releases the lock

    // Changes the mode of the held lock. flock converts by releasing first,
    // so another process may come in between; false when it could not be had.
    bool change(Mode mode, bool wait);
    int fd() const { return fd_.get(); }
    Mode mode() const { return mode_; }

  private:
    FileLock(UniqueFd fd, Mode mode) : fd_(std::move(fd)), mode_(mode) {}
    UniqueFd fd_;
    Mode mode_;
};

// True when the file system holding path is mounted noexec (statvfs
// ST_NOEXEC); nullopt when path cannot be examined.
std::optional<bool> mountedNoexec(const std::string& path);

}  // namespace platform
