// The runtime search order for an application bundle of the test's, with
// the own runtime's expansion as the bootstrap worker runs it; routes through
// the standard locations see a fixture at /Library in a private mount
// namespace (a forked child). Every route that chooses a runtime ends by
// handing that runtime to the launcher's in-process mode, which starts a JVM.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "mac_installer/AppDelegate.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/global.h"
#include "platform/Bundle.h"
#include "platform/PlistValue.h"
#include "platform/ProcessInfo.h"
#include "platform/Task.h"
#include "tests/discovery/NamespaceChild.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using platform::PlistValue;
using testsupport::dict;
using testsupport::exists;
using testsupport::str;
using testsupport::strings;
using testsupport::TempDir;
using testsupport::writeFile;

// These are the paths the probe reports from inside its mount namespace. Fixtures for them are
// written below library(), so a runtime created at library() + "/Java/JavaVirtualMachines/x.jdk"
// is expected back as kJVMs + "/x.jdk".
const std::string kJVMs = "/Library/Java/JavaVirtualMachines";
const std::string kPlugin = "/Library/Internet Plug-Ins/JavaAppletPlugin.plugin";

// What a search gave: status 0 and the outcome lines, or the status of the
// end and its alert when the own runtime's expansion ends the run.
struct Probe {
    int status = -1;
    std::map<std::string, std::string> v;  // the outcome lines
    std::string out, err;
    bool skipped() const { return status == discoverytest::kNamespaceUnavailable; }
    // A key that was never printed reads as "(missing)", which differs from the "(none)" the
    // program prints when a search finds nothing. Tests use the difference to tell a process that
    // ended early from a search without result. The lookup goes through find, so unlike the map's
    // own operator it inserts nothing and works on a const Probe.
    std::string operator[](const std::string& key) const {
        auto it = v.find(key);
        return it == v.end() ? "(missing)" : it->second;
    }
    bool logged(const std::string& text) const { return err.find(text) != std::string::npos; }
    size_t count(const std::string& text) const { return testsupport::countOf(err, text); }
};

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in
// the test body. Put it right after the probe call, before any expectation on the outcome, since a
// probe that could not mount its fixture has no outcome to check.
#define SKIP_IF_NO_NAMESPACE(p) \
    if ((p).skipped()) GTEST_SKIP() << "cannot mount a fixture at /Library: " << (p)["skip"]

class Search : public ::testing::Test {
  protected:
    void SetUp() override {
        if (testsupport::jdkHome().empty()) GTEST_SKIP() << "no JDK under /usr/lib/jvm";
        logStatus = 1;
    }

    // The application bundle Tool.app with the given top-level Info.plist keys.
    void makeApp(PlistValue::Dictionary info) {
        info["CFBundleName"] = str("Tool");
        info["CFBundleExecutable"] = str("Tool");
        testsupport::makeDirs(app + "/Contents/MacOS");
        PlistValue::dictionary(info).writeXmlFile(app + "/Contents/Info.plist");
    }
    static PlistValue::Dictionary withSequence(std::vector<std::string> sequence, PlistValue::Dictionary info = {}) {
        info["JavaVM"] = dict({{"MainClass", str("Main")}, {"SearchSequence", strings(sequence)}});
        return info;
    }

    // A runtime bundle from the real JDK.
    void runtime(const std::string& path, const std::string& version, std::optional<std::string> home = {},
                 std::optional<std::string> id = "net.java.openjdk.jdk") {
        // The version is the caller's text and need not agree with the JDK behind the bundle. That
        // is how the tests get old, early-access and out-of-bounds runtimes on a machine with a
        // single JDK.
        testsupport::RuntimeBundleOptions o;
        o.jvmVersion = version;
        o.identifier = id;
        o.javaHome = home;
        testsupport::makeRuntimeBundle(path, o);
    }

    // A home that looks like the JDK's (bin and lib hold links to its files)
    // but can take packed archives and the stand-in unpack200.
    std::string mirrorHome(const std::string& at, const std::map<std::string, std::string>& packs) {
        // The target must not hold an earlier mirror, because create_symlink throws on an existing
        // name; tests that loop delete the old tree first. bin and lib are made as real
        // directories so that files added directly to them land in the mirror and not in the
        // machine's JDK.
        const std::string jdk = testsupport::jdkHome();
        testsupport::makeDirs(at);
        for (auto& e : fs::directory_iterator(jdk)) {
            std::string name = e.path().filename();
            if (name == "bin" || name == "lib") {
                testsupport::makeDirs(at + "/" + name);
                for (auto& f : fs::directory_iterator(e.path()))
                    fs::create_symlink(f.path(), at + "/" + name + "/" + f.path().filename().string());
            } else {
                fs::create_symlink(e.path(), at + "/" + name);
            }
        }
        fs::create_symlink(VTL_UNPACK200_STANDIN, at + "/bin/unpack200");
        for (const auto& [rel, content] : packs) writeFile(at + "/" + rel, content);
        return at;
    }

    // One findJavaBundle call per flag ("0" or "1"), in order; an own runtime
    // that a call of "0" takes is expanded as the bootstrap worker does, and
    // an expansion that ends the run ends the searches. The flag "worker" is
    // the bootstrap worker's search itself, both calls and the expansion.
    // Then the chosen runtime starts PrintArgs in a JVM inside a process.
    Probe probe(std::vector<std::string> flags, bool withLibrary = false,
                std::map<std::string, std::optional<std::string>> env = {}, std::optional<std::string> readOnly = {}) {
        testsupport::EnvGuard guard;
        const std::map<std::string, std::optional<std::string>> common = {
            {"XDG_CONFIG_HOME", dir / "config"},
            {"VTL_UNPACK200_LOG", dir / "unpack200.log"},
            {"LANGUAGE", std::nullopt},
            {"LC_ALL", std::nullopt},
            {"LC_MESSAGES", std::nullopt},
            {"LANG", "en_US.UTF-8"},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"JDK_JAVA_OPTIONS", std::nullopt},
            {"JAVA_TOOL_OPTIONS", std::nullopt},
            {"_JAVA_OPTIONS", std::nullopt},
            // In the sanitizer build a JVM runs inside instrumented
            // processes: it handles SIGSEGV itself, and its memory is none of
            // the leak checker's business.
            {"ASAN_OPTIONS", "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0"}};
        for (auto& [k, val] : common) guard.set(k, val);
        for (auto& [k, val] : env) guard.set(k, val);
        const auto body = [this, &flags] { return searchAndRun(flags); };
        Probe p;
        if (withLibrary || readOnly) {
            // A private mount namespace cannot be left again: a child of ours.
            testsupport::makeDirs(dir / "child");
            testsupport::makeDirs(library());
            discoverytest::ChildOutcome o =
                withLibrary ? discoverytest::runWithLibrary(library(), dir / "child", body)
                            : discoverytest::runInChild(
                                  dir / "child", [&] { return discoverytest::makeReadOnly(*readOnly); }, body);
            p.status = o.status;
            p.v = o.report;
            p.out = o.out;
            for (const auto& [key, value] : o.report) p.out += key + "=" + value + "\n";
            p.err = o.log;
            if (p.status == 0 && p.v.count("status")) p.status = std::stoi(p.v["status"]);
            return p;
        }
        testsupport::StderrCapture log;
        std::string report = searchAndRun(flags);
        p.err = log.text();
        p.out = report;
        std::istringstream lines(report);
        for (std::string line; std::getline(lines, line);) {
            auto eq = line.find('=');
            if (eq != std::string::npos && !p.v.count(line.substr(0, eq)))
                p.v[line.substr(0, eq)] = line.substr(eq + 1);
        }
        p.status = p.v.count("status") ? std::stoi(p.v["status"]) : 0;
        return p;
    }
    // The searches and the run; key=value lines as Probe reads them.
    std::string searchAndRun(const std::vector<std::string>& flags) {
        std::unique_ptr<platform::Bundle> bundle = platform::Bundle::open(app);
        Launcher launcher;
        launcher.applicationBundle = bundle.get();
        AppDelegate delegate;
        delegate.applicationBundle = bundle.get();
        std::optional<std::string> result;
        for (const std::string& flag : flags) {
            RuntimeStep step;
            if (flag == "worker") {
                step = delegate.searchRuntime(launcher);
            } else {
                step.runtime = launcher.findJavaBundle(flag == "1");
                if (launcher.ownRuntime) step.end = delegate.expandOwnRuntime(*launcher.ownRuntime);
            }
            if (const std::optional<RunEnd>& end = step.end) {
                std::string text = "status=" + std::to_string(end->status) + "\n";
                if (end->alert) text += "alert=" + end->alert->key + " " + end->alert->info1.value_or("") + "\n";
                return text;
            }
            result = step.runtime;
        }
        const auto line = [](const std::string& key, const std::optional<std::string>& value) {
            return key + "=" + value.value_or("(none)") + "\n";
        };
        std::string text =
            line("result", result) +
            line("bundle",
                 launcher.javaBundle ? std::optional<std::string>(launcher.javaBundle->bundlePath()) : std::nullopt) +
            line("path", launcher.javaBundlePath) + line("launchJavaVersion", launchJavaVersion) +
            line("javaVersion", launcher.javaVersion) + "major=" + std::to_string(launcher.javaMajorVersion) + "\n" +
            "plugin=" + (launcher.pluginUsed ? "1" : "0") + "\n";
        if (launcher.javaBundle && result) text += runJava(launcher, *result);
        return text;
    }
    // A runtime bundle through the launcher's in-process mode; the browser
    // plug-in, which is bound by its fixed library path, through launch() of
    // this very Launcher in a child of ours.
    static std::string runJava(Launcher& launcher, const std::string& runtime) {
        if (launcher.pluginUsed) {
            std::fflush(nullptr);
            pid_t pid = ::fork();
            if (pid == 0) {
                // The JVM ends this child with exit(): it ends here with that
                // status, before the sanitizer's leak check, since the JVM's
                // memory is none of the leak checker's business.
                ::on_exit([](int status, void*) { ::_exit(status); }, nullptr);
                const std::string classes = testsupport::javaClassesDir();
                const char* args[] = {"Tool", "-cp", classes.c_str(), "PrintArgs", "inprocess"};
                argc = 5;
                argv = new char*[6]();
                for (int i = 0; i < 5; ++i) argv[i] = ::strdup(args[i]);
                int status = launcher.launch();
                std::fflush(nullptr);
                ::_exit(status);
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            return "java=" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + "\n";
        }
        TempDir files;
        writeFile(files / "arguments", runtime + "\n-cp\n" + testsupport::javaClassesDir() + "\nPrintArgs\ninprocess");
        testsupport::ProcessResult r =
            testsupport::run({testsupport::launcherPath(), "__vtl_invoke_other", files / "arguments"});
        std::fputs(r.err.c_str(), stderr);
        return r.out + "java=" + std::to_string(r.status) + "\n";
    }
    // The launcher's in-process mode really started a JVM from the chosen runtime.
    static void expectRan(const Probe& p) {
        EXPECT_EQ(p["java"], "0") << p.out << p.err;
        EXPECT_NE(p.out.find("arg[0]=inprocess"), std::string::npos) << p.out << p.err;
    }
    size_t unpackRuns() const {
        std::string log = exists(dir / "unpack200.log") ? testsupport::readFile(dir / "unpack200.log") : "";
        return size_t(std::count(log.begin(), log.end(), '\n'));
    }
    std::string library() const { return dir / "Library"; }

    // Must stay declared before app, whose initializer uses it: members are initialized in the
    // order of their declaration.
    TempDir dir;
    std::string app = dir / "Tool.app";
};

TEST_F(Search, OwnRuntimeInEachOfItsThreePlaces) {
    struct Case {
        std::string where;
        std::string bundle;
    };
    const Case cases[] = {
        {"Resources", "Tool.app/Contents/Resources/jre.bundle"},
        {"PlugIns", "Tool.app/Contents/PlugIns/jre.bundle"},
        {"baseDir", "base/.vantorell/jre.bundle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        // Without this cleanup a runtime left in one place could be found while the next place is
        // tested, and mirrorHome would stumble over its own old links. Deleting the log resets the
        // count that unpackRuns returns.
        fs::remove_all(dir / "Tool.app");
        fs::remove_all(dir / "base");
        fs::remove_all(dir / "homes");
        fs::remove(dir / "unpack200.log");
        // The application's bounds, beta rule and prefix exclude this runtime,
        // and its search sequence names another: neither applies to its own.
        PlistValue::Dictionary info =
            withSequence({"R" + (dir / "other.jdk")}, {{"vtl.minVersion", str("99")},
                                                       {"vtl.vmIdPrefix", str("com.vendor.")},
                                                       {"vtl.baseDir", str("$APP_PACKAGE/../base")}});
        makeApp(info);
        // Two archives, one of them in a subdirectory, account for the two runs expected below and
        // show that the expansion descends below lib.
        std::string home = mirrorHome(dir / "homes/home", {{"lib/a.jar.pack", "a"}, {"lib/ext/b.jar.pack", "b"}});
        runtime(dir / c.bundle, "17.0.15-ea", home);
        Probe p = probe({"0"});
        ASSERT_EQ(p.status, 0) << p.err;
        // The result is compared as text and the launcher does not normalize it:
        // "$APP_PACKAGE/../base" becomes the bundle's path followed by "/../base", and
        // "/.vantorell/jre.bundle" is appended. Shortening the ".." here would make the comparison
        // fail.
        std::string expected = c.where == "baseDir" ? app + "/../base/.vantorell/jre.bundle" : dir / c.bundle;
        EXPECT_EQ(p["result"], expected);
        EXPECT_EQ(p["launchJavaVersion"], "17.0.15-ea");
        EXPECT_EQ(p["major"], "17");
        EXPECT_TRUE(p.logged("Running unpacker"));
        EXPECT_FALSE(p.logged("search sequence")) << p.err;
        EXPECT_EQ(unpackRuns(), 2u);
        EXPECT_TRUE(exists(home + "/lib/a.jar") && exists(home + "/lib/ext/b.jar"));
        expectRan(p);
        // Every call expands again; the second finds nothing left.
        Probe again = probe({"0"});
        EXPECT_EQ(again["result"], expected);
        EXPECT_EQ(unpackRuns(), 2u);
    }
}

TEST_F(Search, OwnRuntimeWithJreExpandsBothHomes) {
    makeApp({});
    std::string home = mirrorHome(dir / "home", {{"lib/h.jar.pack", "h"}});
    mirrorHome(home + "/jre", {{"lib/j.jar.pack", "j"}});
    runtime(app + "/Contents/Resources/jre.bundle", "1.8.0_291", home, "com.oracle.java.8u291.jdk");
    Probe p = probe({"0"});
    EXPECT_EQ(p["result"], app + "/Contents/Resources/jre.bundle");
    // For launching, the update number after the underscore is dropped, so "1.8.0_291" gives
    // "1.8.0". In the old 1.x scheme the second number is the major version, hence 8 and not 1.
    EXPECT_EQ(p["launchJavaVersion"], "1.8.0");
    EXPECT_EQ(p["major"], "8");
    std::string log = testsupport::readFile(dir / "unpack200.log");
    // The jre archive has to come first in the log. If its line were absent, find would return
    // npos and the comparison would fail; an absent line for the outer archive would pass here,
    // and the check of the unpacked files below catches that.
    EXPECT_LT(log.find("/jre/lib/j.jar.pack"), log.find("/home/lib/h.jar.pack")) << log;
    EXPECT_TRUE(exists(home + "/jre/lib/j.jar") && exists(home + "/lib/h.jar"));
    expectRan(p);
}

TEST_F(Search, OwnRuntimeWithoutVersionCountsAsNotFound) {
    // The sequence names a runtime that would fit. The test expects "(none)" all the same, because
    // an own runtime that is present ends the search even when it turns out to be unusable.
    makeApp(withSequence({"R" + (dir / "good.jdk")}));
    runtime(dir / "good.jdk", "17.0.15");
    std::string home = mirrorHome(dir / "home", {{"lib/a.jar.pack", "a"}});
    runtime(app + "/Contents/PlugIns/jre.bundle", "x", home);
    // Overwrites the Info.plist that runtime() has just written, so the version "x" is gone and
    // the bundle has an identifier but no version.
    dict({{"CFBundleIdentifier", str("net.java.openjdk.jdk")}})
        .writeXmlFile(app + "/Contents/PlugIns/jre.bundle/Contents/Info.plist");
    Probe p = probe({"0"});
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p["result"], "(none)");
    EXPECT_EQ(p["path"], "(none)");
    EXPECT_EQ(p["bundle"], app + "/Contents/PlugIns/jre.bundle");  // kept until the next search
    EXPECT_TRUE(exists(home + "/lib/a.jar"));                      // but expanded
    EXPECT_FALSE(p.logged("search sequence")) << p.err;
}

TEST_F(Search, SequenceOfDirectoryAndEnvironmentEntries) {
    runtime(dir / "old.jdk", "1.7.0_80");
    runtime(dir / "env.jdk", "11.0.2", {}, "com.azul.zulu.jdk");
    runtime(dir / "r.jdk", "17.0.1+12");
    // The usable entries are tried in turn: missing.jdk does not exist, VTL_TEST_UNSET has no
    // value, VTL_TEST_OLD leads to 1.7.0_80, which is below the minimum 1.8, and r.jdk with 17.0.1
    // is taken. env.jdk would fit as well, so its absence from the log shows that the search
    // stopped.
    makeApp(withSequence({"X1", "r" + (dir / "r.jdk"), "", "R$APP_PACKAGE/../missing.jdk", "EVTL_TEST_UNSET",
                          "EVTL_TEST_OLD", "R$APP_PACKAGE/../r.jdk", "R" + (dir / "env.jdk")},
                         {{"vtl.minVersion", str("1.8")}}));
    Probe p = probe({"0"}, false, {{"VTL_TEST_UNSET", std::nullopt}, {"VTL_TEST_OLD", dir / "old.jdk"}});
    EXPECT_EQ(p["result"], app + "/../r.jdk");
    // The launch version is cut at the '+', while javaVersion keeps the build number: "17.0.1+12"
    // gives "17.0.1" and "17.0.1+12".
    EXPECT_EQ(p["launchJavaVersion"], "17.0.1");
    EXPECT_EQ(p["javaVersion"], "17.0.1+12");
    EXPECT_TRUE(p.logged("checking directory $APP_PACKAGE/../missing.jdk"));
    EXPECT_TRUE(p.logged("replacing $APP_PACKAGE/../missing.jdk"));
    EXPECT_TRUE(p.logged("checking environment variable VTL_TEST_UNSET"));
    EXPECT_TRUE(p.logged("checking environment variable VTL_TEST_OLD"));
    // X1, the lower-case kind and the empty entry leave no line; the search
    // stops at the first runtime, before the last entry.
    EXPECT_EQ(p.count("checking directory "), 2u) << p.err;
    EXPECT_EQ(p.count("checking environment variable "), 2u) << p.err;
    EXPECT_FALSE(p.logged("checking directory " + dir / "env.jdk"));
    expectRan(p);

    // An environment entry chooses the runtime it names.
    makeApp(withSequence({"EVTL_TEST_HOME"}));
    Probe e = probe({"0"}, false, {{"VTL_TEST_HOME", dir / "env.jdk"}});
    EXPECT_EQ(e["result"], dir / "env.jdk");
    EXPECT_EQ(e["major"], "11");
    expectRan(e);
}

TEST_F(Search, StandardLocationsOnlyWhereTheSequenceSaysSo) {
    runtime(library() + "/Java/JavaVirtualMachines/jdk-17.0.1.jdk", "17.0.1+12");
    runtime(library() + "/Java/JavaVirtualMachines/jdk-11.0.2.jdk", "11.0.2");

    makeApp(withSequence({"EMYAPP_JAVA_HOME", "Y"}));
    // The variable is removed explicitly so that a value on the machine cannot satisfy the first
    // entry; the search then has to go on to "Y".
    Probe y = probe({"0"}, true, {{"MYAPP_JAVA_HOME", std::nullopt}});
    SKIP_IF_NO_NAMESPACE(y);
    EXPECT_EQ(y["result"], kJVMs + "/jdk-17.0.1.jdk");
    EXPECT_EQ(y["launchJavaVersion"], "17.0.1");
    EXPECT_EQ(y["javaVersion"], "17.0.1+12");
    EXPECT_EQ(y["major"], "17");
    EXPECT_TRUE(y.logged("checking environment variable MYAPP_JAVA_HOME"));
    EXPECT_TRUE(y.logged("checking standard locations"));
    expectRan(y);

    // Without a sequence the standard locations are searched, plug-in first.
    // The plug-in's launcher library lies at its fixed place in the plug-in's home.
    std::string pluginHome = mirrorHome(dir / "pluginHome", {});
    testsupport::makeDirs(pluginHome + "/lib/jli");
    fs::create_symlink(testsupport::jdkHome() + "/lib/libjli.so", pluginHome + "/lib/jli/libjli.dylib");
    runtime(library() + "/Internet Plug-Ins/JavaAppletPlugin.plugin", "", pluginHome);
    dict({{"CFBundleIdentifier", str("com.oracle.java.JavaAppletPlugin")}, {"CFBundleVersion", str("1.8.291.10")}})
        .writeXmlFile(library() + "/Internet Plug-Ins/JavaAppletPlugin.plugin/Contents/Info.plist");
    makeApp({{"JavaVM", dict({{"MainClass", str("Main")}})}, {"vtl.maxVersion", str("1.8")}});
    Probe none = probe({"0"}, true);
    EXPECT_EQ(none["result"], kPlugin);
    EXPECT_EQ(none["plugin"], "1");
    EXPECT_EQ(none["major"], "8");
    expectRan(none);
    // ... and with a bound the plug-in fails, the directory's newest name that fits.
    makeApp({{"vtl.minVersion", str("11")}, {"vtl.maxVersion", str("11")}});
    Probe dirOrder = probe({"0"}, true);
    EXPECT_EQ(dirOrder["result"], kJVMs + "/jdk-11.0.2.jdk");
    EXPECT_EQ(dirOrder["plugin"], "0");
    EXPECT_TRUE(dirOrder.logged("JDKs (jdk-17.0.1.jdk, jdk-11.0.2.jdk)")) << dirOrder.err;
    expectRan(dirOrder);

    // A sequence without "Y", or an empty one, never looks there.
    for (const auto& seq : {std::vector<std::string>{"R" + (dir / "missing.jdk")}, std::vector<std::string>{}}) {
        makeApp(withSequence(seq));
        Probe p = probe({"0"}, true);
        EXPECT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(p["result"], "(none)");
        EXPECT_EQ(p["bundle"], "(none)");
        EXPECT_FALSE(p.logged("JDKs")) << p.err;
        EXPECT_FALSE(p.logged("checking standard locations"));
        EXPECT_FALSE(p.logged("JRE ")) << p.err;
    }
}

// Every JDK of this machine serves as a system runtime, chosen by its bounds.
TEST_F(Search, EachMachineJdkIsFoundAndStarts) {
    struct Jdk {
        std::string home, version, name;
    };
    std::vector<Jdk> jdks;
    for (auto& e : fs::directory_iterator("/usr/lib/jvm")) {
        // is_directory follows links, so links are excluded separately; otherwise an alias such as
        // a default-java link would list the same JDK twice.
        if (!e.is_directory() || e.is_symlink() || !exists(e.path().string() + "/lib/libjli.so")) continue;
        std::string releaseFile = e.path().string() + "/release";
        std::string release = exists(releaseFile) ? testsupport::readFile(releaseFile) : "";
        auto at = release.find("JAVA_VERSION=\"");
        if (at == std::string::npos) continue;
        // 14 is the length of JAVA_VERSION=" including the quote, so at now points to the first
        // character of the version. A line JAVA_VERSION="17.0.15" yields 17.0.15 and the bundle
        // name jdk-17.0.15.jdk.
        at += 14;
        std::string version = release.substr(at, release.find('"', at) - at);
        jdks.push_back({e.path().string(), version, "jdk-" + version + ".jdk"});
    }
    ASSERT_FALSE(jdks.empty());
    // All bundles are in place before the first probe, so each search has to pick its runtime
    // among the others by the bounds alone.
    for (const auto& j : jdks) runtime(library() + "/Java/JavaVirtualMachines/" + j.name, j.version, j.home);
    for (const auto& j : jdks) {
        SCOPED_TRACE(j.home);
        std::string major = j.version.substr(0, j.version.find('.'));
        // Equal bounds select one major version: 17.0.15 gives "17" for both, which admits 17.0.15
        // but not 11 or 21.
        makeApp({{"vtl.minVersion", str(major)}, {"vtl.maxVersion", str(major)}});
        Probe p = probe({"0"}, true);
        SKIP_IF_NO_NAMESPACE(p);
        EXPECT_EQ(p["result"], kJVMs + "/" + j.name);
        EXPECT_EQ(p["launchJavaVersion"], j.version);
        EXPECT_EQ(p["major"], major);
        expectRan(p);
    }
}

// The machine's JDK is a plain runtime home (release, bin/java, lib/libjli.so):
// found where it lies by the default search, by an "E" and by an "R" entry.
TEST_F(Search, MachineJdkFoundInPlaceAsPlainHome) {
    const std::string jdk = testsupport::jdkHome();
    std::string release = testsupport::readFile(jdk + "/release");
    auto at = release.find("JAVA_VERSION=\"") + 14;
    const std::string version = release.substr(at, release.find('"', at) - at);
    const std::string major = version.substr(0, version.find('.'));
    // No runtime in $HOME; bounds that admit only this JDK of the machine's.
    const std::map<std::string, std::optional<std::string>> env = {
        {"HOME", dir / "home"}, {"SDKMAN_DIR", std::nullopt}, {"JAVA_HOME", jdk}};
    const PlistValue::Dictionary bounds = {{"vtl.minVersion", str(major)}, {"vtl.maxVersion", str(major)}};

    struct Case {
        std::string what;
        PlistValue::Dictionary info;
    };
    // With a JavaVM dictionary but no SearchSequence in it, the launcher falls back to its default
    // search.
    PlistValue::Dictionary standard = bounds;
    standard["JavaVM"] = dict({{"MainClass", str("Main")}});
    const Case cases[] = {
        {"no search sequence", standard},
        {"E entry", withSequence({"EJAVA_HOME"}, bounds)},
        {"R entry", withSequence({"R" + jdk}, bounds)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeApp(c.info);
        Probe p = probe({"0"}, false, env);
        ASSERT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(p["result"], jdk) << p.err;
        EXPECT_EQ(p["bundle"], jdk);
        // The expected launch version ends before the first '_' or '+'. If there is neither,
        // find_first_of returns npos and substr keeps the whole text, so "17.0.15" stays as it is.
        EXPECT_EQ(p["launchJavaVersion"], version.substr(0, version.find_first_of("_+")));
        EXPECT_EQ(p["javaVersion"], version);
        EXPECT_EQ(p["major"], major);
        EXPECT_FALSE(p.logged("no Info.plist")) << p.err;
        expectRan(p);
    }
}

class Registry : public Search {
  protected:
    // The file is placed where XDG_CONFIG_HOME points in probe's environment, and the registry is
    // stored under a single key that looks like a path. Any kind of value is accepted, so tests
    // can also store something that is not a dictionary.
    void writeRegistry(const PlistValue& registry) {
        testsupport::makeDirs(dir / "config");
        dict({{"/com/vantorell/installations/", registry}})
            .writeXmlFile(dir / "config/com.vantorell.installations.plist");
    }
};

TEST_F(Registry, InstallationsInTheirListedOrder) {
    makeApp({{"vtl.appId", str("A1")}, {"vtl.minVersion", str("17")}});
    std::string inst1 = dir / "inst1", inst2 = dir / "inst2", inst3 = dir / "inst3";
    // inst1: an installation bundle with only Contents/PlugIns/jre.bundle, too old
    runtime(inst1 + "/Tool.app/Contents/PlugIns/jre.bundle", "11.0.2");
    // inst2: no bundle name, runtime in .vantorell; packed archives stay packed
    std::string home = mirrorHome(dir / "home2", {{"lib/a.jar.pack", "a"}});
    runtime(inst2 + "/.vantorell/jre.bundle", "17.0.15", home);
    // inst3: would fit too, but comes later
    runtime(inst3 + "/Tool.app/Contents/Resources/jre.bundle", "17.0.15");
    // The doubled semicolon leaves an empty item in the list. It is not skipped: it is checked as
    // "/.vantorell/jre.bundle", the path without a directory in front, and the search goes on to
    // inst2. The bundle name is looked up by application id and directory together; inst2 has
    // none, so its runtime is sought directly below it.
    writeRegistry(dict({{"allinstdirsA1", str(inst1 + ";;" + inst2 + ";" + inst3)},
                        {"singleBundleNameA1_" + inst1, str("Tool.app")},
                        {"singleBundleNameA1_" + inst3, str("Tool.app")}}));
    // An own runtime does not matter in this mode.
    runtime(app + "/Contents/Resources/jre.bundle", "17.0.15");

    Probe p = probe({"1"});
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p["result"], inst2 + "/.vantorell/jre.bundle");
    EXPECT_EQ(p["launchJavaVersion"], "17.0.15");
    EXPECT_TRUE(p.logged("checking " + inst1 + "/Tool.app/Contents/PlugIns/jre.bundle"));
    EXPECT_TRUE(p.logged("checking /.vantorell/jre.bundle"));
    EXPECT_FALSE(p.logged("checking " + inst3)) << p.err;
    EXPECT_TRUE(p.logged("allinstdirsA1")) << "the registry dictionary is logged";
    EXPECT_TRUE(exists(home + "/lib/a.jar.pack"));
    EXPECT_EQ(unpackRuns(), 0u);
    expectRan(p);

    // The second form: bounds that admit inst1's runtime.
    makeApp({{"vtl.appId", str("A1")}, {"vtl.maxVersion", str("11")}});
    Probe plugins = probe({"1"});
    EXPECT_EQ(plugins["result"], inst1 + "/Tool.app/Contents/PlugIns/jre.bundle");
    expectRan(plugins);

    // Mode false, then mode true, as the bootstrap does: the second search starts afresh.
    makeApp(
        {{"vtl.appId", str("A1")}, {"vtl.minVersion", str("17")}, {"JavaVM", dict({{"SearchSequence", strings({})}})}});
    fs::remove_all(app + "/Contents/Resources/jre.bundle");
    Probe both = probe({"0", "1"});
    EXPECT_EQ(both["result"], inst2 + "/.vantorell/jre.bundle");
}

TEST_F(Registry, NothingUsableInTheRegistry) {
    // This runtime is usable and exists in all the cases, so "(none)" is due to the registry and
    // not to a runtime that is absent.
    runtime(dir / "inst/.vantorell/jre.bundle", "17.0.15");
    const std::string inst = dir / "inst";
    struct Case {
        std::string what;
        PlistValue::Dictionary app;
        std::optional<std::string> file;  // raw registry file; else `registry`
        PlistValue registry;
        std::string errorLine;
    };
    const Case cases[] = {
        {"no application id", {}, {}, dict({{"allinstdirsA1", str(inst)}}), ""},
        {"no entry for the id", {{"vtl.appId", str("B2")}}, {}, dict({{"allinstdirsA1", str(inst)}}), ""},
        {"no registry file", {{"vtl.appId", str("A1")}}, std::string(), PlistValue(), ""},
        {"damaged file",
         {{"vtl.appId", str("A1")}},
         std::string("<?xml version=\"1.0\"?><plist><dict><key>"),
         PlistValue(),
         "damaged preferences file"},
        {"registry not a dictionary", {{"vtl.appId", str("A1")}}, {}, str("x"), "is not a dictionary"},
        {"list not a string",
         {{"vtl.appId", str("A1")}},
         {},
         dict({{"allinstdirsA1", strings({inst})}}),
         "allinstdirsA1 is not a string"},
        {"bundle name not a string",
         {{"vtl.appId", str("A1")}},
         {},
         dict({{"allinstdirsA1", str(inst)}, {"singleBundleNameA1_" + inst, PlistValue::integer(1)}}),
         "singleBundleNameA1_" + inst + " is not a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the file of the previous case, which would otherwise still be read in the case
        // that wants no file.
        fs::remove_all(dir / "config");
        makeApp(c.app);
        if (c.file) {
            // An empty text means that no file is written at all; any other text is written as it
            // stands. Without a text the registry value goes through writeRegistry.
            if (!c.file->empty()) writeFile(dir / "config/com.vantorell.installations.plist", *c.file);
        } else {
            writeRegistry(c.registry);
        }
        Probe p = probe({"1"});
        EXPECT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(p["result"], "(none)");
        EXPECT_EQ(p["bundle"], "(none)");
        if (!c.errorLine.empty()) {
            EXPECT_TRUE(p.logged(c.errorLine)) << p.err;
        }
        EXPECT_FALSE(p.logged("checking ")) << p.err;
    }
    // The same registry value as a string works, so the cases above failed for their reason.
    makeApp({{"vtl.appId", str("A1")}});
    writeRegistry(dict({{"allinstdirsA1", str(inst)}}));
    EXPECT_EQ(probe({"1"})["result"], inst + "/.vantorell/jre.bundle");
}

TEST_F(Search, ExpansionFailureEndsTheRun) {
    struct Case {
        std::string what;
        std::map<std::string, std::string> homePacks, jrePacks;
        bool staleProbe;
        std::string alert;
        size_t runs;
    };
    const Case cases[] = {
        {"tool exits 1", {{"lib/a.jar.pack", "fail"}}, {}, false, "lumox.InternalError could not run unpack200", 1},
        {"tool killed", {{"lib/a.jar.pack", "kill"}}, {}, false, "lumox.InternalError could not run unpack200", 1},
        {"jre fails, Home not attempted",
         {{"lib/a.jar.pack", "a"}},
         {{"lib/j.jar.pack", "fail"}},
         false,
         "lumox.InternalError could not run unpack200",
         1},
        {"stale probe directory", {{"lib/a.jar.pack", "fail"}}, {}, true, "NonWritablePackDir ", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "Tool.app");
        fs::remove_all(dir / "home");
        fs::remove(dir / "unpack200.log");
        makeApp({});
        std::string home = mirrorHome(dir / "home", c.homePacks);
        if (!c.jrePacks.empty()) mirrorHome(home + "/jre", c.jrePacks);
        if (c.staleProbe) testsupport::makeDirs(home + "/_vtl_testdir");
        runtime(app + "/Contents/Resources/jre.bundle", "17.0.15", home);
        Probe p = probe({"worker"});
        EXPECT_EQ(p.status, 1) << p.out << p.err;
        EXPECT_EQ(p["alert"], c.alert) << p.err;
        EXPECT_TRUE(p.logged("Unpack task failed.")) << p.err;
        EXPECT_EQ(p["result"], "(missing)") << "nothing returns to the caller";
        EXPECT_EQ(unpackRuns(), c.runs);
        EXPECT_EQ(exists(home + "/lib/a.jar.pack"), true);
        EXPECT_EQ(exists(home + "/_vtl_testdir"), c.staleProbe) << "the probe directory is removed again";
    }
}

TEST_F(Search, ReadOnlyRuntimeThatNeedsExpandingIsReported) {
    makeApp({});
    std::string home = mirrorHome(dir / "home", {{"lib/a.jar.pack", "a"}});
    runtime(app + "/Contents/Resources/jre.bundle", "17.0.15", home);
    Probe p = probe({"worker"}, false, {}, home);
    SKIP_IF_NO_NAMESPACE(p);
    EXPECT_EQ(p.status, 1) << p.out << p.err;
    EXPECT_EQ(p["alert"], "NonWritablePackDir ") << p.err;
    EXPECT_TRUE(exists(home + "/lib/a.jar.pack"));
    EXPECT_FALSE(exists(home + "/_vtl_testdir"));
}

}  // namespace
