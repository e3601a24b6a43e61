// The process: its arguments as the platform reports them, environment,
// executable path and unique names.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Recorded by main before anything else runs.
void setProcessArguments(int argc, char** argv);
const std::vector<std::string>& processArguments();

std::optional<std::string> environmentVariable(const std::string& name);
// The names of the environment's variables, in the order the environment lists them.
std::vector<std::string> environmentNames();

// The absolute path of the running executable (/proc/self/exe).
std::string executablePath();
// The directory of the running executable, where the platform modules lie.
std::string executableDirectory();

// The CPUs this process may run on: those of its affinity (as taskset sets
// it) that are online, at least 1.
unsigned usableProcessorCount();

// A new text on every call, unique across processes and hosts.
std::string globallyUniqueString();

}  // namespace platform
