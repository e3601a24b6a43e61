// Files and directories. Stateless; every search and the worker make their own
// instance, as callers expect one to be passed around.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class FileManager {
  public:
    // True when something exists at path (a dangling symbolic link does not count).
    bool fileExistsAtPath(const std::string& path) const;
    bool fileExistsAtPath(const std::string& path, bool& isDirectory) const;
    // The names in a directory, in the order the file system lists them,
    // without "." and ".."; nullopt when it cannot be listed.
    std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(const std::string& path) const;
    bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories) const;
    // Removes a file, a link (not its target) or a directory with everything in it.
    bool removeItemAtPath(const std::string& path) const;
    bool changeCurrentDirectoryPath(const std::string& path) const;
    std::string currentDirectoryPath() const;
    // Reads a whole file; nullopt when it cannot be read (or is not a regular file).
    std::optional<std::string> contentsAtPath(const std::string& path) const;
    // The same, reading at most limit + 1 bytes: a file longer than limit
    // shows as such without being read whole.
    std::optional<std::string> contentsAtPath(const std::string& path, size_t limit) const;
};

// Path helpers in the platform's manner.
std::string stringByAppendingPathComponent(const std::string& path, const std::string& component);
std::string stringByDeletingLastPathComponent(const std::string& path);
std::string lastPathComponent(const std::string& path);
bool isAbsolutePath(const std::string& path);

// The user's temporary directory, ending with one "/": $TMPDIR, else /tmp.
std::string temporaryDirectory();
// A new directory in it, made as mkdtemp makes one (prefix + six random
// characters, mode 0700), its path absolute even under a relative TMPDIR.
// nullopt when it cannot be made, with the directory and the system's error
// in *error.
std::optional<std::string> makeTemporaryDirectory(const std::string& prefix, std::string* error = nullptr);
// The user's home directory.
std::string homeDirectory();

}  // namespace platform
