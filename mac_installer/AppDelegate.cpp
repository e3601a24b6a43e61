/*
 * Prepares the progress window and hands the real work to a background thread. The first launch
 * callback may close the window, by Info.plist or by argument; the second fills in its texts and
 * icon, notes whether it is still shown, then starts the worker. Each widget pointer is tested
 * before use, so a run without them still reaches the worker.
 */
#include "mac_installer/AppDelegate.h"

#include <sys/time.h>

#include <thread>

#include "mac_installer/Launcher.h"
#include "mac_installer/WindowArguments.h"
#include "mac_installer/global.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/ProcessInfo.h"

namespace {

int64_t microsecondsNow() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    // Seconds are widened before multiplying: 12 s and 345 µs give 12000345. This is wall-clock
    // time, so it can step backwards.
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

}  // namespace

AppDelegate::AppDelegate() : currentTime(microsecondsNow) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationWillFinishLaunching() {
    _DLog("app will finish launching");
    const platform::PlistValue* initial =
        platform::Bundle::mainBundle().objectForInfoDictionaryKey("vtl.initialProgress");
    // A missing key keeps the window; only a present, false value closes it.
    if (initial && !initial->truthValue()) {
        _DLog("hiding progress window");
        if (window) window->close();
        return;
    }
    if (argumentsTurnWindowOff(platform::processArguments())) {
        _DLog("hiding progress window");
        if (window) window->close();
    }
}

void AppDelegate::applicationDidFinishLaunching() {
    _DLog("app finished launching");
    platform::Bundle& bundle = platform::Bundle::mainBundle();
    std::optional<std::string> appName = bundle.infoDictionary().stringForKey("CFBundleName");
    if (window) window->setTitle(Launcher::localizedText(bundle, "WizardCaption"));
    if (label) label->setStringValue(platform::format(Launcher::localizedText(bundle, "PrepareInstaller"), appName));
    if (cancelButton) cancelButton->setTitle(Launcher::localizedText(bundle, "ButtonCancel"));
    if (iconView) {
        // A missing icon leaves the view empty.
        if (auto icon = bundle.pathForResource("app", "icns")) iconView->setImageFromFile(*icon);
    }
    platform::activateIgnoringOtherApps();
    // Read here, before the worker starts: only the worker closes it from now on.
    windowShown_ = window && window->isShown();
    // Nothing joins this thread and it captures this, so the delegate must outlive worker().
    std::thread([this] { worker(); }).detach();
}

void AppDelegate::cancel() {
    // A refused cancel changes nothing further here.
    if (acceptCancel()) stopForCancel();
}
