// Process-wide launch state and the two kinds of log line.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Format.h"

// The launcher library's JLI_Launch.
using JLI_Launch_t = int (*)(int argc, char** argv, int jargc, const char** jargv, int appclassc,
                             const char** appclassv, const char* fullversion, const char* dotversion, const char* pname,
                             const char* lname, int javaargs, int cpwildcard, int javaw, int ergo);

extern JLI_Launch_t JLI_LaunchFxnPtr;
// The JVM argument vector: entry 0 is this executable's path as the process
// received it; the vector and its strings are never freed.
extern int32_t argc;
extern char** argv;
// Makes argc and argv a copy of entries that lives for the rest of the process.
void keepJvmArguments(const std::vector<std::string>& entries);
// The runtime's version text for the launcher library; set by every runtime
// search and by the argument-file mode.
extern std::optional<std::string> launchJavaVersion;
// 0 not yet decided, 1 diagnostics enabled, 2 disabled.
extern std::atomic<int32_t> logStatus;

// Where a log line comes from: the operation's name and its source line,
// written in front of every line as "<operation> [Line <n>] ".
struct LogSite {
    std::string_view operation;
    int line;
};

// Diagnostic line, written only when VANTORELL_LOG is exactly "yes" (decided
// once per process).
void _DLogv(LogSite site, std::string_view format, std::span<const platform::FormatArg> args);
template <class... A>
void dlogAt(LogSite site, std::string_view fmt, const A&... args) {
    if (logStatus.load(std::memory_order_relaxed) == 2) return;
    const platform::FormatArg list[] = {platform::FormatArg(args)..., platform::FormatArg()};
    _DLogv(site, fmt, std::span<const platform::FormatArg>(list, sizeof...(A)));
}

// Error line: written to the system log on every run.
void logAlwaysv(LogSite site, std::string_view format, std::span<const platform::FormatArg> args);
template <class... A>
void logAlwaysAt(LogSite site, std::string_view fmt, const A&... args) {
    const platform::FormatArg list[] = {platform::FormatArg(args)..., platform::FormatArg()};
    logAlwaysv(site, fmt, std::span<const platform::FormatArg>(list, sizeof...(A)));
}

// The usual forms name the calling function; the "As" forms name the
// operation explicitly, for helpers that log on behalf of their caller.
#define _DLog(...) dlogAt(LogSite{__func__, __LINE__}, __VA_ARGS__)
#define _DLogAs(operation, ...) dlogAt(LogSite{operation, __LINE__}, __VA_ARGS__)
#define logAlways(...) logAlwaysAt(LogSite{__func__, __LINE__}, __VA_ARGS__)
#define logAlwaysAs(operation, ...) logAlwaysAt(LogSite{operation, __LINE__}, __VA_ARGS__)
