/*
 * Holds the launch state shared across the process and writes both kinds of log line through one
 * formatter. The diagnostic switch is settled by the first diagnostic line, from the environment,
 * and kept in logStatus.
 */
#include "mac_installer/global.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/SystemLog.h"

JLI_Launch_t JLI_LaunchFxnPtr = nullptr;
int32_t argc = 0;
char** argv = nullptr;
std::optional<std::string> launchJavaVersion;
std::atomic<int32_t> logStatus{0};

void keepJvmArguments(const std::vector<std::string>& entries) {
    // Deliberately never freed: the launcher library keeps pointers into it.
    char** vector = new char*[entries.size() + 1];
    // Each string is duplicated, so the caller's entries may go away afterwards.
    for (size_t i = 0; i < entries.size(); ++i) vector[i] = ::strdup(entries[i].c_str());
    // The closing null follows the C argv convention and is not counted: three entries take four
    // slots and argc is 3.
    vector[entries.size()] = nullptr;
    ::argc = static_cast<int32_t>(entries.size());
    ::argv = vector;
}

namespace {

std::string withSite(LogSite site, std::string_view format, std::span<const platform::FormatArg> args) {
    std::string line;
    // The fixed text takes 9 of the 16 characters, leaving 7 for the line number; longer output
    // just grows the string.
    line.reserve(site.operation.size() + 16 + format.size());
    line.append(site.operation).append(" [Line ").append(std::to_string(site.line)).append("] ");
    line.append(platform::formatv(format, args));
    return line;
}

}  // namespace

void _DLogv(LogSite site, std::string_view format, std::span<const platform::FormatArg> args) {
    int32_t status = logStatus.load();
    if (status == 0) {
        const char* v = std::getenv("VANTORELL_LOG");
        status = (v && std::strcmp(v, "yes") == 0) ? 1 : 2;
        int32_t expected = 0;
        // Every thread reaches the same value from the same environment.
        logStatus.compare_exchange_strong(expected, status);
        // If another thread decided first, the exchange changes nothing and its value is read
        // here.
        status = logStatus.load();
    }
    if (status != 1) return;
    platform::systemLog(withSite(site, format, args));
}

void logAlwaysv(LogSite site, std::string_view format, std::span<const platform::FormatArg> args) {
    platform::systemLog(withSite(site, format, args));
}
