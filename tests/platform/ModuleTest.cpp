// The modules' tables are checked once at load: a module whose table is of
// another version, lacks an operation or is not exported counts as absent,
// for the notice and the download alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TestSupport.h"

TEST(Module, ATableThatFailsTheCheckCountsAsNoModule) {
    struct Case {
        const char* variant;
        std::string expectedOut;
    };
    const std::string absent = "download: the download module cannot be loaded\n";
    const Case cases[] = {
        {"sound", "gui reached\ndownload: download reached\n"},
        {"version", absent},
        {"missing", absent},
        {"unexported", absent},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        std::filesystem::copy_file(VTL_MODULE_PROBE, dir / "probe");
        const std::string module = std::string(VTL_FAKE_MODULE_DIR) + "/libfake_" + c.variant + ".so";
        std::filesystem::copy_file(module, dir / "libvtl-gui.so");
        std::filesystem::copy_file(module, dir / "libvtl-download.so");
        testsupport::ProcessOptions options;
        options.env["DISPLAY"] = ":4711";  // named; the fake opens nothing
        options.timeoutSeconds = 30;
        auto r = testsupport::run({dir / "probe"}, options);
        EXPECT_EQ(r.status, 0) << c.variant << ": " << r.err;
        EXPECT_EQ(r.out, c.expectedOut) << c.variant;
        EXPECT_NE(r.err.find("Probe: notice\n"), std::string::npos) << c.variant << ": " << r.err;
    }
}
