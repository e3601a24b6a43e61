// Fixtures of the entry and in-process launch tests: an application bundle
// with a message catalogue, argument files, runtime bundles around stand-in
// launcher libraries, and a fixed environment for the launcher.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace foundation {

// The environment every launcher run starts from: no display, no diagnostics,
// no locale (so the catalogue's "en" table is used), no library path, and the
// sanitizer settings a JVM inside the process needs (it handles SIGSEGV
// itself and its allocations are not ours to check for leaks).
testsupport::ProcessOptions launcherOptions();
extern const char* const kJvmAsanOptions;

// A stand-in launcher library built by the tests: "nolaunch", "nolists" or "full".
std::string fakeJli(const std::string& variant);
// A runtime bundle whose executable libjli.so is a copy of the given file.
void makeRuntimeAround(const std::string& bundle, const std::string& library);

// The catalogue texts of the default application.
extern const char* const kMinVersionText;
// What the minimum-version alert shows without vtl.minVersion: the catalogue's
// text has values to fill, so the text that reads without them.
extern const char* const kNoMinVersionText;
extern const char* const kInternalErrorText;

void writeStrings(const std::string& path, const std::map<std::string, std::string>& entries);

using InfoKeys = std::map<std::string, std::string>;

struct AppFixture {
    // An application "Demo.app" with CFBundleName "Demo" and a catalogue in
    // its own resources; extra keys go into its Info.plist.
    explicit AppFixture(const InfoKeys& extraKeys = {}, bool withCatalogue = true);
    testsupport::TempDir dir;
    std::string app;  // the bundle
    std::string exe;  // its executable

    // Writes an argument file with the given text and returns its path.
    std::string argumentFile(const std::string& text, const std::string& name = "args");
    testsupport::ProcessResult launch(const std::string& argumentFile,
                                      testsupport::ProcessOptions options = launcherOptions()) const;
};

// Pieces joined by line feeds, each one ended by one (the usual argument file).
std::string lines(const std::vector<std::string>& pieces);
// Pieces joined by line feeds, without a final one.
std::string joined(const std::vector<std::string>& pieces);

}  // namespace foundation
