// What a plain runtime home tells about itself without being run: its release
// file (the KEY="value" lines the JDK writes) and the ELF header of its
// launcher library, compared with this launcher's own.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace platform {

// File tests that follow symbolic links.
bool isRegularFile(const std::string& path);
bool isExecutableFile(const std::string& path);  // a regular file this process may run
// The path with every link and "." or ".." resolved; nullopt when it does not resolve.
std::optional<std::string> realPath(const std::string& path);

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

// Why the library at `path` cannot be loaded by this launcher: "built for
// aarch64, this launcher is x86_64", or "<path> is not an ELF library (...)";
// nullopt when its class and machine are this launcher's.
std::optional<std::string> architectureMismatch(const std::string& path);

}  // namespace platform
