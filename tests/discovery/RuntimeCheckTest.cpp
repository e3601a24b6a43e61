// The runtime candidate check on bundles made from the real JDK, with
// Info.plist values as runtime vendors write them.
#include <gtest/gtest.h>

#include "mac_installer/Launcher.h"
#include "mac_installer/global.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::PlistValue;
using testsupport::dict;
using testsupport::str;
using testsupport::TempDir;

struct Result {
    std::optional<std::string> text;
    std::string log;
};

class Check : public ::testing::Test {
  protected:
    void SetUp() override {
        if (testsupport::jdkHome().empty()) GTEST_SKIP() << "no JDK under /usr/lib/jvm";
        logStatus = 1;  // diagnostic lines on, as with VANTORELL_LOG=yes
    }
    // A runtime bundle from the real JDK whose Info.plist is `info`.
    std::string bundle(const PlistValue& info) {
        std::string path = dir / ("r" + std::to_string(count++) + ".jdk");
        testsupport::makeRuntimeBundle(path);
        EXPECT_TRUE(info.writeXmlFile(path + "/Contents/Info.plist"));
        return path;
    }
    Result check(const std::string& path, std::optional<std::string> min, std::optional<std::string> max,
                 bool allowBeta, bool plugin, std::optional<std::string> prefix) {
        launcher.javaBundle = platform::Bundle::open(path);
        ::testing::internal::CaptureStderr();
        auto text = launcher.checkJavaVersion(min, max, allowBeta, plugin, prefix);
        return {text, ::testing::internal::GetCapturedStderr()};
    }
    TempDir dir;
    int count = 0;
    Launcher launcher;
};

PlistValue runtimeInfo(const std::string& id, const std::string& version,
                       std::optional<std::string> infoString = std::nullopt) {
    PlistValue::Dictionary d{{"CFBundleExecutable", str("libjli.so")},
                             {"CFBundleIdentifier", str(id)},
                             {"JavaVM", dict({{"JVMVersion", str(version)}})}};
    if (infoString) d["CFBundleGetInfoString"] = str(*infoString);
    return PlistValue::dictionary(d);
}

TEST_F(Check, VendorRuntimes) {
    using O = std::optional<std::string>;
    struct Case {
        PlistValue info;
        O min, max;
        bool allowBeta;
        O prefix;
        O text;
        int major;
    };
    const O none;
    const Case cases[] = {
        {runtimeInfo("net.java.openjdk.jdk", "17.0.15", "OpenJDK 17.0.21+9"), none, none, false, none, "17.0.15", 17},
        {runtimeInfo("com.oracle.java.8u291.jdk", "1.8.0_291"), "1.8", "1.8", false, none, "1.8.0", 8},
        {runtimeInfo("net.temurin.8.jdk", "1.8.0_291"), "1.8", "1.8", false, "net.temurin.", "1.8.0", 8},
        {runtimeInfo("com.azul.zulu.jdk", "11.0.2"), "1.8", "1.8", false, none, none, 0},
        {runtimeInfo("com.azul.zulu.jdk", "1.7.0_80"), "1.8", "1.8", false, none, none, 0},
        {runtimeInfo("com.amazon.corretto.17", "17.0.21.0.3"), "17", "17", false, "com.amazon.", "17.0.21.0.3", 17},
        {runtimeInfo("net.java.openjdk.jdk", "17.0.1+12"), "11", none, false, "", "17.0.1", 17},
        // early access: the info string marks it
        {runtimeInfo("net.java.openjdk.jdk", "16", "OpenJDK 16-ea+32-2190"), none, none, false, none, none, 0},
        {runtimeInfo("net.java.openjdk.jdk", "16", "OpenJDK 16-ea+32-2190"), none, none, true, none, "16", 16},
        // "release" contains "ea": a plain substring test
        {runtimeInfo("net.java.openjdk.jdk", "17.0.15", "OpenJDK release"), none, none, false, none, none, 0},
        {runtimeInfo("net.java.openjdk.jdk", "1.9.0-beta"), none, none, false, none, none, 0},
        // version texts and major versions
        {runtimeInfo("x", "+12"), none, none, true, none, "", 0},
        {runtimeInfo("x", "abc"), none, none, true, none, "abc", 0},
        {runtimeInfo("x", "1"), none, none, true, none, "1", 1},
        {runtimeInfo("x", "9"), none, none, true, none, "9", 9},
        {runtimeInfo("x", "1.7.0_80"), none, none, true, none, "1.7.0", 7},
        {runtimeInfo("x", "99999999999.0"), none, none, true, none, "99999999999.0", INT32_MAX},
    };
    for (const auto& c : cases) {
        launcher.javaVersion.reset();
        launcher.javaMajorVersion = -1;
        Result r = check(bundle(c.info), c.min, c.max, c.allowBeta, false, c.prefix);
        std::string what = c.info.description();
        EXPECT_EQ(r.text, c.text) << what;
        if (c.text) {
            EXPECT_EQ(launcher.javaVersion, c.info.get("JavaVM")->stringForKey("JVMVersion")) << what;
            EXPECT_EQ(launcher.javaMajorVersion, c.major) << what;
        } else {
            EXPECT_FALSE(launcher.javaVersion) << what;
            EXPECT_EQ(launcher.javaMajorVersion, -1) << what;
        }
        EXPECT_NE(r.log.find("check returned " + c.text.value_or("(null)")), std::string::npos) << r.log;
    }
}

TEST_F(Check, VendorPrefixRejectsWithoutClosingLine) {
    struct Case {
        std::optional<std::string> id;
        bool accepted;
    };
    const Case cases[] = {
        {"vendorA.runtime17", true}, {"vendorB.runtime17", false}, {"VendorA.runtime17", false}, {std::nullopt, true}};
    for (const auto& c : cases) {
        PlistValue::Dictionary d{{"JavaVM", dict({{"JVMVersion", str("17.0.1")}})}};
        if (c.id) d["CFBundleIdentifier"] = str(*c.id);
        Result r = check(bundle(PlistValue::dictionary(d)), {}, {}, false, false, "vendorA.");
        EXPECT_EQ(r.text.has_value(), c.accepted) << c.id.value_or("(no identifier)");
        EXPECT_NE(r.log.find("identifier1 vendorA."), std::string::npos);
        EXPECT_EQ(r.log.find("check returned") != std::string::npos, c.accepted) << r.log;
        if (c.id) {
            EXPECT_NE(r.log.find("identifier " + *c.id + " vendorA."), std::string::npos) << r.log;
        }
    }
}

TEST_F(Check, PluginBundleVersion) {
    PlistValue plugin = dict({{"CFBundleIdentifier", str("com.oracle.java.JavaAppletPlugin")},
                              {"CFBundleVersion", str("1.8.291.10")},
                              {"CFBundleGetInfoString", str("Java 8 Update 291 build 10")}});
    std::string path = bundle(plugin);
    Result r = check(path, "1.8.0_291", "1.8", false, true, "com.oracle");
    EXPECT_EQ(r.text, "1.8.291.10");
    EXPECT_EQ(launcher.javaMajorVersion, 8);
    EXPECT_NE(r.log.find("comparing3 1.8.291.10 (1, 8, 0, 291) 1.8.0_291 1.8"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("comparing4 1 1"), std::string::npos) << r.log;
    // judged as 1.8.0.291, so a lower bound of 1.8.0_300 fails
    EXPECT_FALSE(check(path, "1.8.0_300", {}, false, true, {}).text);
    // as an ordinary runtime it has no version at all
    EXPECT_FALSE(check(path, {}, {}, true, false, {}).text);
    // the rewrite applies to exactly four parts
    for (const char* v : {"1.8.291", "1.8.0.291.1"}) {
        Result five = check(bundle(dict({{"CFBundleVersion", str(v)}})), {}, {}, true, true, {});
        EXPECT_NE(five.log.find(std::string("comparing3 ") + v + " ("), std::string::npos);
        EXPECT_EQ(five.log.find(", 0, 291)"), std::string::npos) << five.log;
    }
}

TEST_F(Check, BadCandidatesAreRejectedWithADiagnosticLine) {
    std::string damaged = dir / "damaged.jdk";
    testsupport::makeRuntimeBundle(damaged);
    testsupport::writeFile(damaged + "/Contents/Info.plist", "<?xml version=\"1.0\"?><plist><dict><key>");
    struct Case {
        std::string path;
        std::string line;
    };
    const Case cases[] = {
        {damaged, "check returned (null)"},
        {bundle(dict({{"JavaVM", str("17.0.1")}})), "JavaVM in "},
        {bundle(dict({{"JavaVM", dict({{"JVMVersion", PlistValue::integer(17)}})}})), "JVMVersion in "},
        {bundle(dict({{"JavaVM", dict({})}})), "check returned (null)"},
        {bundle(dict({{"CFBundleIdentifier", PlistValue::integer(3)}, {"JavaVM", dict({{"JVMVersion", str("17")}})}})),
         "CFBundleIdentifier in "},
        {bundle(dict(
             {{"CFBundleGetInfoString", PlistValue::boolean(true)}, {"JavaVM", dict({{"JVMVersion", str("17")}})}})),
         "CFBundleGetInfoString in "},
    };
    // An accepted runtime first: rejections afterwards leave its record alone.
    ASSERT_TRUE(check(bundle(runtimeInfo("net.java.openjdk.jdk", "17.0.15")), {}, {}, false, false, {}).text);
    for (const auto& c : cases) {
        Result r = check(c.path, {}, {}, false, false, "net.");
        EXPECT_FALSE(r.text) << c.path;
        EXPECT_NE(r.log.find(c.line), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("check returned (null)"), std::string::npos) << r.log;
        // Every line names the operation.
        EXPECT_NE(r.log.find("checkJavaVersion [Line "), std::string::npos) << r.log;
        EXPECT_EQ(r.log.find("operator()"), std::string::npos) << r.log;
        EXPECT_EQ(launcher.javaVersion, "17.0.15");
        EXPECT_EQ(launcher.javaMajorVersion, 17);
    }
    launcher.javaBundle.reset();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(launcher.checkJavaVersion({}, {}, true, false, {}));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("check returned (null)"), std::string::npos);
}

}  // namespace
