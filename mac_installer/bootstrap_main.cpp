#include "mac_installer/bootstrap_main.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "mac_installer/AppDelegate.h"
#include "platform/Application.h"

namespace {

// A standard stream that is closed would be taken by the next descriptor we
// open (a pipe to the child, a downloaded file) and then read or written by
// mistake; /dev/null takes its place.
void keepStandardStreamsOpen() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

}  // namespace

int bootstrapMain(int, char**) {
    keepStandardStreamsOpen();
    platform::applicationMain([](const platform::WindowControls& controls) {
        auto delegate = std::make_unique<AppDelegate>();
        static_cast<platform::WindowControls&>(*delegate) = controls;
        AppDelegate* target = delegate.get();
        platform::ApplicationParts parts;
        parts.cancelAction = [target] { target->cancel(); };
        parts.signalAction = [target](int sig, bool fromTerminal) { target->handleSignal(sig, fromTerminal); };
        parts.delegate = std::move(delegate);
        return parts;
    });
}
