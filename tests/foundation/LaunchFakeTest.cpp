// Binding a launcher library and the "@" expansion pass, against stand-in
// libraries that record how they were called.
#include <gtest/gtest.h>

#include <cstring>

#include "mac_installer/Launcher.h"
#include "mac_installer/global.h"
#include "platform/Exception.h"
#include "tests/foundation/FoundationSupport.h"

namespace {

using foundation::fakeJli;
using foundation::makeRuntimeAround;
using testsupport::TempDir;

// The launch state is never freed; vectors the tests replace stay reachable
// here (a container that is never destroyed, so still there at the leak check).
std::vector<char**>& keptVectors = *new std::vector<char**>;

void setVector(const std::vector<std::string>& entries) {
    if (::argv) keptVectors.push_back(::argv);
    ::argc = static_cast<int32_t>(entries.size());
    ::argv = new char*[entries.size() + 1];
    for (size_t i = 0; i < entries.size(); ++i) ::argv[i] = ::strdup(entries[i].c_str());
    ::argv[entries.size()] = nullptr;
}

std::vector<std::string> currentVector() {
    std::vector<std::string> v;
    for (int32_t i = 0; i < ::argc; ++i) v.emplace_back(::argv[i]);
    return v;
}

std::string recordedCalls(const Launcher& launcher) {
    auto calls = reinterpret_cast<const char* (*)()>(launcher.javaBundle->functionPointerForName("fake_jli_calls"));
    return calls ? calls() : std::string("(no record)");
}

// A launcher on a fresh copy of a stand-in library (a new path, so a new load).
struct FakeRuntime {
    explicit FakeRuntime(const std::string& variant) {
        makeRuntimeAround(dir / "rt.jdk", fakeJli(variant));
        launcher.javaBundle = platform::Bundle::open(dir / "rt.jdk");
        launcher.javaBundlePath = dir / "rt.jdk";
    }
    TempDir dir;
    Launcher launcher;
};

TEST(LaunchBinding, ExpansionPassOverTheVector) {
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::vector<std::string> after;
        std::string preprocessed;  // the arguments JLI_PreprocessArg saw, in order
    };
    const std::vector<Case> cases = {
        {"two @ entries in one pass",
         {"prog", "@a", "b", "@c"},
         {"prog", "a.1", "a.2", "b", "c.1", "c.2"},
         "preprocess @a\npreprocess b\npreprocess @c\n"},
        {"entry 0 is never expanded", {"@prog", "x"}, {"@prog", "x"}, "preprocess x\n"},
        {"an expansion to nothing", {"prog", "@", "y"}, {"prog", "y"}, "preprocess @\npreprocess y\n"},
        {"produced entries are not scanned again", {"prog", "@@n"}, {"prog", "@n.1", "@n.2"}, "preprocess @@n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRuntime rt("full");
        setVector(c.before);
        keptVectors.push_back(::argv);  // the expansion abandons it
        launchJavaVersion.reset();
        EXPECT_EQ(rt.launcher.launch(), 42);
        EXPECT_EQ(currentVector(), c.after);
        std::string calls = recordedCalls(rt.launcher);
        EXPECT_NE(calls.find("init 1 0\n" + c.preprocessed), std::string::npos) << calls;
        std::string launched =
            "launch " + std::to_string(c.after.size()) + " 0 (nil) 0 (nil) 1.7.0 1.7.0 java java 0 0 0 0\n";
        EXPECT_NE(calls.find(launched), std::string::npos) << calls;
        EXPECT_NE(calls.find("argv-end null"), std::string::npos) << calls;
    }
}

TEST(LaunchBinding, NoAtEntryMeansNoExpansionAndTheGivenVersion) {
    FakeRuntime rt("full");
    setVector({"prog", "-Xmx1g", "Main", "a@b"});
    launchJavaVersion = "17.0.15";
    EXPECT_EQ(rt.launcher.launch(), 42);
    EXPECT_EQ(currentVector(), (std::vector<std::string>{"prog", "-Xmx1g", "Main", "a@b"}));
    std::string calls = recordedCalls(rt.launcher);
    EXPECT_EQ(calls.find("init"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("preprocess"), std::string::npos) << calls;
    EXPECT_NE(calls.find("launch 4 0 (nil) 0 (nil) 17.0.15 17.0.15 java java"), std::string::npos) << calls;
    EXPECT_NE(JLI_LaunchFxnPtr, nullptr);
}

TEST(LaunchBinding, DefaultVersionIsKeptAfterTheLaunch) {
    FakeRuntime rt("nolists");
    setVector({"prog", "@a"});
    launchJavaVersion.reset();
    EXPECT_EQ(rt.launcher.launch(), 42);
    EXPECT_EQ(launchJavaVersion, std::optional<std::string>("1.7.0"));
    // Without the list functions the vector stays as it is.
    EXPECT_EQ(currentVector(), (std::vector<std::string>{"prog", "@a"}));
}

TEST(LaunchBinding, FailuresToBindAreJavaLaunchErrors) {
    TempDir dir;
    testsupport::writeFile(dir / "garbage.so", "not a shared object\n");
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        std::string reasonStart;
        std::string reasonContains;
    };
    const std::vector<Case> cases = {
        {"no JLI_Launch", [](const std::string& b) { makeRuntimeAround(b, fakeJli("nolaunch")); },
         "Could not get function pointer for JLI_Launch.", ""},
        {"executable not loadable", [&](const std::string& b) { makeRuntimeAround(b, dir / "garbage.so"); },
         "Could not load JRE from ", "/Contents/MacOS/libjli.so"},
        {"executable missing",
         [](const std::string& b) {
             makeRuntimeAround(b, fakeJli("full"));
             std::remove((b + "/Contents/MacOS/libjli.so").c_str());
         },
         "Could not load JRE from ", "/Contents/MacOS/libjli.so"},
        {"damaged Info.plist",
         [](const std::string& b) {
             makeRuntimeAround(b, fakeJli("full"));
             testsupport::writeFile(b + "/Contents/Info.plist", "<?xml version=\"1.0\"?><plist><dict><key>");
         },
         "Could not load JRE from ", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bundle = dir / ("rt" + std::to_string(n++) + ".jdk");
        c.make(bundle);
        Launcher launcher;
        launcher.javaBundle = platform::Bundle::open(bundle);
        ASSERT_NE(launcher.javaBundle, nullptr);
        setVector({"prog", "Main"});
        try {
            launcher.launch();
            ADD_FAILURE() << "launch returned";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), "JavaLaunchError");
            EXPECT_EQ(e.description().rfind(c.reasonStart, 0), 0u) << e.description();
            EXPECT_NE(e.description().find(c.reasonContains), std::string::npos) << e.description();
            if (c.reasonStart.back() == ' ') {
                EXPECT_EQ(e.description().back(), '.');
            }
        }
    }
}

// The plug-in runtime binds only the fixed plug-in library; the bundle's own
// (working) executable is not used. That library does not exist here.
TEST(LaunchBinding, PluginRuntimeUsesOnlyTheFixedLibrary) {
    FakeRuntime rt("full");
    rt.launcher.pluginUsed = true;
    setVector({"prog", "Main"});
    try {
        rt.launcher.launch();
        ADD_FAILURE() << "launch returned";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "JavaLaunchError");
        EXPECT_EQ(e.description(), "Could not load JRE.");
    }
    EXPECT_EQ(rt.launcher.javaBundle->functionPointerForName("JLI_Launch"), nullptr) << "bundle executable was loaded";
}

}  // namespace
