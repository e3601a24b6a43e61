// Runs the launch descriptor reader as the launcher does, on the bundle that this
// executable lies in and with its own command line, and prints what it produced.
// The chosen runtime comes from the environment: PROBE_JAVA_VERSION,
// PROBE_JAVA_MAJOR, PROBE_JAVA_BUNDLE. Output: records "<tag><value>\0", tags
// O option, A argument, M main class, T start-on-main-thread flag, D current
// directory, L LANG.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mac_installer/Launcher.h"
#include "platform/FileManager.h"
#include "platform/ProcessInfo.h"

namespace {
void put(char tag, const std::string& value) {
    std::fputc(tag, stdout);
    std::fwrite(value.data(), 1, value.size(), stdout);
    std::fputc('\0', stdout);
}
}  // namespace

int main(int argc, char** argv) {
    platform::setProcessArguments(argc, argv);
    Launcher launcher;
    if (const char* v = std::getenv("PROBE_JAVA_VERSION")) launcher.javaVersion = v;
    if (const char* v = std::getenv("PROBE_JAVA_MAJOR")) launcher.javaMajorVersion = std::atoi(v);
    if (const char* v = std::getenv("PROBE_JAVA_BUNDLE")) launcher.javaBundlePath = v;

    platform::FileManager fileManager;
    std::vector<std::string> options, args;
    std::optional<std::string> mainClass;
    bool firstThread = false;
    launcher.readJavaParameters(fileManager, options, mainClass, args, &firstThread);

    for (const auto& o : options) put('O', o);
    for (const auto& a : args) put('A', a);
    if (mainClass) put('M', *mainClass);
    put('T', firstThread ? "1" : "0");
    put('D', fileManager.currentDirectoryPath());
    if (const char* lang = std::getenv("LANG")) put('L', lang);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
