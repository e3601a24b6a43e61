// The application framework of the bootstrap mode: it builds the progress
// window (a GTK window when a display can be opened, otherwise controls that
// keep their state and, on a terminal, draw one status line on standard
// error), creates the one delegate, calls its two launch callbacks on the
// main thread and then runs the main thread's event loop for good: queued
// main-queue operations, download callbacks and the Cancel action.
#pragma once

#include <functional>
#include <memory>

#include "platform/Controls.h"

namespace platform {

class ApplicationDelegate {
  public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationWillFinishLaunching() {}
    virtual void applicationDidFinishLaunching() {}
};

struct ApplicationParts {
    std::unique_ptr<ApplicationDelegate> delegate;
    // The Cancel button's action, on the main thread while the button is enabled.
    std::function<void()> cancelAction;
    // SIGINT, SIGTERM or SIGHUP to this process, on a thread of its own (never
    // the main thread, so an alert waiting there does not hold it up).
    // fromTerminal: the terminal sent it to its whole foreground process group,
    // so a child in our group has had it too. A signal that whoever started
    // us left ignored stays ignored and never arrives here.
    std::function<void(int signal, bool fromTerminal)> signalAction;
};

// Never returns: the process ends through exitProcess.
[[noreturn]] void applicationMain(const std::function<ApplicationParts(const WindowControls&)>& makeDelegate);

// Brings the application's window to the front (no-op without a window).
void activateIgnoringOtherApps();

// Whether the window toolkit was opened in this process (a display was named
// and could be opened), whether or not the window shows.
bool windowToolkitOpen();

// Handing SIGINT, SIGTERM and SIGHUP back to the process, as they would be
// without the application framework. After endSignalWatch() the thread that
// watched for them reads none: they stay pending for the process, and one it
// had read just then is sent to the process again (signalAction may still be
// running for one read before). takeSignalsHere() unblocks them in the
// calling thread; the other threads still block them, so the calling thread
// and the threads it starts take them, what came meanwhile included.
void endSignalWatch();
void takeSignalsHere();

// Ends the process with status. Standard streams are flushed, but no static
// destructors or exit handlers run: the other thread (event loop or worker)
// is still using the process's shared objects at that moment.
[[noreturn]] void exitProcess(int status);

}  // namespace platform
