// A Ctrl-C or SIGTERM to the launcher's process group while the packed-archive
// expansion runs ends the tool too, and one to the launcher alone (Cancel, or
// a SIGTERM) makes it end the tool: the run ends as Cancel does (status 1, or
// 128 + the signal), with no alert and nothing left in the temporary directory,
// on both routes that expand (the bundle's archive, the own runtime).
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "tests/bootstrap/BootstrapSupport.h"

namespace {

namespace fs = std::filesystem;
using bootstrap_test::AppOptions;
using testsupport::Child;

// A runtime's Contents whose one packed archive keeps the tool busy until a signal.
void busyRuntime(const std::string& contents) {
    testsupport::makeDirs(contents + "/Home/bin");
    fs::copy_file(VTL_UNPACK200_STANDIN, contents + "/Home/bin/unpack200");
    testsupport::writeFile(contents + "/Home/lib/a.jar.pack", "sleep");
    testsupport::writeFile(contents + "/Home/bin/java", "#!/bin/sh\necho probe started\n", 0755);
}

TEST(ExpansionSignal, ASignalDuringTheExpansionEndsTheRunAsCancelled) {
    testsupport::TempDir dir;
    testsupport::TempDir stage;
    busyRuntime(stage / "Contents");
    const std::string archive = dir / "busy.tar.gz";
    auto tar =
        testsupport::run({"/usr/bin/env", "tar", "--format=ustar", "-C", stage.path(), "-czf", archive, "Contents"});
    ASSERT_EQ(tar.status, 0) << tar.err;

    struct Case {
        bool own;
        int sig;
        bool group;  // to the whole group, as a terminal sends it; else to the launcher alone (Cancel)
        int status;
    };
    const Case cases[] = {
        {false, SIGTERM, true, 128 + SIGTERM}, {false, SIGINT, true, 1}, {false, SIGHUP, true, 128 + SIGHUP},
        {true, SIGTERM, true, 128 + SIGTERM},  {true, SIGINT, true, 1},  {false, SIGINT, false, 1},
        {true, SIGTERM, false, 128 + SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.own ? "own runtime, " : "archive, ") + strsignal(c.sig) +
                     (c.group ? " to the group" : " to the launcher"));
        const std::string app = dir / "ProbeApp.app";
        fs::remove_all(app);
        AppOptions o;
        o.javaVM["SearchSequence"] = testsupport::strings({});
        const std::string exe = bootstrap_test::makeApp(dir.path(), o);
        if (c.own) {
            busyRuntime(app + "/Contents/Resources/jre.bundle/Contents");
        } else {
            testsupport::makeDirs(app + "/Contents/Resources/app");
            fs::copy_file(archive, app + "/Contents/Resources/app/jre.tar.gz");
        }
        Child::Options co;
        co.env = bootstrap_test::bootstrapEnv(dir.path());
        Child child({exe}, co);
        ASSERT_TRUE(
            child.waitFor([](const std::string&,
                             const std::string& err) { return err.find("unpack200 sleeping") != std::string::npos; },
                          std::chrono::seconds(60)))
            << child.err();
        if (c.group) child.signalGroup(c.sig);
        else child.signal(c.sig);
        EXPECT_EQ(child.wait(std::chrono::seconds(30)), c.status) << child.err();
        EXPECT_EQ(child.err().find("ALERT-"), std::string::npos) << child.err();
        EXPECT_EQ(child.out().find("probe started"), std::string::npos);
        EXPECT_EQ(bootstrap_test::leftovers(dir / "tmp"), std::vector<std::string>{});
        // The own runtime is left as it was, to be expanded on the next start.
        if (c.own) {
            EXPECT_TRUE(testsupport::exists(app + "/Contents/Resources/jre.bundle/Contents/Home/lib/a.jar.pack"));
        }
    }
}

}  // namespace
