// The progress window's state and its two faces: the toolkit's window when
// a display can be opened, or one status line on a terminal's standard
// error. Only the main thread touches it; other threads queue operations on
// the main queue. The bootstrap's application framework shows it, and the
// single file's starter while a large payload unpacks.
#pragma once

#include <chrono>
#include <string>

#include "platform/gui/gui_api.h"

namespace platform {

// The toolkit's operations when a display can be opened, else null (main thread).
const vtl_gui_api* openGui();

// From now on each queued main-queue operation wakes the toolkit's loop.
void letMainQueueWakeToolkit(const vtl_gui_api* gui);

// Runs the main thread's loop for good: the queued main-queue operations,
// and with a toolkit its events too (each queued operation wakes it).
[[noreturn]] void runMainLoop(const vtl_gui_api* gui);

class ProgressWindow {
  public:
    // With a toolkit, its window (not shown yet); without, the console line
    // when standard error is a terminal. cancel(context) runs on Cancel.
    ProgressWindow(const vtl_gui_api* gui, void (*cancel)(void*), void* context);
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    void setTitle(const std::string& t);
    void setStatus(const std::string& t);
    void setProgressText(const std::string& t);
    void setButtonTitle(const std::string& t);
    void setButtonEnabled(bool enabled);
    bool buttonEnabled() const { return buttonEnabled_; }
    void setProgress(double percent);
    void setBusy();
    void setIcon(const std::string& path);
    void close();
    void showUnlessClosed();
    bool isShown() const { return shown_ && !closed_; }
    bool drawsOnTerminal() const { return console_; }
    void present();

  private:
    void draw(bool textChanged);
    void finishLine();

    const vtl_gui_api* gui_;
    void* handle_ = nullptr;
    bool console_ = false;
    std::string status_, progressText_;
    double percent_ = 0;
    bool busy_ = false, buttonEnabled_ = true, closed_ = false, shown_ = false, drawn_ = false, finished_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace platform
