// The launcher's bootstrap mode end to end, without a display: the three
// routes to a runtime with the machine's real JDK, the ends of a run with
// their exit statuses and alerts, bad input, standard input forwarding,
// Ctrl-C, and the status line on a terminal.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "tests/bootstrap/BootstrapSupport.h"

using namespace bootstrap_test;
using platform::PlistValue;
namespace fs = std::filesystem;

namespace {

std::string randomBytes(size_t n, unsigned seed = 7) {
    std::mt19937_64 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

std::string canonical(const std::string& p) { return fs::weakly_canonical(p).string(); }

// A gzip-compressed ustar archive of the tops below stage (entries "Contents/..." unless told).
void tarUp(const std::string& stage, const std::string& out, const std::vector<std::string>& tops = {"Contents"}) {
    std::vector<std::string> argv = {"/usr/bin/env", "tar", "--format=ustar", "-C", stage, "-czf", out};
    argv.insert(argv.end(), tops.begin(), tops.end());
    auto r = testsupport::run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
}

// What makes dir a plain runtime home, with a java that only says it started.
void writePlainHome(const std::string& dir) {
    testsupport::PlainHomeOptions o;
    o.version = "17.0.2";
    o.java = "#!/bin/sh\necho probe started\n";
    testsupport::makePlainHome(dir, o);
}

// Whether the probe, started as child, got as far as its working directory's
// line (so it runs its main), within a minute.
bool probeRunning(Child& child) {
    return child.waitFor(
        [](const std::string& out, const std::string&) { return out.find("cwd=") != std::string::npos; },
        std::chrono::seconds(60));
}

class BootstrapTest : public ::testing::Test {
  protected:
    struct Result {
        int status = -1;
        std::string out, err;
        double seconds = 0;
    };

    Result launch(const std::string& exe, const std::vector<std::string>& args = {},
                  std::optional<std::string> input = std::nullopt) {
        std::vector<std::string> argv = {exe};
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::ProcessOptions o;
        o.env = env;
        o.stdinData = std::move(input);
        o.timeoutSeconds = 240;
        auto begun = std::chrono::steady_clock::now();
        auto r = testsupport::run(argv, o);
        Result result{r.status, r.out, r.err,
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count()};
        return result;
    }

    AppOptions searchApp() {
        AppOptions o;
        o.javaVM["SearchSequence"] = testsupport::strings({runtimeEntry(dir / "runtimes/jdk.bundle")});
        return o;
    }
    // Nothing found by either search; the archive comes from location.
    AppOptions downloadApp(const std::string& location, std::optional<std::string> digest) {
        AppOptions o;
        o.javaVM["SearchSequence"] = testsupport::strings({});
        o.topLevel["vtl.jreLocation"] = PlistValue::string(location);
        if (digest) o.topLevel["vtl.jreSha256"] = PlistValue::string(*digest);
        return o;
    }
    std::string tmp() const { return dir / "tmp"; }
    std::string app() const { return dir / "ProbeApp.app"; }

    void expectNoAlert(const Result& r) { EXPECT_EQ(r.err.find("ALERT-"), std::string::npos) << r.err; }
    void expectCleanTmp() { EXPECT_EQ(leftovers(tmp()), std::vector<std::string>{}); }

    testsupport::TempDir dir;
    std::map<std::string, std::optional<std::string>> env = bootstrapEnv(dir.path());
};

TEST_F(BootstrapTest, SearchRouteRunsTheFoundJdkWithArgumentsAndInput) {
    std::string exe = makeApp(dir.path(), searchApp());
    std::string input = randomBytes(1 << 20);
    Result r = launch(exe, {"first", "with space"}, input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(valueOf(r.out, "arg[0]"), "first");
    EXPECT_EQ(valueOf(r.out, "arg[1]"), "with space");
    EXPECT_EQ(valueOf(r.out, "vtl.jreBundle"), dir / "runtimes/jdk.bundle");
    EXPECT_EQ(valueOf(r.out, "vtl.tarFile"), "null");
    EXPECT_EQ(valueOf(r.out, "cwd"), canonical(app()));
    EXPECT_EQ(canonical(valueOf(r.out, "java.home").value_or("")), canonical(testsupport::jdkHome()));
    EXPECT_EQ(valueOf(r.out, "stdin.sha256"), sha256Hex(input));
    EXPECT_NE(r.err.find("searching for public JREs"), std::string::npos);
    EXPECT_TRUE(testsupport::exists(dir / "runtimes/jdk.bundle/Contents/Info.plist")) << "a found runtime stays";
    expectNoAlert(r);
    expectCleanTmp();
}

TEST_F(BootstrapTest, ArchiveInTheBundleWinsOverAnInstalledRuntimeAndIsRemovedAfterwards) {
    env["VANTORELL_RUNTIME_CACHE"] = "off";  // unpacked into the temporary directory
    AppOptions o = searchApp();
    o.withArchive = true;
    std::string exe = makeApp(dir.path(), o);
    Result r = launch(exe, {"--exit=0"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string bundle = valueOf(r.out, "vtl.jreBundle").value_or("");
    EXPECT_EQ(bundle.rfind(tmp() + "/", 0), 0u) << bundle;
    EXPECT_EQ(fs::path(bundle).filename(), "jre.bundle");
    EXPECT_EQ(valueOf(r.out, "vtl.tarFile"), app() + "/Contents/Resources/app/jre.tar.gz");
    EXPECT_EQ(canonical(valueOf(r.out, "java.home").value_or("")), canonical(bundle + "/Contents/Home"));
    EXPECT_EQ(r.err.find("searching for public JREs"), std::string::npos) << "the machine is not searched";
    expectNoAlert(r);
    expectCleanTmp();
}

TEST_F(BootstrapTest, VendorArchiveRunsThePlainHomeOfItsOneTopFolder) {
    env["VANTORELL_RUNTIME_CACHE"] = "off";  // unpacked into the temporary directory
    std::string exe = makeApp(dir.path(), AppOptions{});
    fs::create_directories(app() + "/Contents/Resources/app");
    fs::copy_file(vendorJreArchive(), app() + "/Contents/Resources/app/jre.tar.gz");
    Result r = launch(exe, {"--exit=0"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string home = valueOf(r.out, "vtl.jreBundle").value_or("");
    EXPECT_EQ(home.rfind(tmp() + "/", 0), 0u) << home;
    EXPECT_EQ(fs::path(home).parent_path().filename(), "jre.bundle");
    EXPECT_EQ(fs::path(home).filename().string().rfind("jdk-17", 0), 0u) << home;
    EXPECT_EQ(canonical(valueOf(r.out, "java.home").value_or("")), canonical(home)) << "the home's own bin/java ran";
    EXPECT_EQ(valueOf(r.out, "vtl.tarFile"), app() + "/Contents/Resources/app/jre.tar.gz");
    expectNoAlert(r);
    expectCleanTmp();
}

TEST_F(BootstrapTest, DownloadRoutesInstallTheArchiveAndRemoveEverything) {
    env["VANTORELL_RUNTIME_CACHE"] = "off";  // unpacked into the temporary directory
    testsupport::TempDir root, caDir;
    fs::copy_file(jreArchive(), root / "jre.tar.gz");
    std::string digest = sha256OfFile(jreArchive());
    TestCa ca = makeTestCa(caDir.path());
    LoopbackServer http(root.path());
    LoopbackServer https(root.path(), LoopbackServer::Tls{ca.serverCert, ca.serverKey});
    struct Case {
        std::string url;
        std::optional<std::string> digest;
    };
    for (const Case& c : {Case{http.url("/file/jre.tar.gz"), digest}, Case{http.url("/chunked/jre.tar.gz"), digest},
                          Case{https.url("/redirect/2/nolength/jre.tar.gz"), std::nullopt},
                          Case{https.url("/file/jre.tar.gz"), digest}}) {
        SCOPED_TRACE(c.url);
        fs::remove_all(app());
        std::string exe = makeApp(dir.path(), downloadApp(c.url, c.digest));
        env["CURL_CA_BUNDLE"] = ca.caCert;
        Result r = launch(exe);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string bundle = valueOf(r.out, "vtl.jreBundle").value_or("");
        EXPECT_EQ(bundle.rfind(tmp() + "/", 0), 0u) << bundle;
        EXPECT_EQ(valueOf(r.out, "vtl.tarFile"), fs::path(bundle).parent_path().string() + "/jre.tar.gz");
        EXPECT_NE(r.err.find("download returned"), std::string::npos);
        expectNoAlert(r);
        expectCleanTmp();
    }
}

// Without a display nobody would see an alert: a failed start ends at once
// with the child's status, what it wrote having reached our standard error.
TEST_F(BootstrapTest, TheRunEndsWithTheChildAndWithItsStatus) {
    std::string exe = makeApp(dir.path(), searchApp());
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"--exit=0"}, 0},
        {{"--exit=3", "--stderr-lines=2"}, 3},
        {{"--kill-self=9"}, 137},  // told apart from System.exit(9)
        {{"--sleep=6000", "--exit=5"}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        Result r = launch(exe, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find("probe started"), std::string::npos);
        if (c.args.front() != "--sleep=6000") {
            EXPECT_LT(r.seconds, 5.0) << "no pause after the child's end";
        }
        if (c.status == 3) {
            EXPECT_NE(r.err.find("stderr line 2 of 2\n"), std::string::npos) << r.err;
        }
        expectNoAlert(r);
    }
}

TEST_F(BootstrapTest, NoRuntimeAndNoLocationShowsTheMinimumVersionAlert) {
    for (std::optional<std::string> location :
         {std::optional<std::string>(), std::optional<std::string>(" \n\t \r\n")}) {
        SCOPED_TRACE(location.value_or("(absent)"));
        fs::remove_all(app());
        AppOptions o;
        o.javaVM["SearchSequence"] = testsupport::strings({});
        o.topLevel["vtl.minVersion"] = PlistValue::string("1.8");
        if (location) o.topLevel["vtl.jreLocation"] = PlistValue::string(*location);
        Result r = launch(makeApp(dir.path(), o));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("ALERT-MINVERSION 1.8 for ProbeApp"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("probe started"), std::string::npos);
        expectCleanTmp();
    }
}

// The machine's JDK where it lies, a plain runtime home named by JAVA_HOME:
// its own bin/java runs, and the Java program learns that home.
TEST_F(BootstrapTest, PlainHomeFromTheEnvironmentRunsItsOwnJava) {
    AppOptions o;
    o.javaVM["SearchSequence"] = testsupport::strings({"EJAVA_HOME"});
    env["JAVA_HOME"] = testsupport::jdkHome();
    Result r = launch(makeApp(dir.path(), o));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(valueOf(r.out, "vtl.jreBundle"), testsupport::jdkHome());
    EXPECT_EQ(canonical(valueOf(r.out, "java.home").value_or("")), canonical(testsupport::jdkHome()));
    expectNoAlert(r);
}

// With no runtime found, every candidate examined is listed just before the
// alert, whatever VANTORELL_LOG says.
TEST_F(BootstrapTest, NoSuitableRuntimeListsEveryCandidateBeforeTheAlert) {
    testsupport::writeFile(dir / "old/release", "IMPLEMENTOR=\"Debian\"\nJAVA_VERSION=\"11.0.2\"\n");
    testsupport::writeFile(dir / "old/bin/java", "#!/bin/sh\nexit 9\n", 0755);
    fs::create_symlink(testsupport::jdkHome() + "/lib", dir / "old/lib");
    AppOptions o;
    o.javaVM["SearchSequence"] = testsupport::strings({"R" + (dir / "old"), "R" + (dir / "missing")});
    o.topLevel["vtl.minVersion"] = PlistValue::string("17");
    env["VANTORELL_LOG"] = std::nullopt;
    Result r = launch(makeApp(dir.path(), o));
    EXPECT_EQ(r.status, 1);
    const std::string report = "no suitable Java runtime; candidates examined:\n  " + (dir / "old") +
                               ": below-minimum (11.0.2 is below the minimum 17)\n  " + (dir / "missing") +
                               ": not-a-runtime (nothing at this path)\nProbeApp: ALERT-MINVERSION 17 for ProbeApp\n";
    EXPECT_NE(r.err.find(report), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("refused "), std::string::npos) << "no diagnostic lines: " << r.err;

    // An empty search sequence examines nothing.
    o.javaVM["SearchSequence"] = testsupport::strings({});
    fs::remove_all(app());
    Result none = launch(makeApp(dir.path(), o));
    EXPECT_NE(none.err.find("candidates examined:\n  (none found)\nProbeApp: ALERT-MINVERSION"), std::string::npos)
        << none.err;
}

TEST_F(BootstrapTest, FailedDownloadsShowTheDownloadAlertAndLeaveNothing) {
    testsupport::TempDir root;
    std::string body = randomBytes(300000);
    testsupport::writeFile(root / "jre.tar.gz", body);
    LoopbackServer server(root.path());
    int closedPort = [] {
        testsupport::TempDir d;
        LoopbackServer s(d.path());
        return s.port();
    }();
    std::string good = sha256Hex(body);
    struct Case {
        std::string name, url;
        std::optional<std::string> digest;
        std::string inError;  // in the error line
        PlistValue::Dictionary keys = {};
    };
    const std::vector<Case> cases = {
        {"past the declared archive size",
         server.url("/nolength/jre.tar.gz"),
         good,
         "bound of 1000 bytes (the archive size that vtl.jreArchiveSize declares)",
         {{"vtl.jreArchiveSize", PlistValue::integer(1000)}}},
        {"endless past the unpacked size",
         server.url("/endless"),
         good,
         "grew past the bound of 1148576 bytes (vtl.jreUncompressedSize plus 1 MiB)",
         {{"vtl.jreUncompressedSize", PlistValue::integer(100000)}}},
        {"404", server.url("/status/404"), good, "404"},
        {"dropped halfway", server.url("/drop/jre.tar.gz"), good, "Download failed! Error -"},
        {"refused", "http://127.0.0.1:" + std::to_string(closedPort) + "/jre.tar.gz", good, "Download failed! Error -"},
        {"no URL", "not a url at all", std::nullopt, "cannot download"},
        {"unknown scheme", "gopher://127.0.0.1/jre.tar.gz", std::nullopt, "Download failed! Error -"},
        {"http without digest", server.url("/file/jre.tar.gz"), std::nullopt, "vtl.jreSha256"},
        {"digest mismatch", server.url("/file/jre.tar.gz"), std::string(64, 'a'), "SHA-256"},
        {"digest not hex", server.url("/file/jre.tar.gz"), std::string("xyz"), "vtl.jreSha256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(app());
        AppOptions o = downloadApp(c.url, c.digest);
        o.topLevel.insert(c.keys.begin(), c.keys.end());
        Result r = launch(makeApp(dir.path(), o));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("ALERT-DOWNLOAD"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.inError), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("probe started"), std::string::npos);
        expectCleanTmp();
    }

    // No temporary directory can be made: there is nowhere to download to.
    fs::remove_all(app());
    env["TMPDIR"] = dir / "missing";
    Result r = launch(makeApp(dir.path(), downloadApp(server.url("/file/jre.tar.gz"), good)));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ALERT-DOWNLOAD"), std::string::npos) << r.err;
}

TEST_F(BootstrapTest, ArchivesWithoutARunnableJavaEndAsInternalErrors) {
    testsupport::TempDir root, stage;
    testsupport::writeFile(root / "empty.bin", "");
    testsupport::writeFile(root / "notgzip.bin", randomBytes(100000));
    testsupport::writeFile(stage / "Contents/Home/lib/placeholder.txt", "no java here");
    tarUp(stage.path(), root / "nojava.tar.gz");
    // Vendor-like archives that are not one plain home: two of them side by
    // side, a top folder without bin/java, and a top link to a home elsewhere.
    testsupport::TempDir two, javaless, linked, outside;
    writePlainHome(two / "jdk-a");
    writePlainHome(two / "jdk-b");
    tarUp(two.path(), root / "twohomes.tar.gz", {"jdk-a", "jdk-b"});
    testsupport::writeFile(javaless / "jdk-c/release", "JAVA_VERSION=\"17.0.2\"\n");
    testsupport::writeFile(javaless / "jdk-c/lib/libjli.so", "");
    tarUp(javaless.path(), root / "javaless.tar.gz", {"jdk-c"});
    writePlainHome(outside.path());
    fs::create_directory_symlink(outside.path(), linked / "jdk-d");
    tarUp(linked.path(), root / "toplink.tar.gz", {"jdk-d"});

    LoopbackServer server(root.path());
    // What the alert names: why the archive is no runtime.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty.bin", "ALERT-INTERNAL the runtime archive is damaged: it is empty"},
        {"notgzip.bin", "ALERT-INTERNAL the runtime archive is damaged: it is neither gzip nor tar"},
        {"nojava.tar.gz", "ALERT-INTERNAL the runtime archive holds no Java runtime"},
        {"twohomes.tar.gz", "ALERT-INTERNAL the runtime archive holds no Java runtime"},
        {"javaless.tar.gz", "ALERT-INTERNAL the runtime archive holds no Java runtime"},
        // Only a link: no files at all.
        {"toplink.tar.gz", "ALERT-INTERNAL the runtime archive is damaged: it holds no files"},
    };
    for (const auto& [name, alert] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(app());
        Result r = launch(makeApp(dir.path(), downloadApp(server.url("/file/" + name), sha256OfFile(root / name))));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(alert), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("probe started"), std::string::npos) << "no java of the archive or beyond it ran";
        expectCleanTmp();
    }
    EXPECT_TRUE(testsupport::exists(outside / "bin/java")) << "the clean-up did not follow the link";
}

TEST_F(BootstrapTest, UnstartableJavaOrNoMainClassEndAsInternalErrors) {
    env["VANTORELL_LOG"] = std::nullopt;  // the exception line is written on every run
    // A runtime whose bin/java is not executable.
    std::string home = dir / "runtimes/broken/Home";
    testsupport::writeFile(home + "/bin/java", "#!/bin/sh\necho never\n", 0644);
    testsupport::RuntimeBundleOptions ro;
    ro.javaHome = home;
    testsupport::makeRuntimeBundle(dir / "runtimes/broken.bundle", ro);
    AppOptions broken;
    broken.javaVM["SearchSequence"] = testsupport::strings({"R" + dir / "runtimes/broken.bundle"});
    Result r = launch(makeApp(dir.path(), broken));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ALERT-INTERNAL"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("worker [Line "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("/bin/java: Permission denied: ()"), std::string::npos) << r.err;

    fs::remove_all(app());
    AppOptions noMain = searchApp();
    noMain.withMainClass = false;
    r = launch(makeApp(dir.path(), noMain));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ALERT-INTERNAL"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("probe started"), std::string::npos);
    expectCleanTmp();
}

TEST_F(BootstrapTest, FailingExpansionToolEndsWithItsAlert) {
    // A runtime with a packed archive and an expansion tool that fails.
    testsupport::TempDir stage;
    testsupport::writeFile(stage / "Contents/Home/bin/unpack200", "#!/bin/sh\nexit 1\n", 0755);
    testsupport::writeFile(stage / "Contents/Home/lib/tools.jar.pack", "packed");
    std::string archive = dir / "packed.tar.gz";
    tarUp(stage.path(), archive);

    // In the bundle's archive, and as the application's own runtime found by the search.
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "own runtime" : "archive");
        fs::remove_all(app());
        AppOptions o = searchApp();
        std::string exe = makeApp(dir.path(), o);
        if (own) {
            fs::create_directories(app() + "/Contents/Resources/jre.bundle");
            fs::copy(stage / "Contents", app() + "/Contents/Resources/jre.bundle/Contents",
                     fs::copy_options::recursive);
        } else {
            fs::create_directories(app() + "/Contents/Resources/app");
            fs::copy_file(archive, app() + "/Contents/Resources/app/jre.tar.gz");
        }
        Result r = launch(exe);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("ALERT-INTERNAL could not run unpack200"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("probe started"), std::string::npos);
    }
}

TEST_F(BootstrapTest, LargeAndClosedStandardInputReachTheChildAsTheyAre) {
    std::string exe = makeApp(dir.path(), searchApp());
    std::string input = randomBytes(50 * 1024 * 1024, 11);
    Result r = launch(exe, {}, input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(valueOf(r.out, "stdin.bytes"), std::to_string(input.size()));
    EXPECT_EQ(valueOf(r.out, "stdin.sha256"), sha256Hex(input));

    Child::Options closed;
    closed.env = env;
    closed.closeStdin = true;
    Child child({exe}, closed);
    EXPECT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(valueOf(child.out(), "stdin.bytes"), "0");
}

TEST_F(BootstrapTest, InterruptDuringTheDownloadCancelsQuietly) {
    env["VANTORELL_RUNTIME_CACHE"] = "off";  // unpacked into the temporary directory
    testsupport::TempDir root;
    fs::copy_file(jreArchive(), root / "jre.tar.gz");  // 64 KiB every 0.2 s: minutes
    LoopbackServer server(root.path());
    std::string exe = makeApp(dir.path(), downloadApp(server.url("/slow/jre.tar.gz"), sha256OfFile(jreArchive())));
    Child::Options o;
    o.env = env;
    Child child({exe}, o);
    ASSERT_TRUE(child.waitFor(
        [&](const std::string&, const std::string& err) {
            return err.find("waiting for download to finish") != std::string::npos;
        },
        std::chrono::seconds(30)))
        << child.err();
    // Wait until part of the archive is there.
    ASSERT_TRUE(child.waitFor(
        [&](const std::string&, const std::string&) {
            for (auto& name : leftovers(tmp())) {
                std::error_code ec;
                if (fs::file_size(tmp() + "/" + name + "/jre.tar.gz", ec) > 0 && !ec) return true;
            }
            return false;
        },
        std::chrono::seconds(30)));
    auto begun = std::chrono::steady_clock::now();
    child.signal(SIGINT);
    EXPECT_EQ(child.wait(std::chrono::seconds(30)), 1) << child.err();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
    EXPECT_EQ(child.err().find("ALERT-"), std::string::npos) << child.err();
    EXPECT_NE(child.err().find("Cancelled"), std::string::npos) << child.err();
    expectCleanTmp();
}

// Cancel while the search still runs: when it finds nothing, no download
// follows, and the run ends as cancelled.
TEST_F(BootstrapTest, ACancelDuringTheSearchIsNeverFollowedByTheDownload) {
    testsupport::TempDir root;
    fs::copy_file(jreArchive(), root / "jre.tar.gz");
    LoopbackServer server(root.path());
    // A long search: one runtime too old for the application, many times over.
    testsupport::RuntimeBundleOptions old;
    old.jvmVersion = "1.6.0_65";
    testsupport::makeRuntimeBundle(dir / "runtimes/old.bundle", old);
    AppOptions o = downloadApp(server.url("/file/jre.tar.gz"), sha256OfFile(jreArchive()));
    o.topLevel["vtl.minVersion"] = PlistValue::string("11");
    o.javaVM["SearchSequence"] =
        testsupport::strings(std::vector<std::string>(3000, "R" + dir / "runtimes/old.bundle"));
    Child::Options co;
    co.env = env;
    Child child({makeApp(dir.path(), o)}, co);
    ASSERT_TRUE(child.waitFor(
        [](const std::string&, const std::string& err) { return err.find("checking ") != std::string::npos; },
        std::chrono::seconds(30)))
        << child.err();
    ASSERT_EQ(child.err().find("searching for other JREs"), std::string::npos) << "the search is still on";
    child.signal(SIGINT);
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 1) << child.err();
    EXPECT_NE(child.err().find("searching for other JREs"), std::string::npos) << "the search ran to its end";
    EXPECT_NE(child.err().find("Cancelled"), std::string::npos) << child.err();
    EXPECT_EQ(child.err().find("waiting for download to finish"), std::string::npos) << child.err();
    EXPECT_EQ(child.err().find("ALERT-"), std::string::npos) << child.err();
    expectCleanTmp();
}

TEST_F(BootstrapTest, InterruptAfterTheJavaProgramStartedIsTheProgramsAndTheRunStillCleansUp) {
    AppOptions o;
    o.withArchive = true;
    o.javaVM["ArgumentArray"] = testsupport::strings({"--sleep=20000", "--no-stdin"});
    std::string exe = makeApp(dir.path(), o);
    Child::Options co;
    co.env = env;
    Child child({exe}, co);
    ASSERT_TRUE(probeRunning(child)) << child.err();
    ASSERT_FALSE(leftovers(tmp()).empty()) << "the unpacked runtime is in use";
    // The terminal sends Ctrl-C to the whole foreground group: the Java program
    // handles it (and ends with 128 + 2); the bootstrap waits for it.
    child.signalGroup(SIGINT);
    EXPECT_EQ(child.wait(std::chrono::seconds(30)), 130) << child.err();
    EXPECT_EQ(child.err().find("ALERT-"), std::string::npos) << child.err();
    expectCleanTmp();
}

TEST_F(BootstrapTest, OnATerminalTheStatusIsOneLineRewrittenInPlace) {
    testsupport::TempDir root;
    std::string body;
    fs::copy_file(jreArchive(), root / "jre.tar.gz");
    LoopbackServer server(root.path());
    std::string exe = makeApp(dir.path(), downloadApp(server.url("/file/jre.tar.gz"), sha256OfFile(jreArchive())));
    // script(1) gives the launcher a terminal for its standard streams.
    testsupport::ProcessOptions o;
    o.env = env;
    o.timeoutSeconds = 120;
    auto r = testsupport::run({"/usr/bin/env", "script", "-q", "-e", "-c", "'" + exe + "' --no-stdin", "/dev/null"}, o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\rPreparing ProbeApp\033[K"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\rDownloading Java for ProbeApp"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\r\033[K"), std::string::npos) << "the line is cleared before the Java program runs";
    EXPECT_NE(r.out.find("probe started"), std::string::npos);

    // A program started in the launcher's own process (found by the search)
    // writes after the line is gone, and nothing of ours comes after it.
    AppOptions search = searchApp();
    search.name = "HereApp";
    search.javaVM["ArgumentArray"] = testsupport::strings({"--no-stdin"});
    const std::string here = makeApp(dir.path(), search);
    auto h = testsupport::run({"/usr/bin/env", "script", "-q", "-e", "-c", "'" + here + "'", "/dev/null"}, o);
    ASSERT_EQ(h.status, 0) << h.out << h.err;
    const size_t preparing = h.out.find("\rPreparing HereApp"), started = h.out.find("probe started");
    ASSERT_NE(preparing, std::string::npos) << h.out;
    ASSERT_NE(started, std::string::npos) << h.out;
    const size_t cleared = h.out.find("\r\033[K", preparing);
    EXPECT_LT(cleared, started) << h.out;
    EXPECT_EQ(h.out.find("\033[K", started), std::string::npos) << h.out;
}

}  // namespace

namespace {

// Waits until a run directory below tmp holds path (relative to it) with content.
bool runDirectoryHas(Child& child, const std::string& tmp, const std::string& path) {
    return child.waitFor(
        [&](const std::string&, const std::string&) {
            for (auto& name : leftovers(tmp)) {
                std::error_code ec;
                fs::path p = fs::path(tmp) / name / path;
                if (fs::is_directory(p, ec) ? !fs::is_empty(p, ec) : fs::file_size(p, ec) > 0) return true;
            }
            return false;
        },
        std::chrono::seconds(60));
}

}  // namespace

// Signals to the launcher alone (not its process group), before the Java
// program's start: the run ends as a cancelled one with 128 + the signal.
TEST_F(BootstrapTest, SignalsBeforeTheJavaStartEndTheRunAndLeaveNothing) {
    testsupport::TempDir root;
    fs::copy_file(jreArchive(), root / "jre.tar.gz");  // sent slowly: minutes
    LoopbackServer server(root.path());
    struct Case {
        std::string stage;
        std::vector<int> signals;  // sent at once; the run ends with the first one taken
    };
    const std::vector<Case> cases = {
        {"download", {SIGTERM}},   {"download", {SIGHUP}},   {"download", {SIGTERM, SIGHUP, SIGINT}},
        {"download", {SIGINT}},  // Cancel: status 1
        {"extraction", {SIGTERM}}, {"extraction", {SIGHUP}},
    };
    for (const Case& c : cases) {
        std::string names;
        for (int sig : c.signals) names += std::string(" ") + strsignal(sig);
        SCOPED_TRACE(c.stage + names);
        fs::remove_all(app());
        AppOptions o = downloadApp(server.url("/slow/jre.tar.gz"), sha256OfFile(jreArchive()));
        if (c.stage == "extraction") o.withArchive = true;
        Child::Options co;
        co.env = env;
        Child child({makeApp(dir.path(), o)}, co);
        ASSERT_TRUE(runDirectoryHas(child, tmp(), c.stage == "download" ? "jre.tar.gz" : "jre.bundle/Contents/Home"))
            << child.err();
        for (int sig : c.signals) child.signal(sig);
        int status = child.wait(std::chrono::seconds(30));
        if (c.signals == std::vector<int>{SIGINT}) {
            EXPECT_EQ(status, 1) << child.err();
        } else {
            std::vector<int> allowed;
            for (int sig : c.signals)
                if (sig != SIGINT) allowed.push_back(128 + sig);
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), status), allowed.end()) << status << child.err();
        }
        EXPECT_EQ(child.out().find("probe started"), std::string::npos);
        EXPECT_EQ(child.err().find("ALERT-"), std::string::npos) << child.err();
        expectCleanTmp();
    }
}

namespace {

// Events on files and directories (inotify), in the order they came.
class FileEvents {
  public:
    struct Event {
        int watch;
        std::string name;  // in a watched directory; empty for the watched file itself
    };
    FileEvents() : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {}
    ~FileEvents() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileEvents(const FileEvents&) = delete;
    FileEvents& operator=(const FileEvents&) = delete;
    // The watch's number, or -1.
    int add(const std::string& path, uint32_t mask) {
        return fd_ < 0 ? -1 : ::inotify_add_watch(fd_, path.c_str(), mask);
    }
    // The next event of watch, or nothing in time.
    std::optional<std::string> next(int watch, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if (it->watch != watch) continue;
                std::string name = it->name;
                pending_.erase(pending_.begin(), it + 1);
                return name;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            alignas(inotify_event) char events[4096];
            ssize_t n = ::read(fd_, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                auto* e = reinterpret_cast<inotify_event*>(events + at);
                pending_.push_back({e->wd, e->len ? std::string(e->name) : std::string()});
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

  private:
    int fd_;
    std::vector<Event> pending_;
};

}  // namespace

// A signal as the transfer starts leaves nothing either: the transfer
// thread, which makes the archive file and removes it again on the way out,
// and the run's end, which removes the directory, must not work on it at
// once. The moment varies by milliseconds from run to run; the signals fall,
// 50 us apart in up to 60 runs (for at most 6 s), from 2 ms before the file's
// usual creation to 1 ms after, counted from the run directory's creation.
TEST_F(BootstrapTest, SignalsAsTheTransferStartsLeaveNothing) {
    env["VANTORELL_RUNTIME_CACHE"] = "off";  // the download goes into the temporary directory
    testsupport::TempDir root;
    fs::copy_file(jreArchive(), root / "jre.tar.gz");
    LoopbackServer server(root.path());
    std::string exe = makeApp(dir.path(), downloadApp(server.url("/slow/jre.tar.gz"), sha256OfFile(jreArchive())));
    using Clock = std::chrono::steady_clock;
    using us = std::chrono::microseconds;
    // One run, signalled delay after its directory appears, or (without a
    // delay) once the archive file is there: then returns how long that took.
    auto runOnce = [&](std::optional<us> delay) -> std::optional<us> {
        FileEvents events;
        int created = events.add(tmp(), IN_CREATE);
        EXPECT_GE(created, 0);
        Child::Options co;
        co.env = env;
        Child child({exe}, co);
        std::string runDir;
        // ThreadSanitizer's own file may come first.
        while (runDir.empty()) {
            std::optional<std::string> name = events.next(created, std::chrono::seconds(30));
            if (!name) break;
            if (name->rfind("vtl-", 0) == 0) runDir = *name;
        }
        const Clock::time_point begun = Clock::now();
        EXPECT_FALSE(runDir.empty()) << child.err();
        std::optional<us> took;
        if (delay) {
            while (Clock::now() < begun + *delay) {
            }
        } else if (!runDir.empty()) {
            int inRun = events.add(tmp() + "/" + runDir, IN_CREATE);
            if (fs::exists(tmp() + "/" + runDir + "/jre.tar.gz") ||
                (inRun >= 0 && events.next(inRun, std::chrono::seconds(30)) == "jre.tar.gz"))
                took = std::chrono::duration_cast<us>(Clock::now() - begun);
        }
        child.signal(SIGTERM);
        EXPECT_EQ(child.wait(std::chrono::seconds(30)), 128 + SIGTERM) << child.err();
        EXPECT_EQ(child.err().find("ALERT-"), std::string::npos) << child.err();
        expectCleanTmp();
        return took;
    };
    std::vector<us> times;
    for (int i = 0; i < 3; ++i)
        if (std::optional<us> t = runOnce(std::nullopt)) times.push_back(*t);
    ASSERT_FALSE(times.empty());
    std::sort(times.begin(), times.end());
    const us toFile = times[times.size() / 2];
    // In a strided order, so that a slow build that uses up the time budget
    // still spreads its runs over the whole range.
    const Clock::time_point budget = Clock::now() + std::chrono::seconds(6);
    for (int k = 0; k < 60 && !HasFailure() && Clock::now() < budget; ++k) {
        const int step = k * 37 % 60;
        const us delay = std::max(toFile - us(2000) + step * us(50), us(0));
        SCOPED_TRACE(std::to_string(delay.count()) + " us, the file after " + std::to_string(toFile.count()) + " us");
        runOnce(delay);
    }
}

TEST_F(BootstrapTest, SignalsAfterTheJavaStartGoToTheJavaProgramWhichTheRunWaitsFor) {
    AppOptions o;
    o.withArchive = true;
    o.javaVM["ArgumentArray"] = testsupport::strings({"--sleep=30000", "--no-stdin", "--pid"});
    std::string exe = makeApp(dir.path(), o);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        Child::Options co;
        co.env = env;
        Child child({exe}, co);
        ASSERT_TRUE(probeRunning(child)) << child.err();
        pid_t java = std::stoi(valueOf(child.out(), "pid").value_or("0"));
        ASSERT_GT(java, 0);
        child.signal(sig);
        EXPECT_EQ(child.wait(std::chrono::seconds(30)), 128 + sig) << child.err();
        EXPECT_NE(::kill(java, 0), 0) << "the Java program is not left behind";
        EXPECT_EQ(child.err().find("ALERT-"), std::string::npos) << child.err();
        expectCleanTmp();
    }
}

// With no window toolkit and no temporary directory the launcher has nothing
// left to do after the start: the Java program runs in its process, started
// as bin/java would start it (JDK_JAVA_OPTIONS, "@" files up to the main
// class), and takes the signals itself. An archive's run keeps its child.
TEST_F(BootstrapTest, WithNothingLeftToDoTheJavaProgramRunsInTheLaunchersOwnProcessAsJavaWouldStartIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitized launcher runs every Java program as a child";
#endif
    testsupport::writeFile(dir / "exit.args", "-Dvtl.test.exit=5\n");
    // Another runtime's libjvm.so on LD_LIBRARY_PATH: the library restarts
    // the process (same id), which goes on with the expanded vector.
    testsupport::makeDirs(dir / "other/lib/server");
    std::filesystem::create_symlink(testsupport::jdkHome() + "/lib/server/libjvm.so",
                                    dir / "other/lib/server/libjvm.so");
    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::optional<std::string> javaOptions, libraryPath;
        int status;
    };
    for (const Case& c :
         {Case{"ArgumentFile", {"@" + dir / "exit.args"}, std::nullopt, std::nullopt, 5},
          Case{"JavaOptions", {}, "-Dvtl.test.exit=6", std::nullopt, 6},
          Case{"Restarted", {"@" + dir / "exit.args"}, "-Dvtl.test.exit=6", dir / "other/lib/server", 5}}) {
        SCOPED_TRACE(c.name);
        AppOptions o = searchApp();
        o.name = c.name;
        o.javaVM["VMOptionArray"] = testsupport::strings(c.options);
        o.javaVM["ArgumentArray"] = testsupport::strings({"--pid", "--no-stdin", "@app-argument"});
        Child::Options co;
        co.env = env;
        co.env["JDK_JAVA_OPTIONS"] = c.javaOptions;
        co.env["LD_LIBRARY_PATH"] = c.libraryPath;
        Child child({makeApp(dir.path(), o)}, co);
        EXPECT_EQ(child.wait(std::chrono::seconds(60)), c.status) << child.err();
        EXPECT_EQ(valueOf(child.out(), "pid"), std::to_string(child.pid())) << child.out();
        EXPECT_EQ(valueOf(child.out(), "arg[2]"), "@app-argument") << "an application argument stays as it is";
        EXPECT_EQ(testsupport::countOf(child.err(), "launcher_resume [Line "), c.libraryPath ? 1u : 0u) << child.err();
    }

    // With -Xrs the JVM leaves the signals alone: their default action, in
    // the threads that the launcher's own no longer block.
    struct Signalled {
        std::string name;
        int sig;
        bool toGroup;
        std::vector<std::string> options;
    };
    for (const Signalled& c : {Signalled{"Terminated", SIGTERM, false, {}}, Signalled{"Interrupted", SIGINT, true, {}},
                               Signalled{"TerminatedWithoutHandlers", SIGTERM, false, {"-Xrs"}}}) {
        SCOPED_TRACE(c.name);
        AppOptions o = searchApp();
        o.name = c.name;
        o.javaVM["VMOptionArray"] = testsupport::strings(c.options);
        o.javaVM["ArgumentArray"] = testsupport::strings({"--pid", "--no-stdin", "--sleep=30000"});
        const std::string exe = makeApp(dir.path(), o);
        Child::Options co;
        co.env = env;
        Child child({exe}, co);
        ASSERT_TRUE(probeRunning(child)) << child.err();
        EXPECT_EQ(valueOf(child.out(), "pid"), std::to_string(child.pid()));
        if (c.toGroup) child.signalGroup(c.sig);
        else child.signal(c.sig);
        EXPECT_EQ(child.wait(std::chrono::seconds(30)), 128 + c.sig) << child.err();
    }

    AppOptions archived;
    archived.withArchive = true;
    archived.javaVM["ArgumentArray"] = testsupport::strings({"--pid", "--no-stdin"});
    Result r = launch(makeApp(dir.path(), archived));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(valueOf(r.out, "pid"), std::optional<std::string>()) << r.out;
    EXPECT_EQ(r.err.find("launching in this process"), std::string::npos) << "a run with a directory to remove";
    expectCleanTmp();
}

TEST_F(BootstrapTest, AnInterruptThatTheCallerIgnoresStaysIgnoredByTheLauncherAndTheJavaProgram) {
    AppOptions o = searchApp();
    o.javaVM["ArgumentArray"] = testsupport::strings({"--sleep=3000", "--no-stdin"});
    std::string exe = makeApp(dir.path(), o);
    Child::Options co;
    co.env = env;
    Child child({"/bin/sh", "-c", "trap '' INT; exec \"$0\"", exe}, co);
    ASSERT_TRUE(child.waitFor(
        [](const std::string&, const std::string& err) { return err.find("app started") != std::string::npos; },
        std::chrono::seconds(60)))
        << child.err();
    child.signalGroup(SIGINT);  // during the start-up
    ASSERT_TRUE(probeRunning(child)) << child.err();
    child.signalGroup(SIGINT);  // while the Java program runs
    EXPECT_EQ(child.wait(std::chrono::seconds(30)), 0) << child.err();
    EXPECT_EQ(child.err().find("Cancelled"), std::string::npos) << child.err();
}

// Ctrl-C during the start-up is Cancel; once accepted, no Java program
// starts. The archive route keeps Cancel open for the extraction's length, so
// the later moments are accepted for sure; the early ones fall into the
// start-up itself.
TEST_F(BootstrapTest, ACancelAcceptedAtStartUpIsNeverFollowedByTheJavaProgram) {
    AppOptions o;
    o.withArchive = true;
    o.javaVM["ArgumentArray"] = testsupport::strings({"--no-stdin"});
    std::string exe = makeApp(dir.path(), o);
    int accepted = 0;
    for (int delayMs : {0, 1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 22, 26, 30, 40, 60, 100, 200, 400}) {
        SCOPED_TRACE(std::to_string(delayMs) + " ms");
        Child::Options co;
        co.env = env;
        Child child({exe}, co);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        child.signal(SIGINT);
        int status = child.wait(std::chrono::seconds(60));
        bool started = child.out().find("probe started") != std::string::npos;
        bool ended = child.err().find("signal 2: the run ends") != std::string::npos;
        if (child.err().find("Cancelled") != std::string::npos && !ended) {
            ++accepted;
            EXPECT_FALSE(started) << child.err();
            EXPECT_EQ(status, 1) << child.err();
        } else if (ended) {
            // Taken after Cancel was over, before the Java program's start.
            EXPECT_FALSE(started) << child.err();
            EXPECT_EQ(status, 130) << child.err();
        } else if (started && status == 0) {
            // The whole run, Java program included, was over before the signal.
        } else if (child.err().find("signal 2 passed on to the Java program") != std::string::npos) {
            // Too late: the Java program's affair, and its status is the run's.
            // A JVM ends on it with 130 once its handlers are in place, and
            // with 1 when it reaches a JVM still starting.
            EXPECT_TRUE(status == 130 || status == 1) << status << "\n" << child.err();
            EXPECT_EQ(child.err().find("ALERT-"), std::string::npos) << child.err();
        } else {
            // Too early for our handling: the default action, 128 + SIGINT.
            EXPECT_EQ(status, 130) << child.err();
        }
    }
    EXPECT_GT(accepted, 0) << "no moment of the start-up was reached";
    expectCleanTmp();
}

// In a terminal (tmux) the Java program reads the terminal itself: its
// console hides a password, and a launcher in the background is not stopped.
TEST_F(BootstrapTest, OnATerminalTheJavaProgramHasTheConsole) {
    if (testsupport::run({"/bin/sh", "-c", "command -v tmux"}).status != 0) GTEST_SKIP() << "needs tmux (Debian tmux)";
    std::string exe = makeApp(dir.path(), searchApp());
    std::string script = "#!/bin/sh\n";
    for (auto& [name, value] : env) script += value ? "export " + name + "='" + *value + "'\n" : "unset " + name + "\n";
    script += "'" + exe + "' --console --no-stdin\necho \"EXIT=$?\"\nset -m\n'" + exe +
              "' --no-stdin &\nwait $!\necho \"BGEXIT=$?\"\nsleep 60\n";
    testsupport::writeFile(dir / "console.sh", script, 0755);
    std::string socket = dir / "tmux.sock";
    auto tmux = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/env", "tmux", "-S", socket});
        return testsupport::run(args);
    };
    ASSERT_EQ(tmux({"new-session", "-d", "-x", "200", "-y", "50", dir / "console.sh"}).status, 0);
    auto screenShows = [&](const std::string& text) {
        for (int i = 0; i < 600; ++i) {
            if (tmux({"capture-pane", "-p", "-S", "-100"}).out.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    bool prompted = screenShows("Password:");
    if (prompted) tmux({"send-keys", "s3cret", "Enter"});
    bool ended = screenShows("BGEXIT=");
    std::string screen = tmux({"capture-pane", "-p", "-S", "-100"}).out;
    tmux({"kill-server"});
    ASSERT_TRUE(prompted) << screen;
    EXPECT_TRUE(ended) << screen;
    EXPECT_NE(screen.find("console=true"), std::string::npos) << screen;
    EXPECT_NE(screen.find("password=s3cret"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Password: s3cret"), std::string::npos) << "the password is not echoed\n" << screen;
    EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("BGEXIT=0"), std::string::npos) << "not stopped by SIGTTIN\n" << screen;
}

TEST_F(BootstrapTest, WithoutTheApplicationsTextsTheWindowAndTheAlertReadInEnglish) {
    testsupport::TempDir root;
    LoopbackServer server(root.path());
    AppOptions o = downloadApp(server.url("/status/404"), std::string(64, 'a'));
    o.withStrings = false;
    std::string exe = makeApp(dir.path(), o);
    testsupport::ProcessOptions po;
    po.env = env;
    po.timeoutSeconds = 120;
    auto r = testsupport::run({"/usr/bin/env", "script", "-q", "-e", "-c", "'" + exe + "'", "/dev/null"}, po);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\rPreparing ProbeApp\u2026\033[K"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\rDownloading Java for ProbeApp\u2026"), std::string::npos) << r.out;
    // The alert, and its reason on the line before it.
    size_t alert = r.out.find("\nProbeApp: The Java runtime could not be downloaded.\r\n");
    ASSERT_NE(alert, std::string::npos) << r.out;
    size_t reason = r.out.rfind('\n', alert - 1);
    ASSERT_NE(reason, std::string::npos) << r.out;
    EXPECT_NE(r.out.substr(reason, alert - reason).find("404"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("DownloadJreError"), std::string::npos) << r.out;
}

// A command-line program started from another directory: with WorkingDirectory
// "." it starts where the caller is and reads its relative input there.
TEST_F(BootstrapTest, WorkingDirectoryDotKeepsTheCallersDirectory) {
    AppOptions o = searchApp();
    o.javaVM["WorkingDirectory"] = PlistValue::string(".");
    std::string exe = makeApp(dir.path(), o);
    testsupport::writeFile(dir / "project dir/input.txt", "relative input");
    testsupport::ProcessOptions po;
    po.env = env;
    po.cwd = dir / "project dir";
    po.timeoutSeconds = 240;
    auto r = testsupport::run({exe, "--read=input.txt"}, po);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(valueOf(r.out, "user.dir"), dir / "project dir");
    EXPECT_EQ(valueOf(r.out, "read"), "relative input");
    EXPECT_EQ(r.err.find("ALERT-"), std::string::npos) << r.err;
}

// 1,700 jars make a class path longer than one argument may be: a Java 9 or
// later child reads it from an argument file, which goes with the run.
TEST_F(BootstrapTest, AClassPathLongerThanOneArgumentReachesJavaThroughAFile) {
    AppOptions o = searchApp();
    std::string classPath = testsupport::javaClassesDir();
    for (int i = 0; i < 1700; ++i)
        classPath +=
            ":" + (dir / "lib/a library of the application with a long name, number ") + std::to_string(i) + ".jar";
    classPath += ":" + (dir / "lib/quote\" back\\slash\ttab.jar");
    ASSERT_GT(classPath.size(), size_t(131072));
    o.javaVM["ClassPath"] = PlistValue::string(classPath);
    std::string exe = makeApp(dir.path(), o);
    Result r = launch(exe);
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 4000);
    EXPECT_EQ(valueOf(r.out, "classpath.length"), std::to_string(classPath.size()));
    EXPECT_EQ(valueOf(r.out, "classpath.end"), classPath.substr(classPath.size() - 40));
    expectNoAlert(r);
    expectCleanTmp();
}

// Java 8 reads no argument files: such a class path ends the run with an alert
// that names the limit, and its java is never started.
TEST_F(BootstrapTest, AClassPathLongerThanOneArgumentIsRefusedForJava8NamingTheLimit) {
    const std::string home = dir / "jdk8";
    writePlainHome(home);
    testsupport::writeFile(home + "/release", "JAVA_VERSION=\"1.8.0_392\"\n");
    std::filesystem::copy_file(testsupport::jdkHome() + "/lib/libjli.so", home + "/lib/libjli.so",
                               std::filesystem::copy_options::overwrite_existing);
    AppOptions o;
    o.javaVM["SearchSequence"] = testsupport::strings({"EJAVA_HOME"});
    env["JAVA_HOME"] = home;
    std::string classPath = testsupport::javaClassesDir();
    while (classPath.size() < 140000) classPath += ":/opt/tool/lib/library.jar";
    o.javaVM["ClassPath"] = PlistValue::string(classPath);
    Result r = launch(makeApp(dir.path(), o));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("ALERT-INTERNAL"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("at most 131071 bytes in one argument; Java 8"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("probe started"), std::string::npos) << r.out;
    expectCleanTmp();
}
