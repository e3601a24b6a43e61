#include "mac_installer/launcher_main.h"

#include <cstring>
#include <exception>
#include <functional>
#include <vector>

#include "mac_installer/global.h"
#include "platform/Exception.h"

namespace {

// No exception leaves the in-process launcher: each becomes the internal-error
// alert and status 1. The error line goes to the log whatever VANTORELL_LOG says,
// written at the caller's site.
int32_t guarded(LogSite site, const std::function<int32_t()>& body) {
    std::string description;
    try {
        return body();
    } catch (const platform::Exception& e) {
        description = e.description();
    } catch (const std::exception& e) {
        description = e.what();
    } catch (...) {
        description = "unknown exception";
    }
    // C++ exceptions carry no call stack; the list stays empty.
    logAlwaysAt(site, "%@: %@", description, std::vector<std::string>{});
    Launcher::displayError("lumox.InternalError", description);
    return 1;
}

}  // namespace

bool isInProcessLaunch(int count, char** vector) {
    return count >= 3 && std::strcmp(vector[1], "__vtl_invoke_other") == 0;
}

int launcher_main(int count, char** vector) {
    _DLog("launcher_main %d", count);
    const char* function = __func__;
    return guarded({function, __LINE__}, [&] {
        _DLogAs(function, "invoke other %s", vector[2]);
        auto launcher = Launcher::launcher();
        return launcher->load(vector[0], vector[2]).launch();
    });
}

int launcher_resume(int count, char** vector, const Launcher::RestartState& state) {
    _DLog("launcher_resume %d", count);
    return guarded({__func__, __LINE__}, [&] {
        auto launcher = Launcher::launcher();
        return launcher->resume(state, count, vector).launch();
    });
}
