// Single files: `vtl-bundle pack` writes the starter, the bundle and the
// trailer; started, the file runs the bundle inside as it runs unpacked,
// keeps it in the cache, and refuses a damaged file before anything runs.
// The starter needs no shared library but the C library's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "mac_installer/GzipIndex.h"
#include "mac_installer/RuntimeCache.h"
#include "mac_installer/SingleFile.h"
#include "platform/UniqueFd.h"
#include "tests/archive/TarFixture.h"
#include "tests/bundle_tool/BundleToolSupport.h"

using testsupport::entriesBelow;

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// Tail of the refusal alert. The tests put the name of the started file before it, so a match also
// proves which file the alert names.
constexpr const char* kDamaged = "is damaged and cannot be started. Download it again.";

// The digests (entries) in the cache's bundle store, staging included.
std::vector<std::string> cacheEntries(const std::string& cacheHome) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cacheHome + "/vantorell/bundles", ec)) {
        const std::string name = e.path().filename().string();
        // The bookkeeping names do not count as entries and may outlive a run. Any other name
        // counts, so a staging directory left behind makes an expected empty or one-entry list
        // fail.
        if (name != ".records" && name != ".locks") out.push_back(name);
    }
    return out;
}

singlefile::Look lookAtFile(const std::string& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    ::fstat(fd.get(), &st);
    // The ELF header tells where the program's own image ends. lookAt gets that end with the file
    // size, which is how a plain launcher can be told from a file with something appended. A file
    // shorter than the header fails the expectation here.
    unsigned char header[singlefile::kElfHeaderSize] = {};
    EXPECT_EQ(::pread(fd.get(), header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
    return singlefile::lookAt(fd.get(), static_cast<uint64_t>(st.st_size), singlefile::elfImageEnd(header));
}

// One bundle made and packed for the whole suite.
struct Packed {
    // Holds the unpacked bundle, the single file made from it, the launcher inside the bundle and
    // the starter that opens the single file.
    testsupport::TempDir dir;
    std::string app, file, launcher, starter;
    // Also the offset of the payload in the packed file, since the starter is written first. The
    // damage cases cut and flip bytes relative to it.
    uint64_t starterSize = 0;
};
// Set only between SetUpTestSuite and TearDownTestSuite. Tests share it and must not change what
// it points to: those that edit the bundle or alter the file work on a copy.
Packed* packed = nullptr;

class PackTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        packed = new Packed;
        const std::string jar = packed->dir / "p.jar";
        ASSERT_EQ(testsupport::run({testsupport::jdkHome() + "/bin/jar", "--create", "--file", jar, "-C",
                                    testsupport::javaClassesDir(), "PrintSingleFile.class"})
                      .status,
                  0);
        packed->app = packed->dir / "Tool.app";
        // The java option makes the program end with status 3. The tests rely on this: 3 means
        // that the program inside ran with the bundle's own options, 1 that the start was refused.
        auto r = bundletest::vtlBundle({"create", "--name", "Tool", "--main-class", "PrintSingleFile", "--jar", jar,
                                        "--java-option", "-Dvtl.test.exit=3", "--search", "R:" + testsupport::jdkHome(),
                                        "--out", packed->app});
        ASSERT_EQ(r.status, 0) << r.err;
        // Without --out the file lands beside the bundle, with .run in place of .app, and its path
        // is the one line printed.
        r = bundletest::vtlBundle({"pack", packed->app});
        ASSERT_EQ(r.status, 0) << r.err;
        packed->file = packed->dir / "Tool.run";
        EXPECT_EQ(r.out, packed->file + "\n");
        packed->launcher = packed->app + "/Contents/MacOS/Tool";
        // The starter is looked for in the directory of the vtl-bundle executable, so both must be
        // built into the same place.
        packed->starter = (fs::path(VTL_BUNDLE_PATH).parent_path() / "vtl-single").string();
        packed->starterSize = fs::file_size(packed->starter);
    }
    static void TearDownTestSuite() {
        delete packed;
        packed = nullptr;
    }

    void SetUp() override {
        fs::create_directories(tmp());
        fs::create_directories(cacheHome());
    }
    std::string tmp() const { return work / "tmp"; }
    std::string cacheHome() const { return work / "cache"; }
    testsupport::ProcessOptions options(const std::string& stdinData = "typed\n") const {
        testsupport::ProcessOptions o;
        o.env = testsupport::childEnvironment(work.path(), {{"TMPDIR", tmp()}, {"XDG_CACHE_HOME", cacheHome()}});
        o.stdinData = stdinData;
        o.timeoutSeconds = 60;
        return o;
    }
    // Nothing of a run is left: no directory in TMPDIR, no entry or staging in the cache.
    void expectNothingLeft() const {
        EXPECT_EQ(entriesBelow(tmp()), std::vector<std::string>());
        EXPECT_EQ(cacheEntries(cacheHome()), std::vector<std::string>());
    }

    // GoogleTest builds a new fixture object for each test, so this directory is new each time and
    // the first start in a test really is a first start.
    testsupport::TempDir work;
};

TEST_F(PackTest, WritesTheStarterThenThePayloadThenTheTrailer) {
    struct stat st {};
    ASSERT_EQ(::stat(packed->file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    const std::string bytes = readFile(packed->file);
    EXPECT_EQ(bytes.substr(0, packed->starterSize), readFile(packed->starter));
    const singlefile::Look look = lookAtFile(packed->file);
    ASSERT_EQ(look.kind, singlefile::Look::Kind::singleFile) << look.problem;
    EXPECT_EQ(look.trailer.payloadOffset, packed->starterSize);
    EXPECT_EQ(look.trailer.launcherName, "Tool");
    EXPECT_EQ(look.trailer.payloadOffset + look.trailer.payloadLength + singlefile::kTrailerSize, bytes.size());
    cache::Sha256 digest;
    digest.add(bytes.data() + look.trailer.payloadOffset, look.trailer.payloadLength);
    EXPECT_EQ(singlefile::hexOf(look.trailer.sha256), digest.hex());
    // A small payload is an indexed archive of stored blocks, whose members
    // the starter copies out side by side; a large one (as under the
    // sanitizers, whose launcher is larger) one plain deflated member.
    const auto* payload = reinterpret_cast<const uint8_t*>(bytes.data() + look.trailer.payloadOffset);
    const std::optional<gzindex::MemberHeader> first = gzindex::parseHeader(payload, look.trailer.payloadLength);
    if (look.trailer.unpackedLength <= (8u << 20)) {
        ASSERT_TRUE(first.has_value());
        EXPECT_LT(first->memberSize, look.trailer.payloadLength);
        EXPECT_GE(look.trailer.payloadLength, look.trailer.unpackedLength);
        EXPECT_LT(look.trailer.payloadLength, look.trailer.unpackedLength + look.trailer.unpackedLength / 100);
    } else if (look.trailer.unpackedLength > (9u << 20)) {
        EXPECT_FALSE(first.has_value());
        EXPECT_GT(look.trailer.unpackedLength, look.trailer.payloadLength);
    }

    // check reads it whole and finds nothing; a plain launcher is no single file.
    auto r = bundletest::vtlBundle({"check", packed->file});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lookAtFile(packed->launcher).kind, singlefile::Look::Kind::plain);
    for (const std::string& plain : {packed->launcher, packed->starter}) {
        r = bundletest::vtlBundle({"check", plain});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("not a single file"), std::string::npos) << r.out;
    }
    // The starter alone has nothing to start.
    r = testsupport::run({packed->starter}, options());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vtl-single " + std::string(kDamaged)), std::string::npos) << r.err;
    expectNothingLeft();
}

// The payload holds Contents/MacOS (the launcher and its modules, the window's
// among them) before anything else, so that the starter can show its window
// while the rest unpacks: here before what sorts first by name.
// The entries of a single file's payload, in their order, as tar lists them.
std::vector<std::string> payloadNames(const std::string& file, const std::string& scratch) {
    const std::string bytes = readFile(file);
    const singlefile::Look look = lookAtFile(file);
    EXPECT_EQ(look.kind, singlefile::Look::Kind::singleFile) << look.problem;
    writeFile(scratch, bytes.substr(look.trailer.payloadOffset, look.trailer.payloadLength));
    const auto listed = testsupport::run({"tar", "-tzf", scratch});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> names;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
}

TEST_F(PackTest, ThePayloadStartsWithContentsMacOS) {
    const std::string app = work / "Order.app";
    fs::copy(packed->app, app, fs::copy_options::recursive);
    writeFile(app + "/Aaa/early", "x");
    writeFile(app + "/Contents/Frameworks/early", "x");
    writeFile(app + "/Contents/Home/early", "x");
    ASSERT_EQ(bundletest::vtlBundle({"pack", app}).status, 0);
    const std::vector<std::string> names = payloadNames(work / "Order.run", work / "payload.tar.gz");
    ASSERT_GT(names.size(), 4u);
    EXPECT_EQ(names[0], "Order.app/");
    EXPECT_EQ(names[1], "Order.app/Contents/");
    EXPECT_EQ(names[2], "Order.app/Contents/MacOS/");
    size_t macos = 3;
    while (macos < names.size() && names[macos].starts_with("Order.app/Contents/MacOS/")) ++macos;
    EXPECT_NE(std::find(names.begin() + 3, names.begin() + macos, "Order.app/Contents/MacOS/Tool"),
              names.begin() + macos);
    for (size_t i = macos; i < names.size(); ++i)
        EXPECT_FALSE(names[i].starts_with("Order.app/Contents/MacOS/")) << names[i];
    for (const char* early : {"Order.app/Aaa/early", "Order.app/Contents/Frameworks/early",
                              "Order.app/Contents/Home/early", "Order.app/Contents/Info.plist"})
        EXPECT_NE(std::find(names.begin() + macos, names.end(), early), names.end()) << early;
}

// The file cannot be changed without failing its digest, so what its launcher
// will never load is left out: ISA-L without a runtime archive or a download
// location, the download module without a download location. The check of
// each file says nothing is missing.
TEST_F(PackTest, WhatTheLauncherNeverLoadsIsLeftOut) {
    const std::string isal = std::string("Contents/MacOS/") + VTL_ISAL_SONAME;
    const std::string download = "Contents/MacOS/libvtl-download.so";
    ASSERT_TRUE(fs::exists(packed->app + "/" + isal)) << "the bundle itself carries it";
    ASSERT_TRUE(fs::exists(packed->app + "/" + download));

    const std::string downloading = work / "Download.app";
    fs::copy(packed->app, downloading, fs::copy_options::recursive);
    platform::PlistValue::Dictionary info =
        *platform::PlistValue::readFile(downloading + "/Contents/Info.plist")->dictionaryValue();
    info["vtl.jreLocation"] = platform::PlistValue::string("https://example.com/jre.tar.gz");
    info["vtl.jreSha256"] = platform::PlistValue::string(std::string(64, 'a'));
    ASSERT_TRUE(platform::PlistValue::dictionary(info).writeXmlFile(downloading + "/Contents/Info.plist"));
    ASSERT_EQ(bundletest::vtlBundle({"pack", downloading}).status, 0);

    // A runtime archive in the bundle: a runtime bundle's Contents with a java.
    const std::string archived = work / "Archive.app";
    fs::copy(packed->app, archived, fs::copy_options::recursive);
    writeFile(work / "rt/Contents/Home/bin/java", "#!/bin/sh\n", 0755);
    writeFile(work / "rt/Contents/Home/release", "JAVA_VERSION=\"17.0.2\"\n");
    fs::create_directories(archived + "/Contents/Resources/app");
    ASSERT_EQ(testsupport::run(
                  {"tar", "-czf", archived + "/Contents/Resources/app/jre.tar.gz", "-C", work / "rt", "Contents"})
                  .status,
              0);
    const auto archivePacked = bundletest::vtlBundle({"pack", archived});
    ASSERT_EQ(archivePacked.status, 0) << archivePacked.err;

    struct Case {
        std::string file, top;
        bool isal, download;
    };
    for (const Case& c :
         {Case{packed->file, "Tool.app/", false, false}, Case{work / "Download.run", "Download.app/", true, true},
          Case{work / "Archive.run", "Archive.app/", true, false}}) {
        SCOPED_TRACE(c.file);
        const std::vector<std::string> names = payloadNames(c.file, work / "payload.tar.gz");
        auto has = [&](const std::string& path) {
            return std::find(names.begin(), names.end(), c.top + path) != names.end();
        };
        EXPECT_EQ(has(isal), c.isal);
        EXPECT_EQ(has(download), c.download);
        EXPECT_TRUE(has("Contents/MacOS/libplist-2.0.so.3"));
        EXPECT_TRUE(has("Contents/MacOS/libvtl-gui.so"));
        const auto checked = bundletest::vtlBundle({"check", c.file});
        EXPECT_EQ(checked.status, 0) << checked.err;
        EXPECT_EQ(checked.err.find("missing"), std::string::npos) << checked.err;
    }
}

// A downloaded file has nothing beside it: the starter may need no shared
// library that a machine lacks. (The sanitizers' builds link their runtimes.)
TEST_F(PackTest, TheStarterNeedsOnlyTheCLibrary) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The skip returns from the test here, so the code below is compiled in these builds but not
    // run.
    GTEST_SKIP() << "the sanitizers' runtimes are shared libraries";
#endif
    const auto r = testsupport::run({"readelf", "--dynamic", "--wide", packed->starter});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> needed;
    // readelf prints each needed library as a line with (NEEDED) and the name in brackets. For
    // [libc.so.6] the brackets are 10 characters apart, so the substring takes the 9 between them.
    for (size_t at = r.out.find("(NEEDED)"); at != std::string::npos; at = r.out.find("(NEEDED)", at + 1)) {
        const size_t open = r.out.find('[', at), close = r.out.find(']', open);
        needed.push_back(r.out.substr(open + 1, close - open - 1));
    }
    // With an empty list the loop below would pass without checking anything, for example if the
    // output format differed.
    ASSERT_FALSE(needed.empty()) << r.out;
    for (const std::string& lib : needed)
        EXPECT_TRUE(lib.starts_with("libc.so.") || lib.starts_with("libm.so.") || lib.starts_with("ld-linux")) << lib;
    // A RUNPATH names extra directories for the loader to search, which need not exist on the
    // machine that runs the file.
    EXPECT_EQ(r.out.find("RUNPATH"), std::string::npos) << r.out;
}

TEST_F(PackTest, RefusesABundleWithErrorsAndLeavesNothing) {
    const std::string app = work / "Broken.app";
    // The bundle is copied because the edit would otherwise break the one shared by the other
    // tests.
    fs::copy(packed->app, app, fs::copy_options::recursive);
    bundletest::editInfo(app,
                         [](bundletest::Dictionary&, bundletest::Dictionary& javaVM) { javaVM.erase("MainClass"); });
    const auto r = bundletest::vtlBundle({"pack", app, "--out", work / "out/Broken.run"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error: JavaVM.MainClass"), std::string::npos) << r.err;
    // The output directory did not exist before, so its absence shows that the refused pack left
    // neither a file nor the folder for it.
    EXPECT_FALSE(fs::exists(work / "out"));
}

// The run through a link from a folder with spaces: the arguments, input and
// status of the program, the file named to it, and its bundle kept in the
// cache, so that the second start unpacks nothing.
TEST_F(PackTest, RunsTheBundleInsideAndKeepsItInTheCache) {
    const std::string folder = work / "my downloads";
    fs::create_directories(folder);
    fs::copy_file(packed->file, folder + "/Tool.run");
    fs::create_symlink(folder + "/Tool.run", work / "tool link");
    // Options beside the downloaded file are not the bundle's.
    writeFile(folder + "/Tool.vmoptions", "-Dvtl.test.exit=9\n");

    // Status 3 rather than 9 proves that the options file beside the download was not read.
    auto r = testsupport::run({work / "tool link", "one", "two words"}, options());
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("arg[0]=one\narg[1]=two words\nstdin=typed\n"), std::string::npos) << r.out;
    // The program is told the real path of the file, not the link it was started through.
    EXPECT_NE(r.out.find("vtl.launcherFile=" + folder + "/Tool.run\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("VTL_LAUNCHER_FILE=" + folder + "/Tool.run\n"), std::string::npos) << r.out;
    // The cache entry is named by the payload digest from the trailer, so the expected path can be
    // worked out without asking the launcher. Another payload would get another entry.
    const std::string digest = singlefile::hexOf(lookAtFile(packed->file).trailer.sha256);
    const std::string bundle = cacheHome() + "/vantorell/bundles/" + digest + "/bundle/Tool.app";
    EXPECT_NE(r.out.find("java.class.path=" + bundle + "/Contents/"), std::string::npos) << r.out;
    // Exactly one entry means that no staging directory remains next to the finished one.
    EXPECT_EQ(cacheEntries(cacheHome()), std::vector<std::string>{digest});
    EXPECT_EQ(entriesBelow(tmp()), std::vector<std::string>());

    struct stat before {
    }, after{};
    ASSERT_EQ(::stat((bundle + "/Contents/MacOS/Tool").c_str(), &before), 0);
    // The payload carried the bundle's launcher itself.
    EXPECT_EQ(readFile(bundle + "/Contents/MacOS/Tool"), readFile(packed->launcher));
    r = testsupport::run({folder + "/Tool.run", "again"}, options("second\n"));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.out.find("arg[0]=again\nstdin=second\n"), std::string::npos) << r.out;
    ASSERT_EQ(::stat((bundle + "/Contents/MacOS/Tool").c_str(), &after), 0);
    // An unpacked replacement would be a new file with a new inode and time. Both staying the same
    // shows that the second start used the kept bundle.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    // With the cache off: a directory of the run's own, removed at its end.
    auto off = options();
    // The class path must now lie under TMPDIR in a vtl-run- directory, which must be gone once
    // the program has ended.
    off.env["VANTORELL_RUNTIME_CACHE"] = "off";
    r = testsupport::run({folder + "/Tool.run"}, off);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.out.find("java.class.path=" + tmp() + "/vtl-run-"), std::string::npos) << r.out;
    EXPECT_EQ(entriesBelow(tmp()), std::vector<std::string>());
}

// Started from the cache, the file's process becomes the launcher inside
// (a process start less), which keeps the entry locked while the program
// runs, so that no eviction takes it; the lock goes with the process.
TEST_F(PackTest, FromTheCacheTheLauncherTakesTheProcessOverAndKeepsTheEntryLocked) {
    ASSERT_EQ(testsupport::run({packed->file}, options()).status, 3);
    const std::string entry =
        cacheHome() + "/vantorell/bundles/" + singlefile::hexOf(lookAtFile(packed->file).trailer.sha256);
    auto o = options();
    o.env["VTL_TEST_WAIT_FOR"] = work / "go";
    testsupport::Child child({packed->file}, o);
    ASSERT_TRUE(child.waitFor(
        [](const std::string& out, const std::string&) { return out.find("java.class.path=") != std::string::npos; },
        std::chrono::seconds(60)))
        << child.err();
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(child.pid()) + "/exe"),
              fs::canonical(entry + "/bundle/Tool.app/Contents/MacOS/Tool"));
    const platform::UniqueFd entryFd(::open(entry.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(entryFd);
    EXPECT_NE(::flock(entryFd.get(), LOCK_EX | LOCK_NB), 0) << "locked while the program runs";
    writeFile(work / "go", "");
    EXPECT_EQ(child.wait(), 3) << child.err();
    EXPECT_EQ(::flock(entryFd.get(), LOCK_EX | LOCK_NB), 0) << "free once it has ended";
}

TEST_F(PackTest, EightFirstStartsAtOnceMakeOneEntry) {
    std::vector<std::unique_ptr<testsupport::Child>> children;
    // All eight are started before the first is waited for, so they meet an empty cache together.
    // Each has its own argument, which shows that none got the output or arguments of another.
    for (int i = 0; i < 8; ++i)
        children.push_back(std::make_unique<testsupport::Child>(
            std::vector<std::string>{packed->file, "start " + std::to_string(i)}, options()));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(children[i]->wait(std::chrono::seconds(60)), 3) << children[i]->err();
        EXPECT_NE(children[i]->out().find("arg[0]=start " + std::to_string(i) + "\n"), std::string::npos);
    }
    // Whoever loses the race must still run its program and must leave no second entry or staging
    // directory.
    EXPECT_EQ(cacheEntries(cacheHome()).size(), 1u);
    EXPECT_EQ(entriesBelow(tmp()), std::vector<std::string>());
}

// A file whose payload is `payload` and whose trailer is sound for it.
std::string singleFileWith(const std::string& launcher, const std::string& payload, uint64_t unpacked) {
    singlefile::Trailer t;
    t.launcherName = "Tool";
    // The payload follows the launcher directly, so the offset is simply the launcher's size.
    t.payloadOffset = launcher.size();
    t.payloadLength = payload.size();
    t.unpackedLength = unpacked;
    cache::Sha256 digest;
    digest.add(payload.data(), payload.size());
    // The digest is correct for the given payload, so a refusal of such a file must come from what
    // the payload holds, not from a checksum mismatch.
    t.sha256 = *singlefile::digestOf(digest.hex());
    const auto trailer = singlefile::encodeTrailer(t);
    return launcher + payload + std::string(reinterpret_cast<const char*>(trailer.data()), trailer.size());
}

// Writes eight bytes, lowest first: 0x0102 becomes 02 01 and six zero bytes. The string must
// already reach at least eight bytes past the offset, as nothing is appended.
void putLe(std::string& s, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i, v >>= 8) s[at + i] = static_cast<char>(v & 0xff);
}

// What zlib's gzip reader reads from the file at path, all of its members.
std::string gunzipped(const std::string& path) {
    std::string out;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return out;
    char buffer[1 << 16];
    for (int n; (n = gzread(f, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    gzclose(f);
    return out;
}

// A single file whose trailer gives the digest of `bytes` instead of its payload's.
std::string withDigestOf(std::string file, const std::string& bytes) {
    cache::Sha256 digest;
    digest.add(bytes.data(), bytes.size());
    const singlefile::Digest d = *singlefile::digestOf(digest.hex());
    file.replace(file.size() - singlefile::kTrailerSize + 40, d.size(), reinterpret_cast<const char*>(d.data()),
                 d.size());
    return file;
}

// A small payload is checked and inflated in memory in one reading and
// unpacked from there once its digest holds; a payload whose members do not
// hold together for that reading is checked, then streamed. Damaged, it
// leaves the destination empty: with one changed byte the members do not
// inflate, and with another payload's digest they do but are not written.
TEST(SingleFilePayload, ASmallPayloadIsUnpackedFromMemoryAndNothingIsLeftWhenDamaged) {
    testsupport::TempDir dir;
    const std::string tar = tarfix::dir("Tool.app") + tarfix::dir("Tool.app/d") +
                            tarfix::file("Tool.app/d/a", tarfix::noise(700000, 5)) +
                            tarfix::file("Tool.app/b", std::string(300000, 'b')) + tarfix::end();
    const std::string prefix(4096, 's');  // where a starter would be
    auto trailerOf = [&](const std::string& path) {
        platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        const singlefile::Look look = singlefile::lookAt(fd.get(), fs::file_size(path), prefix.size());
        EXPECT_EQ(look.kind, singlefile::Look::Kind::singleFile) << look.problem;
        return look.trailer;
    };
    // Either with the digest left to the unpacking, or with one started
    // before (as a first start does once it knows it must check the file).
    auto unpack = [&](const std::string& file, const std::string& label, bool digestFirst) {
        const std::string path = dir / "Tool.run";
        writeFile(path, file);
        const singlefile::Trailer trailer = trailerOf(path);
        platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        const std::string dest = dir / ("out " + label + (digestFirst ? " digest first" : ""));
        fs::create_directories(dest);
        std::unique_ptr<singlefile::PayloadDigest> digest;
        if (digestFirst) {
            digest = singlefile::PayloadDigest::start(fd.get(), trailer);
            EXPECT_TRUE(digest) << "a small payload is held";
        }
        const singlefile::Unpacked unpacked =
            singlefile::checkAndUnpack(fd.get(), path, trailer, dest, {}, {}, {}, digest.get());
        return std::make_pair(unpacked, dest);
    };
    const std::string indexed = tarfix::indexedGzip(tar, 100000);
    const std::string stored = tarfix::indexedGzip(tar, 100000, 0);
    for (const auto& [label, payload] : std::vector<std::pair<std::string, std::string>>{
             {"indexed", indexed},
             {"stored blocks", stored},
             {"one member", tarfix::plainGzip(tar)},
             {"members with no index", tarfix::plainGzip(tar.substr(0, 5000)) + tarfix::plainGzip(tar.substr(5000))}}) {
        for (const bool digestFirst : {false, true}) {
            SCOPED_TRACE(label + (digestFirst ? ", digest first" : ""));
            const auto [unpacked, dest] = unpack(singleFileWith(prefix, payload, tar.size()), label, digestFirst);
            EXPECT_EQ(unpacked.problem, std::nullopt);
            EXPECT_TRUE(unpacked.outcome.ok()) << unpacked.outcome.cause;
            EXPECT_EQ(readFile(dest + "/Tool.app/d/a"), tarfix::noise(700000, 5));
            EXPECT_EQ(readFile(dest + "/Tool.app/b"), std::string(300000, 'b'));
        }
    }
    std::string changed = indexed;
    changed[changed.size() - 100] = static_cast<char>(changed[changed.size() - 100] ^ 1);
    for (const auto& [label, file] : std::vector<std::pair<std::string, std::string>>{
             {"a byte changed in a later member", withDigestOf(singleFileWith(prefix, changed, tar.size()), indexed)},
             {"another payload's digest", withDigestOf(singleFileWith(prefix, stored, tar.size()), indexed)},
             {"another one-member payload's digest",
              withDigestOf(singleFileWith(prefix, tarfix::plainGzip(tar), tar.size()), indexed)}}) {
        for (const bool digestFirst : {false, true}) {
            SCOPED_TRACE(label + (digestFirst ? ", digest first" : ""));
            const auto [unpacked, dest] = unpack(file, label, digestFirst);
            EXPECT_NE(unpacked.problem, std::nullopt);
            EXPECT_EQ(entriesBelow(dest), std::vector<std::string>());
        }
    }
}

// A file made as the tool made them before its payloads were indexed: the
// same bundle as one plain gzip member. It runs as it did.
TEST_F(PackTest, AFileWithAPlainPayloadRunsToo) {
    const std::string good = readFile(packed->file);
    const singlefile::Look look = lookAtFile(packed->file);
    const std::string indexed = work / "payload.gz";
    writeFile(indexed, good.substr(packed->starterSize, look.trailer.payloadLength));
    const std::string tar = gunzipped(indexed);
    ASSERT_EQ(tar.size(), look.trailer.unpackedLength);
    const std::string path = work / "Tool.run";
    writeFile(path, singleFileWith(good.substr(0, packed->starterSize), tarfix::plainGzip(tar), tar.size()), 0755);
    for (const bool cacheOff : {false, true}) {
        auto o = options();
        if (cacheOff) o.env["VANTORELL_RUNTIME_CACHE"] = "off";
        const auto r = testsupport::run({path, "plain"}, o);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.out.find("arg[0]=plain\n"), std::string::npos) << r.out;
    }
    const auto check = bundletest::vtlBundle({"check", path});
    EXPECT_EQ(check.status, 0) << check.out;
}

// Cut, changed and crafted files: the damaged-file alert, status 1, nothing
// run, nothing left; check says damaged too.
TEST_F(PackTest, DamagedFilesAreRefusedBeforeAnythingRuns) {
    const std::string good = readFile(packed->file);
    const std::string launcher = good.substr(0, packed->starterSize);
    const singlefile::Look look = lookAtFile(packed->file);
    const size_t payloadEnd = good.size() - singlefile::kTrailerSize;
    const size_t trailerAt = payloadEnd;
    auto flipped = [&](size_t at) {
        std::string s = good;
        s[at] = static_cast<char>(s[at] ^ 0x20);
        return s;
    };
    auto withField = [&](size_t at, uint64_t v) {
        std::string s = good;
        putLe(s, trailerAt + at, v);
        return s;
    };
    const std::string outside = work / "outside";
    fs::create_directories(outside);
    using tarfix::dir;
    using tarfix::file;
    const std::string info = readFile(packed->app + "/Contents/Info.plist");
    const std::string noLauncher = tarfix::gzip(dir("Tool.app") + dir("Tool.app/Contents") +
                                                file("Tool.app/Contents/Info.plist", info) + tarfix::end());
    const std::string dotDot = tarfix::gzip(dir("Tool.app") + file("Tool.app/a", "a") +
                                            file("Tool.app/../../../outside/evil", "x") + tarfix::end());
    const std::string throughLink = tarfix::gzip(dir("Tool.app") + tarfix::linkEntry("Tool.app/l", outside) +
                                                 file("Tool.app/l/evil", "x") + tarfix::end());
    const std::string launcherLink = tarfix::gzip(
        dir("Tool.app") + dir("Tool.app/Contents") + file("Tool.app/Contents/Info.plist", info) +
        dir("Tool.app/Contents/MacOS") + tarfix::linkEntry("Tool.app/Contents/MacOS/Tool", "/bin/sh") + tarfix::end());
    const std::string plainTar = dir("Tool.app") + file("Tool.app/x", "x") + tarfix::end();
    const std::string payload = good.substr(packed->starterSize, look.trailer.payloadLength);

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cut in the payload", good.substr(0, packed->starterSize + look.trailer.payloadLength / 2)},
        {"cut in the trailer", good.substr(0, good.size() - 10)},
        {"cut after the launcher", launcher + "x"},
        {"payload byte changed", flipped(packed->starterSize + look.trailer.payloadLength / 2)},
        {"magic changed", flipped(trailerAt + 2)},
        {"digest changed", flipped(trailerAt + 50)},
        {"version 2", withField(8, (uint64_t(singlefile::kTrailerSize) << 32) | 2)},
        {"offset beyond the file", withField(16, good.size() + 100)},
        {"offset inside the launcher", withField(16, 100)},
        {"length beyond the file", withField(24, look.trailer.payloadLength + 4096)},
        {"payload not gzip", singleFileWith(launcher, plainTar, plainTar.size())},
        {"entry with ..", singleFileWith(launcher, dotDot, 4096)},
        {"entry through a link", singleFileWith(launcher, throughLink, 4096)},
        {"no launcher inside", singleFileWith(launcher, noLauncher, 4096)},
        {"a launcher that is a link out", singleFileWith(launcher, launcherLink, 4096)},
        {"no launcher named", withField(72, 0)},
        {"a launcher name with a slash", withField(72, 0x6f6f542f2e2e)},  // "../Too"
        {"bytes after the launcher's name", withField(72 + 248, 1)},
        // The digest covers bytes after the members, which no inflater reads.
        {"bytes after the members",
         withDigestOf(singleFileWith(launcher, payload + "tail", look.trailer.unpackedLength), payload)},
        {"a member's data changed", flipped(packed->starterSize + look.trailer.payloadLength - 40)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const std::string path = work / "Tool.run";
        writeFile(path, bytes, 0755);
        // Into the cache, and into a directory of the run's own with the cache off.
        for (const bool cacheOff : {false, true}) {
            SCOPED_TRACE(cacheOff ? "cache off" : "cache on");
            auto o = options();
            if (cacheOff) o.env["VANTORELL_RUNTIME_CACHE"] = "off";
            const auto r = testsupport::run({path, "arg"}, o);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(std::string("Tool.run ") + kDamaged), std::string::npos) << r.err;
            EXPECT_EQ(r.out.find("arg[0]"), std::string::npos) << r.out;
            expectNothingLeft();
        }
        EXPECT_EQ(entriesBelow(outside), std::vector<std::string>());
        EXPECT_FALSE(fs::exists(work / "evil"));
        const auto check = bundletest::vtlBundle({"check", path});
        EXPECT_EQ(check.status, 1);
        EXPECT_NE(check.out.find("error: " + path + ": damaged: "), std::string::npos) << check.out;
        fs::remove(path);
    }
}

// A single file lies in a folder of downloads: a module placed beside it is
// not loaded, not even for the alert of a damaged file on a display.
TEST_F(PackTest, NoModuleIsLoadedFromBesideTheFile) {
    const std::string good = readFile(packed->file);
    const std::string path = work / "Tool.run";
    writeFile(path, good.substr(0, good.size() - 10), 0755);
    fs::copy_file(VTL_PLANTED_MODULE_PATH, work / "libvtl-gui.so");
    fs::copy_file(VTL_PLANTED_MODULE_PATH, work / "libvtl-download.so");
    auto o = options();
    o.env["DISPLAY"] = ":999";
    o.env["VTL_TEST_PLANTED_MARK"] = work / "loaded";
    const auto r = testsupport::run({path}, o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(std::string("Tool.run ") + kDamaged), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(work / "loaded"));
}

// In a private mount namespace: the cache on a noexec tmpfs runs from the
// temporary directory; both noexec gives the alert naming both; a cache too
// small for the bundle falls back as well.
TEST_F(PackTest, NoexecAndFullPlaces) {
    // Making a mount namespace needs rights that many machines and containers do not give, so a
    // harmless command is tried first.
    if (testsupport::run({"unshare", "--mount", "--propagation", "private", "true"}).status != 0)
        GTEST_SKIP() << "no private mount namespace here";
    // The mounts exist only in the child's namespace and vanish with it. The packed file is passed
    // as $0 and replaces the shell through exec, so the status is its own. Status 90 marks a
    // failed mount, which no expectation below accepts.
    auto inNamespace = [&](const std::string& mounts, const testsupport::ProcessOptions& o) {
        return testsupport::run({"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                 mounts + " || exit 90; exec \"$0\" \"$@\"", packed->file},
                                o);
    };
    const std::string cacheMount = "mount -t tmpfs -o noexec,size=4m none '" + cacheHome() + "'";
    const std::string tmpMount = "mount -t tmpfs -o noexec,size=4m none '" + tmp() + "'";
    auto r = inNamespace(cacheMount, options());
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.out.find("java.class.path=" + tmp() + "/vtl-run-"), std::string::npos) << r.out;

    r = inNamespace(cacheMount + " && " + tmpMount, options());
    EXPECT_EQ(r.status, 1);
    // The alert lists the places in the order they were tried, the cache first and then the
    // temporary directory, each with its reason.
    EXPECT_NE(r.err.find("the application cannot run from " + cacheHome() +
                         "/vantorell/bundles: its file system is mounted noexec; the application cannot run from " +
                         tmp() + ": its file system is mounted noexec"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("arg"), std::string::npos);

    // 256 KiB cannot hold the bundle: an error line, and the run goes on from TMPDIR.
    r = inNamespace("mount -t tmpfs -o size=256k none '" + cacheHome() + "'", options());
    // This mount lacks noexec, so the small size is the only reason to leave the cache. Failing to
    // keep the bundle is reported but does not stop the program.
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("the bundle is not kept in the cache"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("java.class.path=" + tmp() + "/vtl-run-"), std::string::npos) << r.out;
    // Only the cache was mounted over, so TMPDIR is the real directory and shows what the run left
    // after the namespace is gone.
    EXPECT_EQ(entriesBelow(tmp()), std::vector<std::string>());

    // No cache and a read-only temporary directory: the alert says so.
    auto off = options();
    // With the cache off the temporary directory is the only place to unpack to, so its read-only
    // mount must decide the outcome.
    off.env["VANTORELL_RUNTIME_CACHE"] = "off";
    r = inNamespace("mount -t tmpfs -o ro none '" + tmp() + "'", off);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("The application cannot be unpacked: " + tmp() + " is on a read-only medium."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("arg"), std::string::npos);
}

TEST_F(PackTest, AFileWithoutItsReadBitSaysSo) {
    // Root passes the permission check, so the file would be read and the program would run.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::string path = work / "Tool.run";
    fs::copy_file(packed->file, path);
    ::chmod(path.c_str(), 0111);
    // Mode 0111 lets the kernel execute the file while the process cannot open it to read its
    // payload, so the alert has to name the permission and not call the file damaged.
    const auto r = testsupport::run({path}, options());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("it is not readable for you"), std::string::npos) << r.err;
    expectNothingLeft();
}

// SIGTERM, and Ctrl-C to the whole group, while a large payload unpacks:
// the run ends like Cancel and leaves nothing.
// A large payload made mostly of compressed files (a runtime's archive) is
// written in stored blocks, not deflated again; one of other files is
// deflated. Both run.
TEST_F(PackTest, ALargePayloadOfCompressedFilesIsStoredNotDeflatedAgain) {
    for (const bool compressed : {true, false}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        const std::string app = work / "Large.app";
        fs::remove_all(app);
        fs::copy(packed->app, app, fs::copy_options::recursive);
        // Larger than the rest of the bundle (whose launcher the sanitizers make large).
        uintmax_t rest = 0;
        for (const auto& e : fs::recursive_directory_iterator(app))
            if (e.is_regular_file()) rest += e.file_size();
        const size_t size = std::max<size_t>(12u << 20, 2 * rest);
        const std::string text = "the same line again and again\n";
        std::string plain;
        while (plain.size() < size) plain += text;
        writeFile(app + "/Contents/Resources/large", compressed ? tarfix::plainGzip(tarfix::noise(size, 7)) : plain);
        ASSERT_EQ(bundletest::vtlBundle({"pack", app}).status, 0);
        const singlefile::Look look = lookAtFile(work / "Large.run");
        ASSERT_EQ(look.kind, singlefile::Look::Kind::singleFile) << look.problem;
        if (compressed) EXPECT_GE(look.trailer.payloadLength, look.trailer.unpackedLength);
        else EXPECT_LT(look.trailer.payloadLength + plain.size() / 2, look.trailer.unpackedLength);
        auto o = options();
        o.env["VANTORELL_RUNTIME_CACHE"] = "off";
        const auto r = testsupport::run({work / "Large.run"}, o);
        EXPECT_EQ(r.status, 3) << r.err;
        fs::remove_all(app);
        fs::remove(work / "Large.run");
    }
    expectNothingLeft();
}

// SIGTERM, and Ctrl-C to the whole group, while a large payload unpacks:
// the run ends like Cancel and leaves nothing.
TEST_F(PackTest, ASignalWhileUnpackingLeavesNothing) {
    const std::string app = work / "Big.app";
    fs::copy(packed->app, app, fs::copy_options::recursive);
    // The launcher's file name and CFBundleExecutable are changed together, as the bundle names
    // its executable by that key.
    fs::rename(app + "/Contents/MacOS/Tool", app + "/Contents/MacOS/Big");
    bundletest::editInfo(app, [](bundletest::Dictionary& top, bundletest::Dictionary&) {
        top["CFBundleExecutable"] = platform::PlistValue::string("Big");
    });
    {
        std::ofstream big(app + "/Contents/Resources/big");
        // Seeking to the last byte and writing one zero gives a file of exactly 256 MiB, or
        // 268435456 bytes, without writing the rest. The zeros pack small, yet unpacking them
        // takes long enough for a signal to arrive in the middle.
        big.seekp((256 << 20) - 1);
        big.put('\0');
    }
    ASSERT_EQ(bundletest::vtlBundle({"pack", app}).status, 0);
    fs::remove_all(app);
    // On a terminal, the console line shows the unpacking of a large payload.
    if (testsupport::run({"script", "--version"}).status == 0) {
        auto o = options();
        // A bundle kept here would let the starts below skip unpacking, and they would then never
        // reach the moment the signal is meant for.
        o.env["VANTORELL_RUNTIME_CACHE"] = "off";
        // script gives the program a terminal to write to, which a plain pipe would not. Its -e
        // option passes on the program's status, so 3 can be expected as elsewhere.
        const auto r = testsupport::run({"script", "-qec", "'" + (work / "Big.run") + "' </dev/null", "/dev/null"}, o);
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_NE(r.out.find("Unpacking Big...  ["), std::string::npos) << r.out;
        EXPECT_EQ(entriesBelow(tmp()), std::vector<std::string>());
    }
    // SIGTERM ends with the usual 128 plus signal number, here 143; SIGINT ends with 1, as Cancel
    // does.
    for (const auto& [sig, status] : {std::pair{SIGTERM, 128 + SIGTERM}, std::pair{SIGINT, 1}}) {
        SCOPED_TRACE(sig);
        auto o = options();
        // The wait below looks for a line of this log, so without the setting it would time out.
        o.env["VANTORELL_LOG"] = "yes";
        testsupport::Child child({work / "Big.run"}, o);
        // Waiting for the big member's name places the signal during its unpacking, neither before
        // anything is written nor after the program has started.
        ASSERT_TRUE(child.waitFor(
            [](const std::string&, const std::string& err) {
                return err.find("extracting Big.app/Contents/Resources/big") != std::string::npos;
            },
            std::chrono::seconds(30)))
            << child.err();
        // A terminal sends Ctrl-C to the whole foreground process group, whereas a SIGTERM usually
        // reaches one process; each is delivered in its own way.
        if (sig == SIGINT) child.signalGroup(sig);
        else child.signal(sig);
        EXPECT_EQ(child.wait(std::chrono::seconds(30)), status) << child.err();
        EXPECT_EQ(child.out().find("arg"), std::string::npos);
        // The empty cache also matters for the next round, which has to unpack again.
        expectNothingLeft();
    }
}

}  // namespace
