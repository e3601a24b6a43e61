// The process: its arguments as the platform reports them, environment,
// executable path and unique names.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

// Recorded by main before anything else runs.
void setProcessArguments(int argc, char** argv);
const std::vector<std::string>& processArguments();

std::optional<std::string> environmentVariable(const std::string& name);
// Each entry of the environment in the order it lists them, as its name and
// the value environmentVariable gives that name (an entry without a value of
// its own takes that of a later one of its name; a name without any value is
// left out), without a lookup per name.
std::vector<std::pair<std::string, std::string>> environmentEntries();

// The absolute path of the running executable (/proc/self/exe).
std::string executablePath();
// The directory of the running executable, where the platform modules lie.
std::string executableDirectory();

// The CPUs this process may run on: those of its affinity (as taskset sets
// it) that are online, at least 1.
unsigned usableProcessorCount();

// Starts body on a new thread that begins on another CPU than the caller's
// (when the process may use more than one), then may run on any of them. A
// new thread otherwise waits in the caller's CPU's queue, another CPU idle,
// until the caller blocks or the scheduler next balances: 0.6 ms and more
// on a virtual machine, longer than a start's parallel work itself.
// Throws std::system_error as std::thread does.
std::thread startThreadBeside(std::function<void()> body);

// A new text on every call, unique across processes and hosts.
std::string globallyUniqueString();

}  // namespace platform
