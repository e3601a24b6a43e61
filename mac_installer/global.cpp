#include "mac_installer/global.h"

#include <cstdlib>
#include <cstring>

#include "platform/SystemLog.h"

JLI_Launch_t JLI_LaunchFxnPtr = nullptr;
int32_t argc = 0;
char** argv = nullptr;
std::optional<std::string> launchJavaVersion;
std::atomic<int32_t> logStatus{0};

void _DLogv(std::string_view format, std::span<const platform::FormatArg> args) {
    int32_t status = logStatus.load();
    if (status == 0) {
        const char* v = std::getenv("VANTORELL_LOG");
        status = (v && std::strcmp(v, "yes") == 0) ? 1 : 2;
        int32_t expected = 0;
        // Every thread reaches the same value from the same environment.
        logStatus.compare_exchange_strong(expected, status);
        status = logStatus.load();
    }
    if (status != 1) return;
    platform::systemLog(platform::formatv(format, args));
}

void logAlwaysv(std::string_view format, std::span<const platform::FormatArg> args) {
    platform::systemLog(platform::formatv(format, args));
}
