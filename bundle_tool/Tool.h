// The two commands of vtl-bundle and what they share.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace bundle {

// Bad usage: exit status 2 with the message and a pointer to --help.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A failure of the work itself: exit status 1 with the message (which names the path).
struct WorkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

int runCreate(const std::vector<std::string>& args);
int runCheck(const std::vector<std::string>& args);

enum class Severity { Error, Warning };
struct Finding {
    Severity severity;
    std::string subject;  // a key ("JavaVM.MainClass") or a path inside the bundle
    std::string message;
};
// What the launcher would meet in the bundle at `path`; empty for a correct bundle.
std::vector<Finding> checkBundle(const std::string& path);
std::string describe(const Finding& finding);  // "error: <subject>: <message>"

}  // namespace bundle
