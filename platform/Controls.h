// The controls of the bootstrap's progress window. Only the main thread calls
// them; other threads queue an operation on the main queue. Without a display
// the controls still exist and keep their state, so the logic runs the same.
#pragma once

#include <string>

namespace platform {

class Window {
  public:
    virtual ~Window() = default;
    virtual void setTitle(const std::string& title) = 0;
    virtual void close() = 0;  // stays closed; does not end the application
    // On a display, shown and not closed since.
    virtual bool isShown() const = 0;
    // Without a display, its status line drawn on a terminal's standard
    // error. Fixed when the window is made: any thread may ask.
    virtual bool drawsOnTerminal() const = 0;
};

class TextField {
  public:
    virtual ~TextField() = default;
    virtual void setStringValue(const std::string& text) = 0;
};

class Button {
  public:
    virtual ~Button() = default;
    virtual void setTitle(const std::string& title) = 0;
    virtual void setEnabled(bool enabled) = 0;
};

class ProgressIndicator {
  public:
    virtual ~ProgressIndicator() = default;
    virtual void setDoubleValue(double percent) = 0;
    // Switches to the indeterminate (busy) state and starts its animation.
    virtual void setIndeterminate() = 0;
};

class ImageView {
  public:
    virtual ~ImageView() = default;
    // Shows the image read from a file; a file that cannot be read shows none.
    virtual void setImageFromFile(const std::string& path) = 0;
};

// The window's six controls, named once. The delegate is handed them as
// WindowControls; the toolkit's window keeps its widgets in the same set.
// Held<Kind> is how a control of that kind is held.
template <template <class> class Held>
struct ControlSet {
    Held<Window> window{};
    Held<ImageView> iconView{};
    Held<TextField> label{};  // the status line
    Held<ProgressIndicator> progressBar{};
    Held<TextField> progressLabel{};  // the download's amounts and speed
    Held<Button> cancelButton{};
};

template <class Control>
using Unowned = Control*;

// The controls as the framework hands them out; it owns them for the life of
// the process.
using WindowControls = ControlSet<Unowned>;

}  // namespace platform
