// The launcher library restarts the process (execve of /proc/self/exe, so the
// process id stays) with the JVM vector as its whole command line when
// LD_LIBRARY_PATH names a directory holding another runtime's libjvm.so. The
// restarted executable sees neither the marker argument nor the argument
// file, so launch() leaves this marker in the environment just before
// JLI_Launch: "<pid>:<B|P>:<version length or ->:<version><bundle path>".
// It is left only when a restart may follow, and the restarted process
// removes it as it reads it, so the Java program's environment holds it only
// where LD_LIBRARY_PATH names a libjvm.so that the library takes for its own
// (no restart then; the marker names this process, which others ignore).
// A marker left by another process (a caller, a parent of a program the Java
// code started) is removed and ignored.
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "mac_installer/JavaRuntime.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/global.h"
#include "platform/ProcessInfo.h"

namespace {

const char* const kRestartMarker = "VTL_INPROCESS_LAUNCH";

bool readNumber(std::string_view& text, long long& value) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + colon, value);
    if (ec != std::errc() || end != text.data() + colon) return false;
    text.remove_prefix(colon + 1);
    return true;
}

std::optional<Launcher::RestartState> parseMarker(std::string_view text) {
    long long pid = 0;
    if (!readNumber(text, pid) || pid != static_cast<long long>(::getpid())) return std::nullopt;
    if (text.size() < 2 || (text[0] != 'B' && text[0] != 'P') || text[1] != ':') return std::nullopt;
    Launcher::RestartState state;
    state.plugin = text[0] == 'P';
    text.remove_prefix(2);
    if (text.substr(0, 2) == "-:") {
        text.remove_prefix(2);
    } else {
        long long length = 0;
        if (!readNumber(text, length) || length < 0 || static_cast<unsigned long long>(length) > text.size())
            return std::nullopt;
        state.javaVersion = std::string(text.substr(0, static_cast<size_t>(length)));
        text.remove_prefix(static_cast<size_t>(length));
    }
    if (text.empty()) return std::nullopt;
    state.bundlePath = std::string(text);
    return state;
}

// The library restarts the process only when LD_LIBRARY_PATH holds an entry
// with a libjvm.so in it (and that is not its own runtime's, which it tells
// apart by its own paths): every such entry counts here, so no restart goes
// without the marker.
bool libraryMayRestart() {
    const std::optional<std::string> path = platform::environmentVariable("LD_LIBRARY_PATH");
    if (!path) return false;
    std::string_view rest = *path;
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        struct stat st {};
        if (!entry.empty() && ::stat((std::string(entry) + "/libjvm.so").c_str(), &st) == 0) return true;
    }
    return false;
}

}  // namespace

void Launcher::leaveRestartMarker() const {
    if (restarted || !libraryMayRestart()) return;
    std::string value = std::to_string(::getpid()) + (pluginUsed ? ":P:" : ":B:");
    if (launchJavaVersion) value += std::to_string(launchJavaVersion->size()) + ":" + *launchJavaVersion;
    else value += "-:";
    value += javaBundle ? javaBundle->bundlePath() : javaBundlePath.value_or(std::string());
    ::setenv(kRestartMarker, value.c_str(), 1);
}

std::optional<Launcher::RestartState> Launcher::takeRestartState() {
    auto marker = platform::environmentVariable(kRestartMarker);
    if (!marker) return std::nullopt;
    ::unsetenv(kRestartMarker);
    auto state = parseMarker(*marker);
    if (!state) _DLog("ignoring launch marker %@", *marker);
    return state;
}

Launcher& Launcher::resume(const RestartState& state, int count, char** vector) {
    javaBundlePath = state.bundlePath;
    javaBundle = javaruntime::open(state.bundlePath).bundle;
    pluginUsed = state.plugin;
    launchJavaVersion = state.javaVersion;
    argumentsExpanded = true;
    restarted = true;
    _DLog("continuing launch after restart %@ %d", state.bundlePath, count);

    keepJvmArguments(std::vector<std::string>(vector, vector + count));
    return *this;
}
