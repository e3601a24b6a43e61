#include "mac_installer/bootstrap_main.h"
#include "mac_installer/global.h"
#include "mac_installer/launcher_main.h"
#include "platform/ProcessInfo.h"

int main(int count, char** vector) {
    platform::setProcessArguments(count, vector);
    _DLog("app started %d", count);
    for (int i = 0; i < count; ++i) _DLog("arg %s", vector[i]);

    // A launch that the launcher library restarted goes on with the same runtime.
    if (auto restart = Launcher::takeRestartState()) return launcher_resume(count, vector, *restart);

    if (isInProcessLaunch(count, vector)) {
        _DLog("invoke other %s %p", vector[2], launcher_main);
        return launcher_main(count, vector);
    }
    return bootstrapMain(count, vector);
}
