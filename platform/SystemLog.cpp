/*
 * Builds the whole line in memory, local time with milliseconds first, and passes it to writeAll
 * in a single call.
 */
#include "platform/SystemLog.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "platform/ProcessInfo.h"
#include "platform/WriteAll.h"

namespace platform {

void systemLog(std::string_view message) {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    tm local{};
    ::localtime_r(&tv.tv_sec, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // Worked out on the first call and kept: the part of the executable's path after the last
    // slash.
    static const std::string program = [] {
        std::string exe = executablePath();
        auto slash = exe.rfind('/');
        return slash == std::string::npos ? exe : exe.substr(slash + 1);
    }();
    std::string line;
    line.reserve(message.size() + 64);
    char prefix[128];
    // A prefix too long for the buffer is cut here; the message is appended separately and stays
    // whole.
    std::snprintf(prefix, sizeof prefix, "%s.%03d %s[%d] ", stamp, static_cast<int>(tv.tv_usec / 1000), program.c_str(),
                  static_cast<int>(::getpid()));
    line += prefix;
    line += message;
    if (line.empty() || line.back() != '\n') line += '\n';
    // One write per line, so lines from two threads never interleave.
    writeAll(STDERR_FILENO, line);
}

}  // namespace platform
