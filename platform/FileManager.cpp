#include "platform/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {

bool FileManager::fileExistsAtPath(const std::string& path) const {
    bool isDir = false;
    return fileExistsAtPath(path, isDir);
}

bool FileManager::fileExistsAtPath(const std::string& path, bool& isDirectory) const {
    struct stat st {};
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
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return false;
    bool isDir = false;
    return fileExistsAtPath(path, isDir) && isDir;
}

bool FileManager::removeItemAtPath(const std::string& path) const {
    std::error_code ec;
    auto removed = std::filesystem::remove_all(path, ec);
    return !ec && removed > 0;
}

bool FileManager::changeCurrentDirectoryPath(const std::string& path) const { return ::chdir(path.c_str()) == 0; }

std::string FileManager::currentDirectoryPath() const {
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    return ec ? std::string() : p.string();
}

std::optional<std::string> FileManager::contentsAtPath(const std::string& path) const {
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

std::string stringByDeletingLastPathComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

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
    if (!::mkdtemp(path.data())) {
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
