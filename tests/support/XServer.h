// A private X server for the tests that show windows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace testsupport {

// An X server (Xvfb) on a display it picked itself; stopped at scope end.
class XServer {
  public:
    // The first of Xvfb, xdotool and ImageMagick's import that is not installed.
    static std::optional<std::string> missingTool();
    XServer();
    const std::string& display() const { return display_; }
    // Visible windows with exactly this title.
    std::vector<std::string> windowsNamed(const std::string& title) const;
    // The titles of the visible windows whose title matches the regular
    // expression: one look at the whole display.
    std::vector<std::string> titlesMatching(const std::string& pattern) const;
    std::vector<std::string> tool(const std::vector<std::string>& argv) const;  // output lines

  private:
    std::optional<Child> server_;
    std::string display_;
};

}  // namespace testsupport
