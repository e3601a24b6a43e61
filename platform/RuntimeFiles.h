// What a plain runtime home tells about itself without being run: its release
// file (the KEY="value" lines the JDK writes) and the ELF header of its
// launcher library, compared with this launcher's own.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {

// File tests that follow symbolic links.
bool isRegularFile(const std::string& path);
bool isExecutableFile(const std::string& path);   // a regular file this process may run
bool isRealDirectory(const std::string& path);    // a directory, and not a link to one
bool isRealRegularFile(const std::string& path);  // a regular file, and not a link to one
// The path with every link and "." or ".." resolved; nullopt when it does not resolve.
std::optional<std::string> realPath(const std::string& path);
// realPath of the entry `name` of the directory `dir` whose real path is
// `realDir`: one lstat, unless the entry is itself a link.
std::optional<std::string> realPathOfEntry(const std::string& dir, const std::string& realDir, const std::string& name);

struct ReleaseFile {
    enum class Status { ok, unreadable };
    Status status = Status::ok;
    std::string problem;  // why it is unreadable
    std::map<std::string, std::string> values;
};

// Reads release at `path`, which the caller knows to be a regular file. A file
// above 1 MiB, one holding NUL bytes or a value whose quote is not closed is
// unreadable; lines that are not KEY=value are passed over.
ReleaseFile readReleaseFile(const std::string& path);

struct FileStatus {
    bool exists = false;   // something is there, links followed
    bool regular = false;  // and it is a regular file
};

// A directory held open, so that testing a dozen files below it (what probing
// a runtime home takes) walks the path to it once. Paths below it are
// relative; links are followed as a path lookup follows them.
class DirectoryView {
  public:
    explicit DirectoryView(const std::string& path);
    bool exists() const { return exists_; }
    bool isDirectory() const { return directory_; }
    FileStatus status(const std::string& relative) const;
    bool mayExecute(const std::string& relative) const;  // by this process, as access(X_OK) says
    std::optional<std::vector<std::string>> contents(const std::string& relative) const;
    ReleaseFile readReleaseFile(const std::string& relative) const;

  private:
    UniqueFd fd_;  // open only for a directory
    bool exists_ = false, directory_ = false;
};

// True when `path` (links followed) is an ELF file: a program or library, not a script.
bool isElfFile(const std::string& path);

// Why the library at `path` cannot be loaded by this launcher: "built for
// aarch64, this launcher is x86_64", or "<path> is not an ELF library (...)";
// nullopt when its class and machine are this launcher's.
std::optional<std::string> architectureMismatch(const std::string& path);

}  // namespace platform
