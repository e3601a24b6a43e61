// When LD_LIBRARY_PATH names a directory with another libjvm.so, the real
// launcher library re-executes the process with the JVM vector as its whole
// command line; the restarted launcher must still start the same program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "tests/foundation/FoundationSupport.h"

namespace {

using foundation::AppFixture;
using foundation::launcherOptions;
using foundation::lines;

TEST(LaunchRestart, RestartedProcessStartsTheSameProgramWithoutASecondExpansion) {
    AppFixture fx;
    testsupport::makeRuntimeBundle(fx.dir / "rt.jdk");
    // Another runtime's server directory: what the library checks for is a
    // libjvm.so below a ".../lib/server" entry that is not its own.
    testsupport::makeDirs(fx.dir / "other/lib/server");
    std::filesystem::create_symlink(testsupport::jdkHome() + "/lib/server/libjvm.so",
                                    fx.dir / "other/lib/server/libjvm.so");
    testsupport::writeFile(fx.dir / "opts", "PrintArgs @inner\n");
    testsupport::writeFile(fx.dir / "inner", "expanded-twice\n");
    std::string file = fx.argumentFile(lines(
        {fx.dir / "rt.jdk", "-Dvtl.test.exit=3", "-cp", testsupport::javaClassesDir(), "@" + fx.dir / "opts", "tail"}));
    auto options = launcherOptions();
    options.env["LD_LIBRARY_PATH"] = fx.dir / "other/lib/server";
    options.env["VANTORELL_LOG"] = "yes";
    auto r = fx.launch(file, options);
    EXPECT_EQ(r.status, 3) << r.err;
    // It really was restarted: the entry ran twice, the second time continuing the launch.
    EXPECT_EQ(testsupport::countOf(r.err, "] app started "), 2u) << r.err;
    EXPECT_EQ(testsupport::countOf(r.err, "launcher_resume [Line "), 1u) << r.err;
    EXPECT_NE(r.out.find("arg[0]=@inner\narg[1]=tail\narg[2]=\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("expanded-twice"), std::string::npos) << r.out;
    EXPECT_FALSE(testsupport::exists(file));
}

// A marker that another process left (the parent of a program that the Java
// code starts) is ignored: here the Java program starts the launcher again.
TEST(LaunchRestart, ChildOfTheJavaProgramIgnoresTheParentsMarker) {
    AppFixture fx;
    testsupport::makeRuntimeBundle(fx.dir / "rt.jdk");
    std::string childFile = fx.argumentFile(
        lines({fx.dir / "rt.jdk", "-cp", testsupport::javaClassesDir(), "PrintArgs", "from-child"}), "child-args");
    // No final line feed: an empty last entry would reach the child's command line.
    std::string file = fx.argumentFile(foundation::joined({fx.dir / "rt.jdk", "-cp", testsupport::javaClassesDir(),
                                                           "RunChild", fx.exe, "__vtl_invoke_other", childFile}));
    auto r = fx.launch(file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("arg[0]=from-child\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("child status 0\n"), std::string::npos) << r.out;
}

// The marker is the launcher's own: neither a launch that the library runs in
// this process nor one it restarted leaves it for the processes the Java
// program starts.
TEST(LaunchRestart, NoProcessTheJavaProgramStartsInheritsTheMarker) {
    for (bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "restarted" : "in this process");
        AppFixture fx;
        testsupport::makeRuntimeBundle(fx.dir / "rt.jdk");
        testsupport::makeDirs(fx.dir / "other/lib/server");
        std::filesystem::create_symlink(testsupport::jdkHome() + "/lib/server/libjvm.so",
                                        fx.dir / "other/lib/server/libjvm.so");
        std::string file =
            fx.argumentFile(foundation::joined({fx.dir / "rt.jdk", "-cp", testsupport::javaClassesDir(), "RunChild",
                                                "/bin/sh", "-c", "echo \"marker=[${VTL_INPROCESS_LAUNCH-none}]\""}));
        auto options = launcherOptions();
        options.env["VANTORELL_LOG"] = "yes";
        if (restart) options.env["LD_LIBRARY_PATH"] = fx.dir / "other/lib/server";
        auto r = fx.launch(file, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testsupport::countOf(r.err, "launcher_resume [Line "), restart ? 1u : 0u) << r.err;
        EXPECT_NE(r.out.find("marker=[none]\n"), std::string::npos) << r.out;
    }
}

TEST(LaunchRestart, StrayOrDamagedMarkersAreIgnored) {
    AppFixture fx;
    testsupport::makeRuntimeBundle(fx.dir / "rt.jdk");
    const std::string self = std::to_string(::getpid());  // never the launcher's own pid
    for (const std::string& marker : std::vector<std::string>{"1:B:-:/nonexistent", self + ":B:-:" + fx.dir / "rt.jdk",
                                                              "garbage", "", "x:B:-:/a", "1:Q:-:/a", "1:B:99:short"}) {
        SCOPED_TRACE(marker);
        auto options = launcherOptions();
        options.env["VTL_INPROCESS_LAUNCH"] = marker;
        auto r = fx.launch(
            fx.argumentFile(lines({fx.dir / "rt.jdk", "-cp", testsupport::javaClassesDir(), "PrintArgs", "normal"})),
            options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("arg[0]=normal\n"), std::string::npos) << r.out;
    }
}

}  // namespace
