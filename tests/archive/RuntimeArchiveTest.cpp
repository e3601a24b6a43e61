// Installing a runtime archive: the temporary directory, the extraction into
// jre.bundle with the progress bar, Cancel, and the expansion of packed archives.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "mac_installer/AppDelegate.h"
#include "mac_installer/GzipIndex.h"
#include "platform/Exception.h"
#include "platform/MainQueueLoop.h"
#include "platform/Bundle.h"
#include "tests/archive/TarFixture.h"
#include "tests/discovery/NamespaceChild.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace tarfix;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// These tests are of the unpacking into the temporary directory, which is
// what the launcher does with the runtime cache off; nothing goes near the
// user's own cache, in this process or the children it forks.
[[maybe_unused]] const bool cacheOff = [] {
    ::setenv("VANTORELL_RUNTIME_CACHE", "off", 1);
    ::setenv("XDG_CACHE_HOME", "/nonexistent/vtl-test-cache", 1);
    return true;
}();

struct RecordingBar : platform::ProgressIndicator {
    std::vector<double> values;
    void setDoubleValue(double percent) override { values.push_back(percent); }
    void setIndeterminate() override {}
};

unsigned permOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xffffffff;
}

int64_t uncompressedSize(const std::string& archive) {
    gzFile f = gzopen(archive.c_str(), "rb");
    static char buf[1 << 16];
    int64_t total = 0;
    for (int n; (n = gzread(f, buf, sizeof buf)) > 0;) total += n;
    gzclose(f);
    return total;
}

// What handleTar gave: the bar's values, the outcome ("result PATH", "result
// none", "exception NAME REASON" or "end STATUS KEY INFO"), the temporary
// directory and what was logged.
struct Installation {
    std::vector<double> bars;
    std::string outcome, tempDir, log;
};

std::string outcomeOf(const RuntimeStep& step) {
    if (!step.end) return "result " + step.runtime.value_or("none");
    std::string text = "end " + std::to_string(step.end->status);
    if (step.end->alert) text += " " + step.end->alert->key + " " + step.end->alert->info1.value_or("");
    if (step.end->directory == RunEnd::TemporaryDirectory::keepForInspection) text += " (kept)";
    return text;
}

// Runs handleTar for an application bundle with the given Info.plist, in the
// temporary directory `temp` (none: one is made), then the progress
// operations it queued for the main thread.
Installation install(const TempDir& tmp, const platform::PlistValue& info, const std::string& archive,
                     const std::optional<std::string>& temp = std::nullopt) {
    testsupport::makeDirs(tmp / "App.app/Contents/MacOS");
    info.writeXmlFile(tmp / "App.app/Contents/Info.plist");
    const std::unique_ptr<platform::Bundle> app = platform::Bundle::open(tmp / "App.app");
    AppDelegate delegate;
    delegate.applicationBundle = app.get();
    RecordingBar bar;
    delegate.progressBar = &bar;
    delegate.tempDir = temp;
    Installation out;
    testsupport::StderrCapture log;
    platform::FileManager fileManager;
    try {
        out.outcome = outcomeOf(delegate.handleTar(archive, fileManager));
    } catch (const platform::Exception& e) {
        out.outcome = "exception " + e.name() + (e.reason().empty() ? "" : " " + e.reason());
    }
    platform::drainMainQueue();
    out.log = log.text();
    out.bars = bar.values;
    out.tempDir = delegate.tempDir.value_or("none");
    return out;
}

TEST(HandleTar, InstallsTheMachinesJdkAsARuntimeBundleThatRuns) {
    const std::string jdk = testsupport::jdkHome();
    ASSERT_FALSE(jdk.empty());
    TempDir tmp;
    const std::string staging = tmp / "staging", archive = tmp / "jre.tar.gz";
    testsupport::makeDirs(staging + "/Contents/MacOS");
    testsupport::dict({{"CFBundleExecutable", testsupport::str("libjli.so")}})
        .writeXmlFile(staging + "/Contents/Info.plist");
    fs::create_symlink("../Home/lib/libjli.so", staging + "/Contents/MacOS/libjli.so");
    // The JDK's own tree under Contents/Home, its links kept as they are.
    auto made = testsupport::run({"/usr/bin/tar", "-czf", archive, "--transform", "s,^\\.,Contents/Home,S", "-C",
                                  staging, "Contents", "-C", jdk, "."});
    ASSERT_EQ(made.status, 0) << made.err;
    const int64_t size = uncompressedSize(archive);

    // The declared size as a text, which reads as the number.
    testsupport::EnvGuard env;
    env.set("TMPDIR", tmp.path());
    const auto probe =
        install(tmp, testsupport::dict({{"vtl.jreUncompressedSize", testsupport::str(std::to_string(size))}}), archive);
    ASSERT_EQ(probe.outcome, "result " + probe.tempDir + "/jre.bundle") << probe.log;
    EXPECT_EQ(fs::path(probe.tempDir).parent_path(), fs::path(tmp.path()));
    EXPECT_EQ(permOf(probe.tempDir), 0700u);
    EXPECT_EQ(probe.log.find("ERROR"), std::string::npos) << probe.log;

    const std::string bundle = probe.tempDir + "/jre.bundle";
    auto version = testsupport::run({bundle + "/Contents/Home/bin/java", "-version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_NE(version.err.find("version"), std::string::npos) << version.err;

    // Entry by entry what GNU tar makes of the same archive.
    fs::create_directory(tmp / "reference");
    auto reference = testsupport::run({"/usr/bin/tar", "-xzf", archive, "-C", tmp / "reference"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    auto expected = scanTree(tmp / "reference");
    for (auto& [name, node] : expected)
        if (node.kind == 'f') node.perm |= 0600;
    EXPECT_EQ(scanTree(bundle), expected);
    EXPECT_GT(expected.size(), 300u);

    ASSERT_FALSE(probe.bars.empty());
    for (double v : probe.bars) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_LE(v, 70.0 + 1e-3);
    }
    EXPECT_EQ(probe.bars.back(), 70.0);  // no packed archives: the bar stops at 70
}

TEST(HandleTar, TheBarFollowsTheUncompressedSizeAndStopsAt70) {
    TempDir tmp;
    const std::string tar = dir("Contents/") + file("Contents/zeros", std::string(9000000, '\0')) + end();
    writeFile(tmp / "jre.tar.gz", gzip(tar));
    // A second member: the last trailer then tells only that member's size.
    writeFile(tmp / "members.tar.gz", gzip(tar.substr(0, 4096)) + gzip(tar.substr(4096)));
    const double exact = (tar.size() - 448.0 - 1024) / tar.size() * 100 * 0.7;
    struct Row {
        const char* label;
        const char* archive;
        platform::PlistValue info;
        double top;  // the largest value during the extraction
    };
    const std::vector<Row> rows = {
        // Without a declared size the gzip trailer gives it.
        {"absent", "jre.tar.gz", platform::PlistValue::dictionary({}), exact},
        {"number", "jre.tar.gz",
         testsupport::dict({{"vtl.jreUncompressedSize", platform::PlistValue::integer(int64_t(tar.size()))}}), exact},
        // Unreadable or non-positive values count as absent.
        {"unreadable", "jre.tar.gz", testsupport::dict({{"vtl.jreUncompressedSize", testsupport::str("lots")}}), exact},
        {"zero", "jre.tar.gz", testsupport::dict({{"vtl.jreUncompressedSize", platform::PlistValue::integer(0)}}),
         exact},
        // Too small a size, declared or the default, never drives the bar past 70.
        {"half", "jre.tar.gz",
         testsupport::dict({{"vtl.jreUncompressedSize", platform::PlistValue::integer(int64_t(tar.size() / 2))}}),
         70.0},
        {"default", "members.tar.gz", platform::PlistValue::dictionary({}), 70.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string run = tmp / row.label;
        fs::create_directory(run);
        const auto probe = install(tmp, row.info, tmp / row.archive, run);
        ASSERT_EQ(probe.outcome, "result " + run + "/jre.bundle") << probe.log;
        ASSERT_GE(probe.bars.size(), 3u);
        EXPECT_NEAR(*std::max_element(probe.bars.begin(), probe.bars.end() - 1), row.top, 0.05);
        EXPECT_LE(*std::max_element(probe.bars.begin(), probe.bars.end()), 70.0);
        EXPECT_EQ(probe.bars.back(), 70.0);
        EXPECT_EQ(fs::file_size(run + "/jre.bundle/Contents/zeros"), 9000000u);
    }
}

// An archive of many small files reports before every file; the bar gets a
// bounded number of those values (each costs the main thread a wake-up), and
// still runs to the end of the stage.
TEST(HandleTar, ManySmallFilesMoveTheBarInBoundedSteps) {
    TempDir tmp;
    std::string tar = dir("Contents/");
    for (int i = 0; i < 4000; ++i) tar += file("Contents/d" + std::to_string(i % 40) + "/f" + std::to_string(i), "x");
    writeFile(tmp / "jre.tar.gz", gzip(tar + end()));
    fs::create_directory(tmp / "run");
    const auto probe = install(tmp, platform::PlistValue::dictionary({}), tmp / "jre.tar.gz", tmp / "run");
    ASSERT_EQ(probe.outcome, "result " + tmp / "run/jre.bundle") << probe.log;
    EXPECT_TRUE(fs::exists(tmp / "run/jre.bundle/Contents/d39/f3999"));
    EXPECT_LE(probe.bars.size(), 70 / 0.04 + 3);
    EXPECT_GE(probe.bars.size(), 100u);
    EXPECT_TRUE(std::is_sorted(probe.bars.begin(), probe.bars.end()));
    EXPECT_EQ(probe.bars.back(), 70.0);
}

// Sets up a forked child with a private mount namespace and a tmpfs of the
// given size (KiB) on mountPoint; the reason when it cannot.
std::string enterSmallDisk(const std::string& mountPoint, int kib) {
    const std::string size = "size=" + std::to_string(kib) + "k";
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("make / private: ") + std::strerror(errno);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, size.c_str()) != 0)
        return std::string("mount tmpfs: ") + std::strerror(errno);
    return {};
}

// An extraction that fails ends in the internal error with its cause, and an
// archive that cannot fit is refused before anything is written.
TEST(HandleTar, AFailedExtractionIsAFailure) {
    TempDir tmp;
    const std::string files = dir("Contents/") + file("Contents/a", noise(600000, 1)) +
                              file("Contents/b", noise(600000, 2)) + file("Contents/last", noise(600000, 3)) + end();
    const std::string gz = gzip(files);
    writeFile(tmp / "cut.tar.gz", gz.substr(0, gz.size() * 8 / 10));
    writeFile(tmp / "text.tar.gz", "neither gzip nor tar, only text\n");
    writeFile(tmp / "links.tar.gz", gzip(dir("Contents/") + linkEntry("Contents/l", "x") + end()));
    writeFile(tmp / "full.tar.gz", gz);
    writeFile(tmp / "zeros.tar.gz", gzip(dir("Contents/") + file("Contents/z", std::string(3000000, '\0')) + end()));
    // An indexed archive whose second member's size reaches into the third.
    std::string lying = indexedGzip(files, 300000);
    const auto second = gzindex::parseHeader(reinterpret_cast<const uint8_t*>(lying.data()), lying.size())->memberSize;
    lying[second + 17] = static_cast<char>(lying[second + 17] + 1);  // 256 bytes more
    writeFile(tmp / "lying.tar.gz", lying);
    const auto declared = [](int64_t size) {
        return testsupport::dict({{"vtl.jreUncompressedSize", platform::PlistValue::integer(size)}});
    };
    struct Row {
        const char* label;
        const char* archive;
        platform::PlistValue info;
        int diskKiB;         // 0: the test's own directory
        std::string reason;  // "%T" stands for the temporary directory, "%A" for the archive
        bool nothingWritten = false;
    };
    const std::vector<Row> rows = {
        {"cut", "cut.tar.gz", declared(int64_t(files.size())), 0,
         "the runtime archive could not be unpacked: %A: the archive ends before its last entry"},
        {"lying index", "lying.tar.gz", platform::PlistValue::dictionary({}), 0,
         "the runtime archive could not be unpacked: %A: the member at byte "},
        {"text", "text.tar.gz", platform::PlistValue::dictionary({}), 0,
         "the runtime archive is damaged: it is neither gzip nor tar"},
        {"no files", "links.tar.gz", platform::PlistValue::dictionary({}), 0,
         "the runtime archive is damaged: it holds no files"},
        // A declared size that fits lets the extraction start; the disk fills on the last entry.
        {"full", "full.tar.gz", declared(1000), 1500,
         "the runtime archive could not be unpacked: %T/jre.bundle/Contents/last: No space left on device"},
        {"declared too large", "full.tar.gz", declared(int64_t(files.size())), 1024,
         "the runtime archive could not be unpacked: it needs " + std::to_string(files.size()) + " bytes and %T has "},
        // Without a declared size the trailer's counts.
        {"trailer too large", "zeros.tar.gz", platform::PlistValue::dictionary({}), 1024,
         "the runtime archive could not be unpacked: it needs 3002368 bytes and %T has ", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string run = tmp / (std::string("run-") + row.label);
        fs::create_directory(run);
        std::string outcome, written, log;
        if (row.diskKiB) {
            // The small disk lives in a child's mount namespace: what it wrote
            // is looked at there.
            const std::string work = tmp / (std::string("child-") + row.label);
            testsupport::makeDirs(work);
            const discoverytest::ChildOutcome child = discoverytest::runInChild(
                work, [&] { return enterSmallDisk(run, row.diskKiB); },
                [&] {
                    const Installation in = install(tmp, row.info, tmp / row.archive, run);
                    return "outcome=" + in.outcome + "\nwritten=" + (fs::exists(run + "/jre.bundle") ? "1" : "0") +
                           "\n";
                });
            if (child.skipped) GTEST_SKIP() << "cannot mount a small disk: " << child.skipReason;
            ASSERT_EQ(child.status, 0) << child.log;
            outcome = child.report.at("outcome");
            written = child.report.at("written");
            log = child.log;
        } else {
            const Installation in = install(tmp, row.info, tmp / row.archive, run);
            outcome = in.outcome;
            written = fs::exists(run + "/jre.bundle") ? "1" : "0";
            log = in.log;
        }
        std::string reason = row.reason;
        for (auto [marker, value] : {std::pair{"%T", run}, std::pair{"%A", tmp / row.archive}})
            if (auto at = reason.find(marker); at != std::string::npos) reason.replace(at, 2, value);
        EXPECT_EQ(outcome.rfind("exception JreUnpackError " + reason, 0), 0u) << outcome << "\n" << log;
        if (row.nothingWritten) {
            EXPECT_EQ(written, "0");
        }
    }
}

// The archive arrives through a FIFO, so that Cancel comes while the
// extraction waits for the rest of it.
TEST(HandleTar, CancelDuringTheExtractionThrowsAtTheNextReport) {
    TempDir tmp;
    std::string tar = dir("Contents/");
    for (int i = 0; i < 8; ++i) tar += file("Contents/f" + std::to_string(i), noise(100000, i + 1));
    const std::string gz = gzip(tar + end());
    const std::string fifo = tmp / "jre.tar.gz";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::signal(SIGPIPE, SIG_IGN);  // the rest of the archive may find the reader gone

    AppDelegate delegate;
    RecordingBar bar;
    delegate.progressBar = &bar;
    delegate.tempDir = tmp.path();
    std::optional<std::string> result;
    std::optional<platform::Exception> thrown;
    std::thread worker([&] {
        platform::FileManager fileManager;
        try {
            result = delegate.handleTar(fifo, fileManager).runtime;
        } catch (const platform::Exception& e) {
            thrown = e;
        }
    });
    const int out = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(out, 0);
    const size_t half = gz.size() / 2;
    ASSERT_EQ(::write(out, gz.data(), half), static_cast<ssize_t>(half));
    // The main thread's side: the bar moves, then the user presses Cancel.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (bar.values.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        platform::waitForMainQueueOperation(50);
        platform::drainMainQueue();
    }
    ASSERT_GE(bar.values.size(), 3u);
    delegate.cancelled = true;
    (void)!::write(out, gz.data() + half, gz.size() - half);
    ::close(out);
    worker.join();
    platform::drainMainQueue();

    ASSERT_TRUE(thrown.has_value());
    EXPECT_EQ(thrown->name(), "VantorellCancelled");
    EXPECT_EQ(thrown->reason(), "");
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(fs::exists(tmp / "jre.bundle/Contents/f7"));
    EXPECT_TRUE(fs::exists(tmp / "jre.bundle/Contents/f0"));
}

TEST(HandleTar, MakesAPrivateTemporaryDirectoryOrUsesTheOneItHas) {
    TempDir tmp;
    writeFile(tmp / "a.tar.gz", gzip(dir("Contents/Home/") + file("Contents/Home/release", "17") + end()));
    testsupport::EnvGuard env;
    env.set("TMPDIR", tmp.path());
    platform::FileManager fileManager;

    const auto first = AppDelegate::createTemporaryDirectory(fileManager);
    const auto second = AppDelegate::createTemporaryDirectory(fileManager);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(fs::path(*first).parent_path(), fs::path(tmp.path()));
    EXPECT_EQ(permOf(*first), 0700u);

    {
        AppDelegate delegate;  // no directory yet: one is made
        const auto bundle = delegate.handleTar(tmp / "a.tar.gz", fileManager).runtime;
        ASSERT_TRUE(delegate.tempDir && bundle);
        EXPECT_EQ(*bundle, *delegate.tempDir + "/jre.bundle");
        EXPECT_EQ(permOf(*delegate.tempDir), 0700u);
        EXPECT_EQ(readFile(*bundle + "/Contents/Home/release"), "17");
    }
    {
        AppDelegate delegate;  // after a download: jre.bundle goes beside the archive
        delegate.tempDir = *first;
        writeFile(*first + "/jre.tar.gz", readFile(tmp / "a.tar.gz"));
        EXPECT_EQ(delegate.handleTar(*first + "/jre.tar.gz", fileManager).runtime, *first + "/jre.bundle");
        EXPECT_EQ(readFile(*first + "/jre.bundle/Contents/Home/release"), "17");
    }
    {
        // A relative TMPDIR still gives an absolute directory, which survives a change of directory.
        const std::string cwd = fs::current_path().string();
        fs::current_path(tmp.path());
        testsupport::EnvGuard relative;
        relative.set("TMPDIR", "rel");
        testsupport::makeDirs(tmp / "rel");
        const auto made = AppDelegate::createTemporaryDirectory(fileManager);
        fs::current_path(cwd);
        ASSERT_TRUE(made);
        EXPECT_EQ(fs::path(*made).parent_path(), fs::path(tmp / "rel"));
        EXPECT_TRUE(fs::is_directory(*made));
    }
    {
        testsupport::EnvGuard missing;
        missing.set("TMPDIR", tmp / "missing");
        AppDelegate delegate;
        EXPECT_FALSE(AppDelegate::createTemporaryDirectory(fileManager));
        EXPECT_FALSE(delegate.handleTar(tmp / "a.tar.gz", fileManager).runtime);
        EXPECT_FALSE(fs::exists(tmp / "missing"));
    }
}

TEST(HandleTar, TheRuntimeHomeIsContentsHomeJreWhenThatExists) {
    TempDir tmp;
    platform::FileManager fileManager;
    testsupport::makeDirs(tmp / "a/Contents/Home");
    testsupport::makeDirs(tmp / "b/Contents/Home/jre");
    EXPECT_EQ(AppDelegate::getJreLocation(tmp / "a", fileManager), tmp / "a/Contents/Home");
    EXPECT_EQ(AppDelegate::getJreLocation(tmp / "b", fileManager), tmp / "b/Contents/Home/jre");
    EXPECT_EQ(AppDelegate::getJreLocation(tmp / "none", fileManager), tmp / "none/Contents/Home");
}

// A stand-in for the runtime's expansion tool: "-r PACK JAR" writes the jar and
// removes the pack file, or fails with status 1.
std::string toolEntry(const std::string& home, bool fails) {
    return file(home + "/bin/unpack200",
                fails ? "#!/bin/sh\nexit 1\n" : "#!/bin/sh\n[ \"$1\" = -r ] && cp \"$2\" \"$3\" && rm \"$2\"\n",
                "0000755");
}

TEST(HandleTar, ExpandsPackedArchivesOfTheRuntimeHomeOnTheUpperBar) {
    TempDir tmp;
    writeFile(tmp / "a.tar.gz",
              gzip(dir("Contents/Home/bin/") + dir("Contents/Home/lib/ext/") + dir("Contents/Home/jre/bin/") +
                   dir("Contents/Home/jre/lib/") + toolEntry("Contents/Home/jre", false) +
                   file("Contents/Home/jre/lib/rt.jar.pack", "rt") + file("Contents/Home/jre/lib/jsse.jar.pack", "js") +
                   // Outside the runtime home (Contents/Home/jre): stays packed.
                   file("Contents/Home/lib/x.jar.pack", "x") + end()));
    AppDelegate delegate;
    RecordingBar bar;
    delegate.progressBar = &bar;
    delegate.tempDir = tmp.path();
    platform::FileManager fileManager;
    EXPECT_EQ(delegate.handleTar(tmp / "a.tar.gz", fileManager).runtime, tmp / "jre.bundle");
    platform::drainMainQueue();
    const std::string home = tmp / "jre.bundle/Contents/Home";
    EXPECT_EQ(readFile(home + "/jre/lib/rt.jar"), "rt");
    EXPECT_EQ(readFile(home + "/jre/lib/jsse.jar"), "js");
    EXPECT_FALSE(fs::exists(home + "/jre/lib/rt.jar.pack"));
    EXPECT_TRUE(fs::exists(home + "/lib/x.jar.pack"));
    EXPECT_FALSE(fs::exists(home + "/lib/x.jar"));
    ASSERT_GE(bar.values.size(), 3u);
    EXPECT_EQ(bar.values[bar.values.size() - 3], 70.0);  // the extraction's end
    EXPECT_DOUBLE_EQ(bar.values[bar.values.size() - 2], 85.0);
    EXPECT_DOUBLE_EQ(bar.values.back(), 100.0);
}

// As vendors ship them: everything under one top folder that is a plain home.
TEST(HandleTar, AVendorArchiveIsInstalledAsTheHomeOfItsTopFolderAndExpandedThere) {
    TempDir tmp;
    writeFile(tmp / "a.tar.gz", gzip(dir("jdk8u402/") + file("jdk8u402/release", "JAVA_VERSION=\"1.8.0_402\"\n") +
                                     dir("jdk8u402/bin/") + dir("jdk8u402/lib/") + toolEntry("jdk8u402", false) +
                                     file("jdk8u402/lib/rt.jar.pack", "rt") + end()));
    AppDelegate delegate;
    delegate.tempDir = tmp.path();
    platform::FileManager fileManager;
    EXPECT_EQ(delegate.handleTar(tmp / "a.tar.gz", fileManager).runtime, tmp / "jre.bundle/jdk8u402");
    EXPECT_EQ(readFile(tmp / "jre.bundle/jdk8u402/lib/rt.jar"), "rt");
    EXPECT_FALSE(fs::exists(tmp / "jre.bundle/jdk8u402/lib/rt.jar.pack"));
}

// The run ends there: with the internal error, its directory kept as it stands.
TEST(HandleTar, AFailedExpansionEndsTheRunWithTheInternalError) {
    TempDir tmp;
    writeFile(tmp / "a.tar.gz",
              gzip(dir("Contents/Home/bin/") + dir("Contents/Home/lib/") + toolEntry("Contents/Home", true) +
                   file("Contents/Home/lib/rt.jar.pack", "rt") + end()));
    fs::create_directory(tmp / "run");
    const auto probe = install(tmp, platform::PlistValue::dictionary({}), tmp / "a.tar.gz", tmp / "run");
    EXPECT_EQ(probe.outcome, "end 1 lumox.InternalError could not run unpack200 (kept)") << probe.log;
    EXPECT_TRUE(fs::exists(tmp / "run/jre.bundle/Contents/Home/lib/rt.jar.pack"));  // nothing cleaned up
}

}  // namespace
