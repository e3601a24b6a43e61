#include "platform/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {

bool FileManager::fileExistsAtPath(const std::string& path) const {
    bool isDir = false;
    return fileExistsAtPath(path, isDir);
}

bool FileManager::fileExistsAtPath(const std::string& path, bool& isDirectory) const {
    struct stat st {};
    // isDirectory is written on success alone; after a false result it still holds what the caller
    // put there.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    isDirectory = S_ISDIR(st.st_mode);
    return true;
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectoryAtPath(const std::string& path) const {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

bool FileManager::createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories) const {
    if (path.empty()) return false;
    if (!withIntermediateDirectories) return ::mkdir(path.c_str(), 0777) == 0;
    // Each missing ancestor in turn; one that another process makes meanwhile
    // is as good.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string ancestor = path.substr(0, slash);
        if (::mkdir(ancestor.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
    bool isDir = false;
    return fileExistsAtPath(path, isDir) && isDir;
}

namespace {

// What removing one name under a directory came to.
enum class Removal { gone, failed };

// Removes name under dirFd and everything below it, without following links.
// A name that is already gone counts as removed: another cleaner of the same
// tree (a run's end and a signal's, two starts tidying a cache) may take
// entries from under this walk.
Removal removeTree(int dirFd, const char* name, bool& removedAny) {
    if (::unlinkat(dirFd, name, 0) == 0) {
        removedAny = true;
        return Removal::gone;
    }
    if (errno == ENOENT) return Removal::gone;
    if (errno != EISDIR && errno != EPERM) return Removal::failed;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return errno == ENOENT ? Removal::gone : Removal::failed;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return Removal::failed;
        }
        bool sound = true;
        while (dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            if (removeTree(::dirfd(dir), e->d_name, removedAny) == Removal::failed) sound = false;
        }
        ::closedir(dir);
        if (!sound) return Removal::failed;
        if (::unlinkat(dirFd, name, AT_REMOVEDIR) == 0) {
            removedAny = true;
            return Removal::gone;
        }
        if (errno == ENOENT) return Removal::gone;
        // Something was written into the directory meanwhile: walk it again.
        if (errno != ENOTEMPTY && errno != EEXIST) return Removal::failed;
    }
    return Removal::failed;
}

}  // namespace

bool FileManager::removeItemAtPath(const std::string& path) const {
    if (path.empty()) return false;
    bool removedAny = false;
    return removeTree(AT_FDCWD, path.c_str(), removedAny) == Removal::gone && removedAny;
}

bool FileManager::changeCurrentDirectoryPath(const std::string& path) const { return ::chdir(path.c_str()) == 0; }

std::string FileManager::currentDirectoryPath() const {
    // getcwd(nullptr, 0) allocates a buffer of the size needed.
    std::unique_ptr<char, decltype(&std::free)> path(::getcwd(nullptr, 0), &std::free);
    return path ? std::string(path.get()) : std::string();
}

std::optional<std::string> FileManager::contentsAtPath(const std::string& path) const {
    // One below the largest string size, so that limit + 1 in the overload stays within what a
    // string can hold.
    return contentsAtPath(path, std::string().max_size() - 1);
}

std::optional<std::string> FileManager::contentsAtPath(const std::string& path, size_t limit) const {
    // O_NONBLOCK so that a FIFO at the path cannot block the open; only regular
    // files are read, on which it changes nothing, so it stays set.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string data;
    char buf[65536];
    while (data.size() <= limit) {
        size_t want = std::min(sizeof buf, limit + 1 - data.size());
        ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

// Joins with a single slash: "/a//" and "//b" give "/a/b", and "/" and "b" give "/b". If one side
// is empty, the other is returned unchanged.
std::string stringByAppendingPathComponent(const std::string& path, const std::string& component) {
    if (path.empty()) return component;
    if (component.empty()) return path;
    std::string result = path;
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    size_t start = 0;
    while (start < component.size() && component[start] == '/') ++start;
    if (result != "/") result += '/';
    result.append(component, start);
    return result;
}

// Trailing slashes go first, so "/a/b/" gives "/a". "/a" gives "/", and a bare name gives an empty
// string.
std::string stringByDeletingLastPathComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

// "/a/b/" gives "b"; the root gives "/" rather than an empty name.
std::string lastPathComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    return slash == std::string::npos || p == "/" ? p : p.substr(slash + 1);
}

bool isAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string temporaryDirectory() {
    const char* t = std::getenv("TMPDIR");
    std::string dir = (t && *t) ? t : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir != "/") dir += '/';
    return dir;
}

std::optional<std::string> makeTemporaryDirectory(const std::string& prefix, std::string* error) {
    const std::string directory = temporaryDirectory();
    std::string path = directory + prefix + "XXXXXX";
    // mkdtemp replaces the six X characters in place, so path must be a writable buffer and holds
    // the real name afterwards.
    if (!::mkdtemp(path.data())) {
        // Kept at once, because the calls that build the message may change errno.
        const int saved = errno;
        if (error) {
            const char* t = std::getenv("TMPDIR");
            *error = "cannot make a directory in the temporary directory " + directory +
                     (t && *t ? " (TMPDIR)" : " (TMPDIR is not set)") + ": " + std::strerror(saved);
        }
        return std::nullopt;
    }
    // A relative TMPDIR must not make the directory depend on the current
    // directory, which may change before the directory is used or removed.
    if (!isAbsolutePath(path)) path = stringByAppendingPathComponent(FileManager().currentDirectoryPath(), path);
    return path;
}

std::string homeDirectory() {
    const char* h = std::getenv("HOME");
    return (h && *h) ? h : "/";
}

}  // namespace platform
