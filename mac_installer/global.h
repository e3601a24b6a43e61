// Process-wide launch state and the two kinds of log line.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Format.h"

// The launcher library's JLI_Launch.
using JLI_Launch_t = int (*)(int argc, char** argv, int jargc, const char** jargv, int appclassc,
                             const char** appclassv, const char* fullversion, const char* dotversion,
                             const char* pname, const char* lname, int javaargs, int cpwildcard,
                             int javaw, int ergo);

extern JLI_Launch_t JLI_LaunchFxnPtr;
// The JVM argument vector: entry 0 is this executable's path as the process
// received it; the vector and its strings are never freed.
extern int32_t argc;
extern char** argv;
// The runtime's version text for the launcher library; set by every runtime
// search and by the argument-file mode.
extern std::optional<std::string> launchJavaVersion;
// 0 not yet decided, 1 diagnostics enabled, 2 disabled.
extern std::atomic<int32_t> logStatus;

// Diagnostic line, written only when VANTORELL_LOG is exactly "yes" (decided
// once per process). Formats begin with "%s [Line %d] ", given __func__ and __LINE__.
void _DLogv(std::string_view format, std::span<const platform::FormatArg> args);
template <class... A>
void _DLog(std::string_view fmt, const A&... args) {
    if (logStatus.load(std::memory_order_relaxed) == 2) return;
    const platform::FormatArg list[] = {platform::FormatArg(args)..., platform::FormatArg()};
    _DLogv(fmt, std::span<const platform::FormatArg>(list, sizeof...(A)));
}

// Error line: written to the system log on every run.
void logAlwaysv(std::string_view format, std::span<const platform::FormatArg> args);
template <class... A>
void logAlways(std::string_view fmt, const A&... args) {
    const platform::FormatArg list[] = {platform::FormatArg(args)..., platform::FormatArg()};
    logAlwaysv(fmt, std::span<const platform::FormatArg>(list, sizeof...(A)));
}
