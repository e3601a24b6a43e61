// The directory probe, and the scan of the standard locations against a
// fixture mounted at /Library in a private mount namespace.
#include <gtest/gtest.h>

#include <filesystem>

#include "mac_installer/Launcher.h"
#include "mac_installer/global.h"
#include "platform/Task.h"
#include "tests/discovery/NamespaceChild.h"
#include "tests/support/TestSupport.h"

namespace {

using discoverytest::ChildOutcome;
using platform::PlistValue;
using testsupport::dict;
using testsupport::str;
using testsupport::TempDir;
using O = std::optional<std::string>;

// Paths as the child sees them inside the namespace. Reports and logs from a scan use these, while
// the fixture is laid out under the test's temporary directory.
const std::string kJVMs = "/Library/Java/JavaVirtualMachines";
const std::string kPlugin = "/Library/Internet Plug-Ins/JavaAppletPlugin.plugin";

// Writes the launcher's state as the key=value lines runWithLibrary parses. The Launcher lives and
// dies in the child, so this text is how its fields reach the test. Absent values become "(none)",
// which keeps them apart from an empty string.
std::string state(const Launcher& l) {
    std::string s;
    s += "bundle=" + (l.javaBundle ? l.javaBundle->bundlePath() : std::string("(none)")) + "\n";
    s += "path=" + l.javaBundlePath.value_or("(none)") + "\n";
    s += "launchJavaVersion=" + launchJavaVersion.value_or("(none)") + "\n";
    s += "javaVersion=" + l.javaVersion.value_or("(none)") + "\n";
    s += "major=" + std::to_string(l.javaMajorVersion) + "\n";
    s += std::string("plugin=") + (l.pluginUsed ? "1" : "0") + "\n";
    return s;
}

// Starts the chosen runtime's java with a test program: the choice is a real runtime.
std::string runChosen(const Launcher& l) {
    // Must run in the child, because the chosen path exists only inside its namespace.
    if (!l.javaBundle || !l.javaBundlePath) return "java=(none)\n";
    std::string home = *l.javaBundlePath + "/Contents/Home";
    // A JDK with a jre directory inside its home, as Java 8 has, is started through that inner
    // java.
    if (platform::FileManager().fileExistsAtPath(home + "/jre")) home += "/jre";
    platform::Task t;
    t.setLaunchPath(home + "/bin/java");
    t.setArguments({"-cp", testsupport::javaClassesDir(), "PrintArgs", "chosen"});
    t.launch();
    t.waitUntilExit();
    // A status of 0 shows that the chosen java started and ran the program to its end; what it
    // printed goes to the child's standard output.
    return "java=" + std::to_string(t.terminationStatus()) + "\n";
}

// Tests lay out runtimes under dir/Library with runtime() and plugin(), then scan() forks a child
// that sees that directory as /Library. Results come back only as text, in the report, the log and
// the output. The layout persists between scans of one test, so a second scan sees everything the
// first did plus whatever was added.
class Scan : public ::testing::Test {
  protected:
    void SetUp() override {
        if (testsupport::jdkHome().empty()) GTEST_SKIP() << "no JDK under /usr/lib/jvm";
        // Set in the parent before any fork, so each child inherits it and writes the diagnostic
        // lines the tests read.
        logStatus = 1;
    }
    std::string library() const { return dir / "Library"; }
    std::string jvm(const std::string& name) const { return library() + "/Java/JavaVirtualMachines/" + name; }
    // The version written to Info.plist need not match the directory name or the JDK behind it, so
    // a single installed JDK can pose as many releases.
    void runtime(const std::string& name, const std::string& version, O id = "net.java.openjdk.jdk") {
        testsupport::RuntimeBundleOptions o;
        o.jvmVersion = version;
        o.identifier = id;
        testsupport::makeRuntimeBundle(jvm(name), o);
    }
    void plugin(const PlistValue& info, bool withJava = true) {
        std::string path = library() + "/Internet Plug-Ins/JavaAppletPlugin.plugin";
        testsupport::makeRuntimeBundle(path);
        // Replaces the Info.plist of an ordinary runtime bundle, after the bundle's directories
        // exist.
        info.writeXmlFile(path + "/Contents/Info.plist");
        if (!withJava) {
            // A home without bin/java
            std::filesystem::remove(path + "/Contents/Home");
            // remove took away the Home entry itself and, where that is a link, not its target.
            // The new Home is a real directory without bin, so the plugin bundle exists but has no
            // java to start.
            testsupport::makeDirs(path + "/Contents/Home/lib");
        }
    }
    ChildOutcome scan(O min, O max, O prefix = {}, bool allowBeta = false) {
        // The directory is a mount source, so it must exist even in a test that puts no runtime
        // into it.
        testsupport::makeDirs(library());
        ChildOutcome o = discoverytest::runWithLibrary(
            library(), dir.path(),
            [&] {
                // Created after the fork: nothing the search records reaches the parent's memory
                // or the next scan.
                Launcher l;
                platform::FileManager fm;
                l.findPublicJavaBundle(fm, min, max, prefix, allowBeta);
                return state(l) + runChosen(l);
            },
            linuxFixture);
        return o;
    }
    TempDir dir;
    // Empty: the machine's own /usr/lib/jvm and /opt, which only a scan that
    // accepts nothing in /Library reaches; fixtures link into the real JDK.
    std::string linuxFixture;
    // Names a directory that is never made. enterPrivateLibrary then finds no usr/lib/jvm or opt
    // in it and covers the machine's own with empty file systems.
    void hideLinuxLocations() { linuxFixture = dir / "no-linux"; }
};

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in and
// has to leave the test itself. Use it before the first check of a scan, as a skipped child
// reports none of the expected keys.
#define SKIP_IF_NO_NAMESPACE(o) \
    if ((o).skipped) GTEST_SKIP() << "cannot mount a fixture at /Library: " << (o).skipReason

// Collects what follows each "checking " up to the line end, in log order. For "checking
// /Library/x" the marker takes 9 characters and the line ends at 19, so 10 characters are copied.
std::vector<std::string> checkedPaths(const std::string& log) {
    std::vector<std::string> paths;
    const std::string marker = "checking ";
    for (size_t at = 0; (at = log.find(marker, at)) != std::string::npos; at += marker.size()) {
        size_t end = log.find('\n', at);
        paths.push_back(log.substr(at + marker.size(), end - at - marker.size()));
    }
    return paths;
}

TEST_F(Scan, TriesRuntimeDirectoryNewestNameFirst) {
    const char* names[] = {"jdk1.8.0_291.jdk", "openjdk-17.jdk", "jdk-11.0.2.jdk",
                           "temurin-21.jdk",   "zulu-11.jdk",    "jdk-17.0.1.jdk"};
    // All six runtimes claim the same version, so the names alone can decide the order.
    for (const char* n : names) runtime(n, "17.0.15");
    testsupport::writeFile(jvm(".DS_Store"), "junk");

    // Nothing passes the bounds: every entry is tried, in order.
    hideLinuxLocations();
    // 17.0.15 is below 99, so no entry ends the scan early. The Linux places are hidden because a
    // scan that accepts nothing goes on to them and would add the machine's runtimes to the log.
    ChildOutcome none = scan("99", {});
    // Later scans find a match in /Library and never get as far as the Linux places.
    linuxFixture.clear();
    SKIP_IF_NO_NAMESPACE(none);
    ASSERT_EQ(none.status, 0) << none.log;
    // Names starting with jdk or openjdk come first, ordered by their number: 17.0.1, 17, 11.0.2,
    // 1.8.0_291. The others follow, and the 21 in temurin-21.jdk does not lift it above them. The
    // hidden plain file is listed and tried like any other entry.
    const std::vector<std::string> order = {"jdk-17.0.1.jdk", "openjdk-17.jdk", "jdk-11.0.2.jdk", "jdk1.8.0_291.jdk",
                                            ".DS_Store",      "zulu-11.jdk",    "temurin-21.jdk"};
    EXPECT_NE(none.log.find("JDKs (jdk-17.0.1.jdk, openjdk-17.jdk, jdk-11.0.2.jdk, jdk1.8.0_291.jdk, .DS_Store, "
                            "zulu-11.jdk, temurin-21.jdk)"),
              std::string::npos)
        << none.log;
    std::vector<std::string> expected;
    for (const auto& n : order) expected.push_back(kJVMs + "/" + n);
    // Comparing the whole list also rules out an entry that is tried twice or one that is not
    // expected.
    EXPECT_EQ(checkedPaths(none.log), expected);
    EXPECT_EQ(none.report["bundle"], "(none)");
    EXPECT_EQ(none.report["launchJavaVersion"], "(none)");
    EXPECT_EQ(none.report["path"], kJVMs + "/temurin-21.jdk");  // the last path tried

    // Bounds that admit all: the newest name wins, and it really runs.
    ChildOutcome first = scan("17", "17");
    // Bounds of 17 and 17 admit 17.0.15, the version each bundle claims, so the first name in the
    // order is taken.
    EXPECT_EQ(first.report["bundle"], kJVMs + "/jdk-17.0.1.jdk");
    EXPECT_EQ(first.report["path"], kJVMs + "/jdk-17.0.1.jdk");
    EXPECT_EQ(first.report["launchJavaVersion"], "17.0.15");
    EXPECT_EQ(first.report["major"], "17");
    EXPECT_EQ(first.report["plugin"], "0");
    // One "checking" line means the scan stopped at the first accepted entry.
    EXPECT_EQ(checkedPaths(first.log).size(), 1u);
    EXPECT_EQ(first.report["java"], "0") << first.out << first.log;
    // The java process inherits the child's standard output, so the line printed by the test
    // program ends up in the captured output.
    EXPECT_NE(first.out.find("arg[0]=chosen"), std::string::npos) << first.out;
}

// The order comes from the directory name and not from the version inside: 1.8.0_291 is taken
// although 21.0.1 is there and also meets the minimum of 1.8.
TEST_F(Scan, NumberNamedRuntimeRanksAboveVendorNamed) {
    runtime("temurin-21.jdk", "21.0.1+12", "net.temurin.21.jdk");
    runtime("jdk1.8.0_291.jdk", "1.8.0_291", "com.oracle.java.8u291.jdk");
    ChildOutcome o = scan("1.8", {});
    SKIP_IF_NO_NAMESPACE(o);
    EXPECT_EQ(o.report["bundle"], kJVMs + "/jdk1.8.0_291.jdk");
    // The global holds the shortened text, and the launcher's own field on the next line keeps the
    // update number.
    EXPECT_EQ(o.report["launchJavaVersion"], "1.8.0");
    EXPECT_EQ(o.report["javaVersion"], "1.8.0_291");
    EXPECT_EQ(o.report["major"], "8");
    EXPECT_EQ(o.report["java"], "0") << o.log;
}

// The names fall from 30 to 17, so the five bad entries are all tried before the good one. Each
// must be refused without ending the scan.
TEST_F(Scan, BadEntriesAreRejectedAndTheScanGoesOn) {
    testsupport::makeDirs(library() + "/Java/JavaVirtualMachines");
    testsupport::writeFile(jvm("jdk-30.jdk"), "a plain file");
    // The link's target is never created, so this entry is listed but leads nowhere.
    std::filesystem::create_symlink(dir / "nowhere", jvm("jdk-29.jdk"));
    runtime("jdk-28.jdk", "28");
    // A complete bundle whose Info.plist is then cut off in the middle of a key, so the property
    // list is the only damaged part.
    testsupport::writeFile(jvm("jdk-28.jdk") + "/Contents/Info.plist", "<plist><dict><key>JavaVM");
    runtime("jdk-27.jdk", "27");
    dict({{"JavaVM", str("27")}}).writeXmlFile(jvm("jdk-27.jdk") + "/Contents/Info.plist");
    runtime("jdk-26.jdk", "26");
    dict({{"JavaVM", dict({{"JVMVersion", PlistValue::integer(26)}})}})
        .writeXmlFile(jvm("jdk-26.jdk") + "/Contents/Info.plist");
    runtime("jdk-17.jdk", "17.0.15");
    ChildOutcome o = scan({}, {});
    SKIP_IF_NO_NAMESPACE(o);
    std::vector<std::string> expected;
    for (const char* n : {"jdk-30.jdk", "jdk-29.jdk", "jdk-28.jdk", "jdk-27.jdk", "jdk-26.jdk", "jdk-17.jdk"})
        expected.push_back(kJVMs + "/" + n);
    EXPECT_EQ(checkedPaths(o.log), expected) << o.log;
    // Counts the closing lines of rejected candidates. Moving on by one character is enough to get
    // past a match already counted.
    size_t rejections = 0;
    for (size_t at = 0; (at = o.log.find("check returned (null)", at)) != std::string::npos; ++at) ++rejections;
    // One for each of 30, 29, 28, 27 and 26; the plain file and the dangling link get a closing
    // line as well.
    EXPECT_EQ(rejections, 5u) << o.log;
    EXPECT_NE(o.log.find("JavaVM in " + kJVMs + "/jdk-27.jdk is not a dictionary"), std::string::npos) << o.log;
    EXPECT_NE(o.log.find("JVMVersion in " + kJVMs + "/jdk-26.jdk is not a string"), std::string::npos) << o.log;
    EXPECT_EQ(o.report["bundle"], kJVMs + "/jdk-17.jdk");
    EXPECT_EQ(o.report["java"], "0") << o.log;
}

// The version goes into CFBundleVersion and there is no JavaVM dictionary, the reverse of an
// ordinary runtime's Info.plist.
PlistValue pluginInfo(const std::string& id, const std::string& version, O infoString = {}) {
    PlistValue::Dictionary d{{"CFBundleIdentifier", str(id)}, {"CFBundleVersion", str(version)}};
    if (infoString) d["CFBundleGetInfoString"] = str(*infoString);
    return PlistValue::dictionary(d);
}

TEST_F(Scan, OraclePluginComesFirst) {
    // The plugin claims Java 8 and the runtime beside it 17. Both meet the minimum of 1.8, so only
    // the order of the places favours the plugin.
    plugin(pluginInfo("com.oracle.java.JavaAppletPlugin", "1.8.291.10", "Java 8 Update 291 build 10"));
    runtime("jdk-17.0.1.jdk", "17.0.1+12");
    ChildOutcome o = scan("1.8", {});
    SKIP_IF_NO_NAMESPACE(o);
    EXPECT_EQ(o.report["bundle"], kPlugin);
    EXPECT_EQ(o.report["path"], kPlugin);
    EXPECT_EQ(o.report["plugin"], "1");
    // The plugin's version is passed on with its four parts unchanged; the rearranged form serves
    // for comparing only.
    EXPECT_EQ(o.report["launchJavaVersion"], "1.8.291.10");
    EXPECT_EQ(o.report["major"], "8");
    // The line gives the path, the info string and the identifier, in that order.
    EXPECT_NE(o.log.find("JRE " + kPlugin + " Java 8 Update 291 build 10 com.oracle.java.JavaAppletPlugin"),
              std::string::npos)
        << o.log;
    EXPECT_NE(o.log.find("Oracle JRE " + kPlugin), std::string::npos);
    EXPECT_EQ(o.log.find("JDKs"), std::string::npos) << "the directory is not listed";
    EXPECT_EQ(o.report["java"], "0") << o.log;
}

TEST_F(Scan, PluginPassedOverGoesToTheDirectory) {
    struct Case {
        std::string what;
        PlistValue info;
        bool withJava;
        O min;
        // Whether the log must show the plugin as found (jreLine) and as recognised as Oracle's
        // (oracleLine). Together they tell how far the plugin got before the scan passed it over.
        bool jreLine, oracleLine;
    };
    // Without bin/java neither line appears. com.Oracle.x with a capital O does not count as
    // Oracle's, so the second line is absent. In the last row the plugin is recognised, but its
    // 1.8 is below the minimum of 11.
    const Case cases[] = {
        {"no bin/java", pluginInfo("com.oracle.java.JavaAppletPlugin", "1.8.291.10"), false, {}, false, false},
        {"other vendor", pluginInfo("com.Oracle.x", "1.8.291.10", "Java 8"), true, {}, true, false},
        {"fails the bounds", pluginInfo("com.oracle.x", "1.8.291.10"), true, "11", true, true},
    };
    runtime("jdk-17.0.1.jdk", "17.0.1+12");
    for (const auto& c : cases) {
        // Clears the plugin of the row before, including a Home without java, so each row starts
        // from an empty plugin directory.
        std::filesystem::remove_all(library() + "/Internet Plug-Ins");
        plugin(c.info, c.withJava);
        ChildOutcome o = scan(c.min, {});
        SKIP_IF_NO_NAMESPACE(o);
        EXPECT_EQ(o.report["bundle"], kJVMs + "/jdk-17.0.1.jdk") << c.what;
        // The flag must stay off even where the plugin was recognised and checked before the
        // directory supplied the runtime.
        EXPECT_EQ(o.report["plugin"], "0") << c.what;
        EXPECT_EQ(o.log.find("JRE " + kPlugin) != std::string::npos, c.jreLine) << c.what << o.log;
        EXPECT_EQ(o.log.find("Oracle JRE") != std::string::npos, c.oracleLine) << c.what << o.log;
        EXPECT_EQ(o.report["java"], "0") << c.what;
    }
    // An info string naming Oracle is enough.
    std::filesystem::remove_all(library() + "/Internet Plug-Ins");
    // The identifier does not mention Oracle, so the info string alone has to do it.
    plugin(pluginInfo("org.example.plugin", "1.8.291.10", "Oracle Java 8"));
    ChildOutcome o = scan({}, {});
    EXPECT_EQ(o.report["bundle"], kPlugin);
}

TEST_F(Scan, NoStandardLocationsNoRuntime) {
    hideLinuxLocations();
    // /Library exists here but is empty, because scan() makes the directory before mounting it.
    ChildOutcome o = scan({}, {});
    SKIP_IF_NO_NAMESPACE(o);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.report["bundle"], "(none)");
    // Since the path field records the last path tried, "(none)" shows that nothing was probed at
    // all.
    EXPECT_EQ(o.report["path"], "(none)");
    EXPECT_EQ(o.log.find("JDKs"), std::string::npos) << o.log;
}

// Calls the probe directly in the test process, without a namespace. One Launcher goes through all
// the calls, so each result also shows what the probe does to state left by earlier ones.
TEST(DirectoryProbe, ProbesOneRuntimeBundle) {
    if (testsupport::jdkHome().empty()) GTEST_SKIP() << "no JDK under /usr/lib/jvm";
    TempDir dir;
    testsupport::RuntimeBundleOptions o;
    o.jvmVersion = "17.0.1+12";
    testsupport::makeRuntimeBundle(dir / "jdk-17.0.1.jdk", o);
    testsupport::writeFile(dir / "plain", "x");
    platform::FileManager fm;

    // A value no probe would produce, which tells a global left alone from one that was written.
    launchJavaVersion = "sentinel";
    Launcher l;
    // Without a path the probe does nothing: neither the path field nor the global changes.
    l.findDirectoryJavaBundle(std::nullopt, fm, {}, {}, {}, false);
    EXPECT_FALSE(l.javaBundlePath);
    EXPECT_EQ(launchJavaVersion, "sentinel");

    l.findDirectoryJavaBundle(dir / "missing.jdk", fm, {}, {}, {}, false);
    // A path where nothing exists is still recorded as tried, but it is not judged, so the global
    // keeps its value.
    EXPECT_EQ(l.javaBundlePath, dir / "missing.jdk");
    EXPECT_FALSE(l.javaBundle);
    EXPECT_EQ(launchJavaVersion, "sentinel");

    l.findDirectoryJavaBundle(dir / "plain", fm, {}, {}, {}, false);
    EXPECT_FALSE(l.javaBundle);
    // Something exists here, so it is judged, and the failed result replaces the sentinel with no
    // value.
    EXPECT_FALSE(launchJavaVersion);

    // The runtime is sound, but 17.0.1 is below the minimum of 18, so the bundle stays empty.
    l.findDirectoryJavaBundle(dir / "jdk-17.0.1.jdk", fm, "18", {}, {}, false);
    EXPECT_FALSE(l.javaBundle);
    EXPECT_FALSE(launchJavaVersion);

    l.findDirectoryJavaBundle(dir / "jdk-17.0.1.jdk", fm, "17", "17", "net.java.", false);
    ASSERT_TRUE(l.javaBundle);
    EXPECT_EQ(l.javaBundle->bundlePath(), dir / "jdk-17.0.1.jdk");
    // The shortened text goes to the global, and the launcher's field keeps the build number, as
    // in 17.0.1+12.
    EXPECT_EQ(launchJavaVersion, "17.0.1");
    EXPECT_EQ(l.javaVersion, "17.0.1+12");
    launchJavaVersion.reset();
}

}  // namespace

namespace linuxlocations {

// A plain runtime home that the scan can judge but need not start: a release
// file, a script for bin/java and this program's own ELF header as its library.
// With `javaProgram` its java (bin/java, and jre/bin/java for a 1.x version)
// is an ELF file too, as the java a PATH lookup finds must be.
void plainHome(const std::string& at, const std::string& version, const std::string& implementor = "Debian",
               bool javaProgram = false) {
    // elfLibrary is always set, because the probe checks the library's header before it accepts a
    // home; elfJava is left to the caller.
    testsupport::PlainHomeOptions o;
    o.version = version;
    o.implementor = implementor;
    o.elfJava = javaProgram;
    o.elfLibrary = true;
    testsupport::makePlainHome(at, o);
}

}  // namespace linuxlocations

TEST_F(Scan, LinuxLocationsPooledNewestReleaseFirst) {
    namespace fs = std::filesystem;
    using linuxlocations::plainHome;
    const std::string linux = dir / "linux", home = dir / "home", sdkman = dir / "sdkman";
    const std::string jvms = linux + "/usr/lib/jvm";
    // The directory name says nothing: the release file's version orders.
    plainHome(jvms + "/zz-java-11", "11.0.2");
    plainHome(jvms + "/java-21-openjdk-amd64", "21.0.1");
    // A relative link, which resolves both here and in the child. The absolute one after it leads
    // to the fixture only inside the namespace, where /usr/lib/jvm shows it.
    fs::create_symlink("java-21-openjdk-amd64", jvms + "/java-1.21.0-openjdk-amd64");
    fs::create_symlink("/usr/lib/jvm/java-21-openjdk-amd64", jvms + "/default-java");
    // Named like a runtime but without a release file or bin/java, as a package that installs only
    // documentation leaves it.
    testsupport::writeFile(jvms + "/openjdk-21/README", "documentation only");
    testsupport::writeFile(jvms + "/.java-1.21.0-openjdk-amd64.jinfo", "name=java-21");
    // The link points at itself, so resolving it fails instead of giving a directory.
    fs::create_symlink("loop", jvms + "/loop");
    // The target lies outside the places searched, so this runtime can be found only through the
    // link and is reported under the link's name.
    fs::create_symlink(dir / "elsewhere", jvms + "/outside");
    plainHome(dir / "elsewhere", "9.0.4");
    // A large number of plain files must add neither candidates nor refusals.
    for (int i = 0; i < 1000; ++i) testsupport::writeFile(jvms + "/file-" + std::to_string(i), "x");
    plainHome(linux + "/opt/java/jdk-25", "25.0.1", "Eclipse Adoptium");
    plainHome(home + "/.jdks/corretto-17", "17.0.5", "Amazon.com Inc.");
    plainHome(sdkman + "/candidates/java/21.0.2-tem", "21.0.2", "Eclipse Adoptium");
    testsupport::makeDirs(library());

    // Runs the search in a child with the Linux fixture mounted as well. The environment is
    // changed after the fork, so the home directories set there do not affect the test process.
    auto scanLinux = [&](const RuntimeRequirements& r) {
        return discoverytest::runWithLibrary(
            library(), dir.path(),
            [&] {
                ::setenv("HOME", home.c_str(), 1);
                ::setenv("SDKMAN_DIR", sdkman.c_str(), 1);
                Launcher l;
                platform::FileManager fm;
                l.findPublicJavaBundle(fm, r);
                // A report value has to fit on one line, so the refusals are joined with a bar
                // after each one.
                std::string refused;
                for (const auto& x : l.refusals) refused += x.path + ": " + x.reason + "|";
                return state(l) + "refused=" + refused + "\n";
            },
            linux);
    };
    const std::string jdk25 = "/opt/java/jdk-25", tem = sdkman + "/candidates/java/21.0.2-tem";
    const std::string debian = "/usr/lib/jvm/java-21-openjdk-amd64";

    // jdk-25 is the newest, so it is tried first and refused; 21.0.2 is next and lies within a
    // maximum of 21. The refusal list shows the order as well as the result.
    ChildOutcome first = scanLinux({{}, "21", {}, false});
    SKIP_IF_NO_NAMESPACE(first);
    EXPECT_EQ(first.report["bundle"], tem) << first.log;
    EXPECT_EQ(first.report["javaVersion"], "21.0.2");
    EXPECT_EQ(first.report["refused"], jdk25 + ": above-maximum (25.0.1 is above the maximum 21)|");

    // Linked names of one runtime count once, under the directory's own name.
    ChildOutcome vendor = scanLinux({{}, "21", "net.java.openjdk.", false});
    // Three names lead to this directory: its own and two links. Asking for the Debian identifier
    // reaches it after the two newer runtimes have been refused.
    EXPECT_EQ(vendor.report["bundle"], debian) << vendor.log;
    // The vendor rule comes before the bounds.
    EXPECT_EQ(vendor.report["refused"],
              jdk25 + ": identifier (net.temurin.jre does not begin with net.java.openjdk.)|" + tem +
                  ": identifier (net.temurin.jre does not begin with net.java.openjdk.)|");

    // Nothing passes: every runtime once, newest first; documentation, hidden
    // entries and plain files passed over; the looping link reported last.
    ChildOutcome none = scanLinux({"99", {}, {}, false});
    EXPECT_EQ(none.status, 0) << none.log;
    EXPECT_EQ(none.report["bundle"], "(none)");
    std::vector<std::string> refusedPaths;
    std::string refused = none.report["refused"];
    // Takes the text up to each bar and keeps the part before ": ", so "/a: not-a-runtime (x)|"
    // gives "/a".
    for (size_t at = 0, bar; (bar = refused.find('|', at)) != std::string::npos; at = bar + 1)
        refusedPaths.push_back(refused.substr(at, refused.find(": ", at) - at));
    // The versions behind these paths are 25.0.1, 21.0.2, 21.0.1, 17.0.5, 11.0.2 and 9.0.4, from
    // four different places. The loop has no version and comes after them.
    const std::vector<std::string> expected = {jdk25,
                                               tem,
                                               debian,
                                               home + "/.jdks/corretto-17",
                                               "/usr/lib/jvm/zz-java-11",
                                               "/usr/lib/jvm/outside",
                                               "/usr/lib/jvm/loop"};
    EXPECT_EQ(refusedPaths, expected) << refused;
    EXPECT_NE(refused.find("/usr/lib/jvm/loop: not-a-runtime (a link that does not resolve)"), std::string::npos);
}

TEST_F(Scan, TheUsersJavaComesAfterLibraryAndBeforeTheLinuxPlaces) {
    namespace fs = std::filesystem;
    using linuxlocations::plainHome;
    const std::string linux = dir / "linux", jvms = linux + "/usr/lib/jvm";
    const std::string java17 = "/usr/lib/jvm/java-17-openjdk-amd64", java8 = "/usr/lib/jvm/java-8-openjdk-amd64";
    const std::string java25 = "/usr/lib/jvm/java-25";
    plainHome(jvms + "/java-25", "25.0.1");  // the pool's newest
    // This runtime and the Java 8 one get an ELF java because the rows below reach them through
    // PATH.
    plainHome(linux + java17, "17.0.9", "Debian", true);
    plainHome(linux + java8, "1.8.0_392", "Debian", true);
    // A second name for the Java 17 directory, used at the end to show that it is not examined
    // again.
    fs::create_symlink("java-17-openjdk-amd64", jvms + "/default-java");
    plainHome(dir / "own-11", "11.0.2");
    testsupport::RuntimeBundleOptions bundle;
    bundle.jvmVersion = "21.0.3";
    testsupport::makeRuntimeBundle(dir / "rt.jdk", bundle);
    testsupport::writeFile(dir / "a-file", "x");
    plainHome(dir / "arm64", "21.0.1");
    std::string arm = testsupport::readFile(dir / "arm64/lib/libjli.so");
    arm[18] = char(183), arm[19] = 0;  // e_machine: aarch64 (the test machines are little-endian)
    testsupport::writeFile(dir / "arm64/lib/libjli.so", arm);
    // PATH's java through an alternatives-style chain, and Java 8's jre/bin/java.
    testsupport::makeDirs(dir / "etc/alternatives");
    testsupport::makeDirs(dir / "bin");
    // The target exists only inside the namespace, so the link dangles here and resolves in the
    // child. With the next link, PATH's java is two links away from the real file.
    fs::create_symlink(java17 + "/bin/java", dir / "etc/alternatives/java");
    fs::create_symlink(dir / "etc/alternatives/java", dir / "bin/java");
    testsupport::makeDirs(dir / "bin8");
    fs::create_symlink(java8 + "/jre/bin/java", dir / "bin8/java");
    testsupport::writeFile(dir / "script/java", "#!/bin/sh\nexec /usr/lib/jvm/java-17-openjdk-amd64/bin/java \"$@\"\n",
                           0755);
    testsupport::makeDirs(dir / "loop");
    // The two links point at each other, so following them never ends at a file.
    fs::create_symlink(dir / "loop/java2", dir / "loop/java");
    fs::create_symlink(dir / "loop/java", dir / "loop/java2");
    testsupport::makeDirs(library());

    // refused is the whole expected text, each refusal closed by a bar, and empty when the first
    // candidate is taken.
    struct Case {
        std::string what;
        O javaHome;
        std::string path;
        O min;
        std::string bundle, refused;
    };
    const std::string below17 = ": below-minimum (11.0.2 is below the minimum 17)|";
    // JAVA_HOME is asked first, then PATH, then the pool, where java-25 would win. A trailing
    // slash on JAVA_HOME is dropped from the reported path, and empty or nonexistent PATH entries
    // are skipped. A script ends the PATH lookup, so the choice falls to java-25 although bin
    // comes next; a loop of links does not end it, and bin's java 17 is found.
    const Case cases[] = {
        {"JAVA_HOME before PATH and the pool", dir / "own-11/", dir / "bin", {}, dir / "own-11", ""},
        {"JAVA_HOME refused, then PATH's java", dir / "own-11", dir / "bin", "17", java17, dir / "own-11" + below17},
        {"PATH's java without JAVA_HOME", {}, "/nonexistent::" + dir / "bin", {}, java17, ""},
        {"JAVA_HOME naming a runtime bundle", dir / "rt.jdk", dir / "bin", {}, dir / "rt.jdk", ""},
        {"Java 8's home is above jre/bin", {}, dir / "bin8", {}, java8, ""},
        {"JAVA_HOME naming nothing",
         dir / "missing",
         dir / "bin",
         {},
         java17,
         dir / "missing" + ": not-a-runtime (nothing at this path)|"},
        {"JAVA_HOME naming a file",
         dir / "a-file",
         dir / "bin",
         {},
         java17,
         dir / "a-file" + ": not-a-runtime (not a directory)|"},
        {"a script on PATH is passed over", {}, dir / "script:" + dir / "bin", {}, java25, ""},
        {"a loop of links on PATH is passed over", {}, dir / "loop:" + dir / "bin", {}, java17, ""},
    };
    // HOME and SDKMAN_DIR point at directories this test never makes, which keeps the real user's
    // runtimes out of the pool.
    auto scanUser = [&](const O& javaHome, const std::string& path, const O& min) {
        return discoverytest::runWithLibrary(
            library(), dir.path(),
            [&] {
                ::setenv("HOME", (dir / "home").c_str(), 1);
                ::setenv("SDKMAN_DIR", (dir / "sdkman").c_str(), 1);
                ::setenv("PATH", path.c_str(), 1);
                // Without the unset, a JAVA_HOME from the machine running the test would be
                // inherited and asked first.
                if (javaHome) ::setenv("JAVA_HOME", javaHome->c_str(), 1);
                else ::unsetenv("JAVA_HOME");
                Launcher l;
                platform::FileManager fm;
                l.findPublicJavaBundle(fm, {min, {}, {}, false});
                std::string refused;
                for (const auto& x : l.refusals) refused += x.path + ": " + x.reason + "|";
                return state(l) + "refused=" + refused + "\n";
            },
            linux);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChildOutcome o = scanUser(c.javaHome, c.path, c.min);
        SKIP_IF_NO_NAMESPACE(o);
        EXPECT_EQ(o.report["bundle"], c.bundle) << o.log;
        EXPECT_EQ(o.report["refused"], c.refused) << o.log;
    }

    // Another architecture is refused with its reason, and the search goes on.
    ChildOutcome arch = scanUser(dir / "arm64", dir / "bin", {});
    EXPECT_EQ(arch.report["bundle"], java17);
    // rfind with position 0 matches only at the start of the text, so the refusal for the wrong
    // architecture must be the first one.
    EXPECT_EQ(arch.report["refused"].rfind(dir / "arm64" + ": architecture (built for aarch64", 0), 0u)
        << arch.report["refused"];

    // Nothing passes: JAVA_HOME, PATH's java and the pool's link to it are one
    // directory, examined once; the report lists the user's choice first.
    ChildOutcome none = scanUser(java17, dir / "bin", "99");
    EXPECT_EQ(none.report["bundle"], "(none)");
    const std::string refused = none.report["refused"];
    EXPECT_EQ(refused.rfind(java17 + ": below-minimum", 0), 0u) << refused;
    // JAVA_HOME, PATH's java and default-java all resolve to the Java 17 directory, yet its name
    // may appear only once in the report.
    EXPECT_EQ(testsupport::countOf(refused, "java-17-openjdk-amd64"), 1u) << refused;
    EXPECT_EQ(testsupport::countOf(refused, "|"), 3u) << refused;  // with java-25 and java-8

    // The macOS directory still comes first.
    runtime("jdk-17.jdk", "17.0.15");
    ChildOutcome mac = scanUser(dir / "own-11", dir / "bin", {});
    // The bundle is added only now, so the earlier scans found /Library empty. It wins over a
    // JAVA_HOME that would itself be accepted.
    EXPECT_EQ(mac.report["bundle"], kJVMs + "/jdk-17.jdk") << mac.log;
}

// The choice among candidates, as values: places asked in order and only when
// reached, the first accepted taken, the own runtime taken whatever its check
// says, a directory examined once, and a refusal known beforehand never judged.
TEST(Choose, TheFirstAcceptedInOrderWithEveryRefusalBeforeIt) {
    using linuxlocations::plainHome;
    TempDir dir;
    plainHome(dir / "jdk-11", "11.0.2");
    plainHome(dir / "jdk-17", "17.0.9");
    plainHome(dir / "jdk-21", "21.0.1");
    std::filesystem::create_symlink(dir / "jdk-11", dir / "again-11");
    testsupport::makeDirs(dir / "own/Contents");
    // This Info.plist has an identifier but no JavaVM dictionary, so the check has to refuse the
    // bundle.
    dict({{"CFBundleIdentifier", str("x.own")}}).writeXmlFile(dir / "own/Contents/Info.plist");

    const std::string d = dir.path();
    // identities holds the resolved directories a candidate stands for; two candidates with the
    // same one count as the same runtime.
    auto at = [](std::string path, std::vector<std::string> identities = {}) {
        RuntimeCandidate c;
        c.path = std::move(path);
        c.identities = std::move(identities);
        return c;
    };
    auto list = [](auto&&... candidates) {
        // The comma fold appends the candidates in argument order and moves each one into the
        // vector. With no arguments it gives an empty place.
        std::vector<RuntimeCandidate> v;
        (v.push_back(std::move(candidates)), ...);
        return v;
    };
    int askedFirst = 0, askedLast = 0;
    Launcher l;
    // Each place is a function that returns its candidates, so choose can leave a place unasked,
    // and the counters show which ones were called.
    RuntimeChoice choice = l.choose({[&] {
                                         ++askedFirst;
                                         RuntimeCandidate missing = at(d + "/missing");
                                         // A refusal set beforehand goes into the result as it
                                         // stands, and the candidate is not judged.
                                         missing.refusal = "not-a-runtime (nothing at this path)";
                                         // Both candidates carry the identity of jdk-11, though
                                         // the second path is a link, so the second is dropped
                                         // without a refusal of its own.
                                         return list(std::move(missing), at(d + "/jdk-11", {d + "/jdk-11"}),
                                                     at(d + "/again-11", {d + "/jdk-11"}));
                                     },
                                     [&] { return list(at(d + "/jdk-17"), at(d + "/jdk-21")); },
                                     [&] {
                                         ++askedLast;
                                         return list();
                                     }},
                                    {"17", {}, {}, false});
    // 17 is taken although the same place also offers 21: choose follows the order it is given and
    // does not sort by version.
    EXPECT_EQ(choice.path, d + "/jdk-17");
    EXPECT_EQ(choice.versionText, "17.0.9");
    EXPECT_EQ(choice.majorVersion, 17);
    ASSERT_TRUE(choice.bundle);
    EXPECT_FALSE(choice.own);
    ASSERT_EQ(choice.refusals.size(), 2u) << "the link to a directory examined already counts once";
    EXPECT_EQ(choice.refusals[0].path, d + "/missing");
    EXPECT_EQ(choice.refusals[1].reason, "below-minimum (11.0.2 is below the minimum 17)");
    EXPECT_EQ(askedFirst, 1);
    EXPECT_EQ(askedLast, 0) << "a place after the taken runtime is never asked";

    // The own runtime is taken although its check refuses it, and ends the choice.
    RuntimeChoice own = l.choose({[&] {
                                     // The own flag makes choose take this candidate even though
                                     // it is refused. jdk-21 after it is not examined, which the
                                     // single refusal below confirms.
                                     RuntimeCandidate c = at(d + "/own");
                                     c.own = true;
                                     return list(std::move(c), at(d + "/jdk-21"));
                                 }},
                                 {"99", {}, {}, false});
    EXPECT_EQ(own.path, d + "/own");
    EXPECT_TRUE(own.own);
    // A path can be set while accepted() is false, so a caller must not take a filled path as a
    // sign that the check passed.
    EXPECT_FALSE(own.accepted());
    ASSERT_EQ(own.refusals.size(), 1u);
    // The missing version is the reason given, not the minimum of 99: without a version there is
    // nothing to compare.
    EXPECT_EQ(own.refusals[0].reason, "not-a-runtime (no JVMVersion in its Info.plist)");

    // Recorded: a refusal known beforehand leaves launchJavaVersion alone; a
    // judged one writes the check's result, once.
    launchJavaVersion = "sentinel";
    Launcher r;
    // choose only returns its result; record is the step that writes it to the launcher's fields
    // and the global.
    r.record(l.choose({[&] {
                          RuntimeCandidate c = at(d + "/missing");
                          c.refusal = "not-a-runtime (nothing at this path)";
                          return list(std::move(c));
                      }},
                      {}));
    EXPECT_EQ(launchJavaVersion, "sentinel");
    // The path is recorded as tried although the candidate was refused and the global was left
    // alone.
    EXPECT_EQ(r.javaBundlePath, d + "/missing");
    r.record(l.choose({[&] { return list(at(d + "/jdk-21")); }}, {}));
    EXPECT_EQ(launchJavaVersion, "21.0.1");
    EXPECT_EQ(r.javaVersion, "21.0.1");
    // The one refusal is from the first record. The second choice had none to add and did not
    // clear the list.
    EXPECT_EQ(r.refusals.size(), 1u);
    launchJavaVersion.reset();
}
