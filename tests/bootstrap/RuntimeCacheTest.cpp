// Runtimes kept in the user's cache, end to end with the launcher and the
// machine's JDK: the archive route unpacks once, the download route
// downloads once (and asks the server after that), damaged entries are made
// again, overlapping and killed starts, eviction with entries in use, the
// opt-outs and unusable cache directories, and noexec file systems.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>

#include "tests/bootstrap/BootstrapSupport.h"

using namespace bootstrap_test;
using platform::PlistValue;
namespace fs = std::filesystem;

namespace {

// Matches the whole name: exactly 64 lower-case hex digits. Names with a leading dot, such as
// .records or .staging-…, fail it, while the made-up names in the eviction test, 63 times 'a' and
// one digit, pass.
bool isDigestName(const std::string& name) { return std::regex_match(name, std::regex("[0-9a-f]{64}")); }

class RuntimeCacheTest : public ::testing::Test {
  protected:
    struct Result {
        int status = -1;
        std::string out, err;
    };

    // The wrapper goes in front of the executable, so strace or unshare receives the launcher and
    // its arguments as the tail of its own command line. env is read at each call, so a test
    // changes it before launching, not after.
    Result launch(const std::string& exe, const std::vector<std::string>& args = {"--exit=0"},
                  const std::vector<std::string>& wrapper = {}) {
        std::vector<std::string> argv = wrapper;
        argv.push_back(exe);
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::ProcessOptions o;
        o.env = env;
        o.timeoutSeconds = 240;
        auto r = testsupport::run(argv, o);
        return {r.status, r.out, r.err};
    }
    std::string archiveApp() {
        AppOptions o;
        o.withArchive = true;
        return makeApp(dir.path(), o);
    }
    // With the search sequence emptied, the run depends on the runtime at location. Without a
    // digest the key is left out altogether. Calling this again in the same test writes the app
    // anew under the same directory, for example with another URL.
    std::string downloadApp(const std::string& location, std::optional<std::string> digest) {
        AppOptions o;
        o.javaVM["SearchSequence"] = testsupport::strings({});
        o.topLevel["vtl.jreLocation"] = PlistValue::string(location);
        if (digest) o.topLevel["vtl.jreSha256"] = PlistValue::string(*digest);
        return makeApp(dir.path(), o);
    }
    // Holds only for an app made under the default name, as archiveApp() makes it. Tests overwrite
    // or touch this file to change what the next start finds.
    std::string bundledArchive() const { return dir / "ProbeApp.app/Contents/Resources/app/jre.tar.gz"; }
    std::string tmp() const { return dir / "tmp"; }
    std::string store() const { return dir / "cache/vantorell/runtimes"; }
    // The entries in the store, by name.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        // The error_code form makes a store that does not exist yet read as empty instead of
        // throwing, so this can be called before any start has made it.
        std::error_code ec;
        for (auto& e : fs::directory_iterator(store(), ec))
            if (isDigestName(e.path().filename().string())) names.insert(e.path().filename().string());
        return names;
    }
    // Returns full paths, unlike entries(), because the kill test looks inside a staging directory
    // while it is being filled.
    std::vector<std::string> stagings() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(store(), ec))
            if (e.path().filename().string().rfind(".staging-", 0) == 0) names.push_back(e.path().string());
        return names;
    }
    // The entry a run's runtime lies in, checked to be inside the store.
    std::string entryOf(const Result& r) const {
        // A missing property becomes an empty string, which fails the checks below with the run's
        // error output shown instead of throwing.
        const std::string bundle = valueOf(r.out, "vtl.jreBundle").value_or("");
        EXPECT_EQ(bundle.rfind(store() + "/", 0), 0u) << bundle << "\n" << r.err;
        // The length test keeps substr from throwing when the bundle path is too short. With a
        // store path of 40 characters, the name is the 64 characters from position 41, just after
        // the slash.
        const std::string name = bundle.size() > store().size() ? bundle.substr(store().size() + 1, 64) : "";
        EXPECT_TRUE(isDigestName(name)) << bundle;
        return store() + "/" + name;
    }
    // The launcher's "jre destination" line on stderr is taken as the sign of an unpacking. The
    // check works both ways: the line must be there when unpacked is true and absent when it is
    // false.
    void expectUnpacked(const Result& r, bool unpacked) {
        EXPECT_EQ(r.err.find("jre destination") != std::string::npos, unpacked) << r.err;
    }
    // An ASSERT here leaves only this helper, so the calling test goes on with its own checks
    // after a failed run.
    void expectRanFromTmp(const Result& r) {
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string bundle = valueOf(r.out, "vtl.jreBundle").value_or("");
        EXPECT_EQ(bundle.rfind(tmp() + "/", 0), 0u) << bundle;
        EXPECT_EQ(leftovers(tmp()), std::vector<std::string>{});
    }

    // Must stay declared before env: members are initialised in declaration order, and env's
    // initialiser reads dir.path().
    testsupport::TempDir dir;
    std::map<std::string, std::optional<std::string>> env = bootstrapEnv(dir.path());
};

// What a loopback server at /requests says it answered.
std::string answered(const LoopbackServer& server) {
    // Certificate checks are off because the server may use the test's own CA, which Python does
    // not know. end='' adds no newline of its own, so callers can compare the text exactly.
    auto r = testsupport::run({"python3", "-c",
                               "import ssl,sys,urllib.request;"
                               "print(urllib.request.urlopen(sys.argv[1],"
                               "context=ssl._create_unverified_context()).read().decode(),end='')",
                               server.url("/requests")});
    return r.out;
}

}  // namespace

TEST_F(RuntimeCacheTest, TheBundledArchiveIsUnpackedOnceAndLaterStartsDoNotOpenIt) {
    const std::string exe = archiveApp();
    Result first = launch(exe);
    ASSERT_EQ(first.status, 0) << first.err;
    expectUnpacked(first, true);
    const std::string entry = entryOf(first);
    EXPECT_EQ(valueOf(first.out, "vtl.tarFile"), bundledArchive());
    EXPECT_EQ(fs::path(entry).filename(), sha256OfFile(jreArchive())) << "named by the archive's digest";
    const std::string marker = testsupport::readFile(entry + "/marker");
    // The size is that of the compressed archive file in bytes, not of the unpacked runtime.
    EXPECT_NE(marker.find("size=" + std::to_string(fs::file_size(jreArchive())) + "\n"), std::string::npos) << marker;
    EXPECT_NE(marker.find("format=tar.gz runtime 1\n"), std::string::npos) << marker;
    // Mode 0700: nobody but the owner may list or enter the store.
    EXPECT_EQ(fs::status(store()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(leftovers(tmp()), std::vector<std::string>{}) << "the run's temporary directory is still removed";

    // The second start: the same runtime, and the archive is not even opened.
    const std::string trace = dir / "trace";
    // -f follows child processes too, so an open made by one of them would show. -o sends the
    // trace to a file and leaves stderr to the launcher, whose log is checked below.
    Result second = launch(exe, {"--exit=0"}, {"strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace});
    // Where tracing is not permitted the start is repeated plainly, so the checks on the entry
    // still hold without a trace.
    if (second.status != 0 && second.err.find("ptrace") != std::string::npos) second = launch(exe);
    ASSERT_EQ(second.status, 0) << second.err;
    expectUnpacked(second, false);
    EXPECT_EQ(entryOf(second), entry);
    EXPECT_EQ(valueOf(second.out, "java.home"), valueOf(first.out, "java.home"));
    if (fs::exists(trace)) {
        // Comes before the negative check, which an empty trace would pass. The quotes are part of
        // the match: they need an open whose whole path argument is marker, relative to a
        // directory.
        EXPECT_NE(testsupport::readFile(trace).find("\"marker\""), std::string::npos) << "the trace shows the opens";
        EXPECT_EQ(testsupport::readFile(trace).find("app/jre.tar.gz"), std::string::npos);
    }

    // The same bytes with another time: read again, into the same entry.
    fs::last_write_time(bundledArchive(), fs::last_write_time(bundledArchive()) - std::chrono::hours(1));
    // Size and bytes are as before and only the time differs, so the digest, and with it the
    // entry's name, stays the same although an unpacking is logged.
    Result touched = launch(exe);
    ASSERT_EQ(touched.status, 0) << touched.err;
    expectUnpacked(touched, true);
    EXPECT_EQ(entryOf(touched), entry);
    // Other bytes: a new entry beside the first.
    fs::copy_file(vendorJreArchive(), bundledArchive(), fs::copy_options::overwrite_existing);
    Result changed = launch(exe);
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_NE(entryOf(changed), entry);
    // The old entry has to survive the change of archive: both digests are expected in the store.
    EXPECT_EQ(entries(), (std::set<std::string>{sha256OfFile(jreArchive()), sha256OfFile(vendorJreArchive())}));
    EXPECT_EQ(stagings(), std::vector<std::string>{});
}

// All cases damage the same entry one after another. Each round ends with the entry whole again,
// which is the state the next case starts from.
TEST_F(RuntimeCacheTest, ADamagedEntryOrRecordIsMadeAgain) {
    const std::string exe = archiveApp();
    Result first = launch(exe);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string entry = entryOf(first);
    const std::string java = valueOf(first.out, "java.home").value_or("") + "/bin/java";
    const std::string marker = testsupport::readFile(entry + "/marker");
    struct Case {
        std::string name;
        std::function<void()> damage;
        // Text the launcher must log for this damage; empty means that no particular wording is
        // asked for.
        std::string inLog;
    };
    const std::vector<Case> cases = {
        {"marker removed", [&] { fs::remove(entry + "/marker"); }, "marker is missing"},
        {"bin/java deleted", [&] { fs::remove(java); }, "fails the check"},
        {"marker of another size",
         [&] {
             // Only the digits after size= change, so the marker still parses and disagrees with
             // the archive in its size alone.
             std::string m = std::regex_replace(marker, std::regex("size=[0-9]+"), "size=12345");
             testsupport::writeFile(entry + "/marker", m);
         },
         "size 12345"},
        {"marker that does not parse", [&] { testsupport::writeFile(entry + "/marker", "garbage"); }, "marker"},
        {"index that does not parse",
         [&] {
             for (auto& e : fs::directory_iterator(store() + "/.records")) testsupport::writeFile(e.path(), "x");
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        Result r = launch(exe);
        ASSERT_EQ(r.status, 0) << r.err;
        expectUnpacked(r, true);
        if (!c.inLog.empty()) {
            EXPECT_NE(r.err.find(c.inLog), std::string::npos) << r.err;
        }
        EXPECT_EQ(entryOf(r), entry);
        EXPECT_TRUE(fs::exists(java));
        // Compared byte for byte with the first marker, so a marker may hold nothing that differs
        // between two unpackings of the same archive, such as a time.
        EXPECT_EQ(testsupport::readFile(entry + "/marker"), marker);
        Result again = launch(exe);
        // A second start shows that the repair lasted: it must find the entry good and unpack
        // nothing.
        expectUnpacked(again, false);
    }
}

TEST_F(RuntimeCacheTest, TurnedOffOrUnusableTheRunGoesAsWithoutIt) {
    // The target of the symbolic link case. It must stay empty in every case, which shows that the
    // launcher did not write through the link.
    const std::string elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    struct Case {
        std::string name;
        std::function<void()> setUp;
        std::string errorLine;  // empty: turned off, no error line
    };
    const std::vector<Case> cases = {
        {"environment off", [&] { env["VANTORELL_RUNTIME_CACHE"] = "off"; }, ""},
        {"Info.plist off", [&] {}, ""},
        {"a file in its place",
         [&] {
             fs::create_directories(dir / "cache");
             testsupport::writeFile(dir / "cache/vantorell", "x");
         },
         "is not a directory"},
        {"a link to elsewhere",
         [&] {
             fs::create_directories(dir / "cache");
             fs::create_directory_symlink(elsewhere, dir / "cache/vantorell");
         },
         "is a symbolic link"},
    };
    // A copy, since the list above is const and one more case may be added.
    std::vector<Case> all = cases;
    if (::geteuid() == 0)  // only root can give a directory away
        all.push_back({"another user's",
                       [&] {
                           fs::create_directories(dir / "cache/vantorell");
                           ASSERT_EQ(::chown((dir / "cache/vantorell").c_str(), 65534, 65534), 0);
                       },
                       "belongs to another user"});
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left in place of the cache. remove_all deletes a symbolic
        // link itself and does not follow it, so elsewhere survives.
        fs::remove_all(dir / "cache");
        fs::remove_all(dir / "ProbeApp.app");
        // Drops the "off" setting left by the first case, which would otherwise turn the cache off
        // in all later ones. setUp has to run after this, or its own change would be lost.
        env = bootstrapEnv(dir.path());
        c.setUp();
        AppOptions o;
        o.withArchive = true;
        // This setting belongs in the app's options, which setUp cannot reach, so the case is
        // recognised by its name. Renaming it in the list without changing this line would leave
        // the cache on.
        if (c.name == "Info.plist off") o.topLevel["vtl.runtimeCache"] = PlistValue::boolean(false);
        Result r = launch(makeApp(dir.path(), o));
        expectRanFromTmp(r);
        if (c.errorLine.empty()) {
            EXPECT_FALSE(fs::exists(store())) << "nothing is made";
        } else {
            // Counted, not just searched for: the reason may be reported only once per run.
            EXPECT_EQ(testsupport::countOf(r.err, "the runtime cache is not used"), 1u) << r.err;
            EXPECT_NE(r.err.find(c.errorLine), std::string::npos) << r.err;
        }
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
}

TEST_F(RuntimeCacheTest, EightStartsAtOnceUnpackOnceAndAllRunTheSameEntry) {
    const std::string exe = archiveApp();
    testsupport::ProcessOptions o;
    o.env = env;
    std::vector<std::unique_ptr<testsupport::Child>> starts;
    // All eight are started before the first wait, otherwise they would run one after another and
    // never compete for the entry.
    for (int i = 0; i < 8; ++i)
        starts.push_back(std::make_unique<testsupport::Child>(std::vector<std::string>{exe, "--exit=0"}, o));
    std::set<std::string> bundles;
    size_t unpacked = 0;
    for (auto& c : starts) {
        EXPECT_EQ(c->wait(std::chrono::seconds(120)), 0) << c->err();
        // A run that reports no bundle adds an empty string. If only some do, the set has more
        // than one member; if all do, the check for the store prefix fails.
        bundles.insert(valueOf(c->out(), "vtl.jreBundle").value_or(""));
        // Summed over the logs of all eight runs, so a total of 1 means that seven of them logged
        // no unpacking.
        unpacked += testsupport::countOf(c->err(), "jre destination");
    }
    EXPECT_EQ(bundles.size(), 1u);
    EXPECT_EQ(bundles.begin()->rfind(store() + "/", 0), 0u) << *bundles.begin();
    EXPECT_EQ(unpacked, 1u) << "one unpacked, the others waited for it";
    EXPECT_EQ(entries().size(), 1u);
    EXPECT_EQ(stagings(), std::vector<std::string>{});
}

TEST_F(RuntimeCacheTest, AStartKilledWhileUnpackingLeavesAStagingThatTheNextStartRemoves) {
    const std::string exe = archiveApp();
    testsupport::ProcessOptions o;
    o.env = env;
    {
        testsupport::Child child({exe, "--exit=0"}, o);
        // Stopped as soon as the unpacking has begun, then killed.
        bool stopped = false;
        // Ends in one of three ways: the child was stopped, 60 seconds went by, or the child
        // exited first. The last two leave stopped false and fail the assertion below.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !stopped && std::chrono::steady_clock::now() < until && child.running();) {
            for (const std::string& s : stagings()) {
                if (fs::exists(s + "/runtime/Contents")) {
                    // Freezing the child first keeps it from finishing the entry between this look
                    // and the kill, so the check that no entry exists does not race with the
                    // unpacking.
                    child.signal(SIGSTOP);
                    stopped = true;
                }
            }
        }
        ASSERT_TRUE(stopped) << child.err();
        EXPECT_EQ(entries(), std::set<std::string>{}) << "the start was stopped while unpacking";
        // SIGKILL also ends a stopped process and cannot be caught, so the launcher gets no chance
        // to tidy up its staging directory.
        child.signal(SIGKILL);
        child.wait();
    }
    ASSERT_EQ(stagings().size(), 1u);
    Result next = launch(exe);
    ASSERT_EQ(next.status, 0) << next.err;
    // Called for the checks inside it; the returned path is not needed.
    entryOf(next);
    EXPECT_EQ(stagings(), std::vector<std::string>{}) << "no live process held it, so it went";
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(RuntimeCacheTest, EvictionPassesOverTheEntryOfARunningLauncher) {
    AppOptions running;
    running.withArchive = true;
    // Keeps the Java program, and so the launcher, alive while the second app starts.
    running.javaVM["ArgumentArray"] = testsupport::strings({"--sleep=60000", "--no-stdin"});
    const std::string exe = makeApp(dir.path(), running);
    testsupport::ProcessOptions o;
    o.env = env;
    testsupport::Child first({exe}, o);
    // "cwd=" is printed by the program in the runtime, so once it appears the entry is really in
    // use, not just unpacked.
    ASSERT_TRUE(
        first.waitFor([](const std::string& out, const std::string&) { return out.find("cwd=") != std::string::npos; },
                      std::chrono::seconds(60)))
        << first.err();
    const std::string held = store() + "/" + sha256OfFile(jreArchive());
    ASSERT_TRUE(fs::exists(held + "/marker"));
    // Unused for 40 days by its time, and four fresh entries besides: both rules would take it.
    auto age = [](const std::string& path, int days) {
        auto r = testsupport::run({"touch", "-d", std::to_string(days) + " days ago", path});
        ASSERT_EQ(r.status, 0) << r.err;
    };
    // Done after the first app is running, so that its start cannot refresh the time again.
    age(held, 40);
    for (int i = 0; i < 4; ++i) {
        // 63 letters and one digit make 64 hex characters, so entries() counts these directories
        // as it does real ones.
        const std::string fake = store() + "/" + std::string(63, 'a') + std::to_string(i);
        fs::create_directories(fake + "/runtime");
        // Aged after its runtime directory is made, since creating something inside a directory
        // updates its time. Number 0 gets 31 days, numbers 1 to 3 get one day.
        age(fake, i == 0 ? 31 : 1);
    }
    AppOptions other;
    other.name = "OtherApp";
    const std::string otherExe = makeApp(dir.path(), other);
    fs::create_directories(dir / "OtherApp.app/Contents/Resources/app");
    // The other archive has another digest, so this app needs an entry of its own and its start
    // adds one to the store.
    fs::copy_file(vendorJreArchive(), dir / "OtherApp.app/Contents/Resources/app/jre.tar.gz");
    Result second = launch(otherExe);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(fs::exists(held + "/marker")) << "in use by the running launcher";
    EXPECT_FALSE(fs::exists(store() + "/" + std::string(63, 'a') + "0")) << "unused for 31 days";
    // Six candidates: the held entry, four made-up ones and the new one. Only the one aged 31 days
    // goes, which leaves five.
    EXPECT_EQ(entries().size(), 5u) << "the held one, the new one and three of the fresh ones";

    first.signal(SIGTERM);
    // The launcher must have ended before the third start, or its entry would still count as in
    // use.
    first.wait();
    Result third = launch(otherExe);
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_FALSE(fs::exists(held)) << "no longer in use: it goes";
    // The five from before less the held one; the third start reuses the entry made by the second
    // and adds none.
    EXPECT_EQ(entries().size(), 4u);
}

TEST_F(RuntimeCacheTest, NoexecFullOrReadOnlyPlacesArePassedOverAndBothNoexecIsAnInternalError) {
    const std::string exe = archiveApp();
    fs::create_directories(dir / "cache");
    // Each case runs in a private mount namespace with small tmpfs mounts.
    auto inNamespace = [&](const std::string& mounts) -> Result {
        // The last "sh" fills $0, so "$@" is exactly the launcher and its arguments. exec puts the
        // launcher in the shell's place, and private propagation keeps the mounts out of the
        // test's own namespace, so they end with the run and cannot affect the next case.
        return launch(exe, {"--exit=0"},
                      {"unshare", "-m", "--propagation", "private", "sh", "-c", mounts + " && exec \"$@\"", "sh"});
    };
    // Runs the launcher with no mount added, so it also fills the real cache. The cases that mount
    // over the cache directory hide that entry and start with an empty store.
    Result probe = inNamespace("true");
    if (probe.status != 0) GTEST_SKIP() << "no private mount namespace: " << probe.err;

    const std::string cacheNoexec = "mount -t tmpfs -o noexec,size=64m tmpfs '" + (dir / "cache") + "'";
    const std::string tmpNoexec = "mount -t tmpfs -o noexec,size=64m tmpfs '" + tmp() + "'";
    Result cacheOnly = inNamespace(cacheNoexec);
    expectRanFromTmp(cacheOnly);
    EXPECT_NE(cacheOnly.err.find("the runtime cannot run from " + store() + ": its file system is mounted noexec"),
              std::string::npos)
        << cacheOnly.err;

    Result tmpOnly = inNamespace(tmpNoexec);
    ASSERT_EQ(tmpOnly.status, 0) << tmpOnly.err;
    EXPECT_EQ(valueOf(tmpOnly.out, "vtl.jreBundle").value_or("").rfind(store() + "/", 0), 0u) << tmpOnly.out;

    // Joined with &&, so the launcher does not start unless both mounts succeed.
    Result both = inNamespace(cacheNoexec + " && " + tmpNoexec);
    EXPECT_EQ(both.status, 1);
    EXPECT_NE(both.err.find("ALERT-INTERNAL the runtime cannot run from " + store() +
                            ": its file system is mounted noexec; the runtime cannot run from " + tmp() + "/"),
              std::string::npos)
        << both.err;
    // The Java program prints cwd= when it runs, so its absence shows that no runtime was started.
    EXPECT_EQ(both.out.find("cwd="), std::string::npos);

    // A cache too small for the runtime, and one that cannot be written (a
    // read-only home): today's way, after one error line.
    Result small = inNamespace("mount -t tmpfs -o size=1m tmpfs '" + (dir / "cache") + "'");
    expectRanFromTmp(small);
    EXPECT_NE(small.err.find("the runtime cache is not used: the runtime needs"), std::string::npos) << small.err;
    Result readOnly = inNamespace("mount -t tmpfs -o ro tmpfs '" + (dir / "cache") + "'");
    expectRanFromTmp(readOnly);
    EXPECT_EQ(testsupport::countOf(readOnly.err, "the runtime cache is not used: cannot make"), 1u) << readOnly.err;
}

TEST_F(RuntimeCacheTest, ADownloadWithADigestIsKeptAndTheNextStartWorksOffline) {
    testsupport::TempDir root;
    fs::copy_file(jreArchive(), root / "jre.tar.gz");
    // Optional so that the server can be stopped with reset() and a new one started with emplace()
    // in the middle of the test.
    std::optional<LoopbackServer> server(std::in_place, root.path());
    const std::string exe = downloadApp(server->url("/file/jre.tar.gz"), sha256OfFile(jreArchive()));
    Result first = launch(exe);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("download returned"), std::string::npos);
    const std::string entry = entryOf(first);
    // The downloaded archive is kept inside the entry, beside the runtime, and not in the run's
    // temporary directory.
    EXPECT_EQ(valueOf(first.out, "vtl.tarFile"), entry + "/jre.tar.gz");
    EXPECT_EQ(sha256OfFile(entry + "/jre.tar.gz"), sha256OfFile(jreArchive()));
    EXPECT_EQ(leftovers(tmp()), std::vector<std::string>{});

    server.reset();  // offline
    Result second = launch(exe);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err.find("waiting for download"), std::string::npos) << "no request at all";
    EXPECT_EQ(entryOf(second), entry);
    EXPECT_EQ(valueOf(second.out, "vtl.tarFile"), entry + "/jre.tar.gz");

    // The kept archive damaged: the entry is not used, and downloaded again.
    testsupport::writeFile(entry + "/jre.tar.gz", "cut");
    server.emplace(root.path());
    // The app is made again because the new server's URL may differ from the old one. The digest
    // is unchanged, so the download belongs to the same entry, whose archive is checked below.
    Result third = launch(downloadApp(server->url("/file/jre.tar.gz"), sha256OfFile(jreArchive())));
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_NE(third.err.find("download returned"), std::string::npos);
    EXPECT_EQ(sha256OfFile(entry + "/jre.tar.gz"), sha256OfFile(jreArchive()));
}

TEST_F(RuntimeCacheTest, ADownloadWithoutADigestIsAskedAboutWithItsValidators) {
    testsupport::TempDir root, caDir;
    fs::copy_file(jreArchive(), root / "jre.tar.gz");
    TestCa ca = makeTestCa(caDir.path());
    // Lets the download accept the server's certificate, which the test's CA issued. It has to be
    // set before the first launch, which copies env.
    env["CURL_CA_BUNDLE"] = ca.caCert;
    std::optional<LoopbackServer> server(std::in_place, root.path(), LoopbackServer::Tls{ca.serverCert, ca.serverKey});
    const std::string exe = downloadApp(server->url("/validated/jre.tar.gz"), std::nullopt);

    Result first = launch(exe);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string entry = entryOf(first);
    Result second = launch(exe);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(entryOf(second), entry);
    expectUnpacked(second, false);
    EXPECT_EQ(valueOf(second.out, "vtl.tarFile"), entry + "/jre.tar.gz");
    // One full answer and one 304: the second start did ask the server, but was told that its copy
    // is current and got no archive. Read here because the list grows with the third start and is
    // gone once the server stops.
    EXPECT_EQ(answered(*server), "200 /validated/jre.tar.gz\n304 /validated/jre.tar.gz\n");

    // A new file on the server: downloaded again, into a new entry.
    fs::copy_file(vendorJreArchive(), root / "jre.tar.gz", fs::copy_options::overwrite_existing);
    Result third = launch(exe);
    ASSERT_EQ(third.status, 0) << third.err;
    const std::string newer = entryOf(third);
    EXPECT_NE(newer, entry);
    EXPECT_EQ(sha256OfFile(newer + "/jre.tar.gz"), sha256OfFile(vendorJreArchive()));

    // The server gone: the kept runtime serves, after an error line.
    server.reset();
    Result offline = launch(exe);
    ASSERT_EQ(offline.status, 0) << offline.err;
    // Two downloads are in the store by now, and the later one must be chosen, not the first.
    EXPECT_EQ(entryOf(offline), newer);
    EXPECT_NE(offline.err.find("the runtime kept from an earlier download is used"), std::string::npos) << offline.err;
    EXPECT_EQ(leftovers(tmp()), std::vector<std::string>{});
}
