// The cache's store on its own: where it lies and what it refuses to use,
// entries that count only with their marker, damage, staging and its locks,
// eviction by use, and the noexec rule.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>

#include "mac_installer/RuntimeCache.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// Written into each entry's marker and expected again on lookup. The two must agree: a lookup that
// asks for "test 2" instead treats the entry as damaged.
constexpr const char* kFormat = "test 1";

std::string digestOf(const std::string& text) { return cache::Sha256::of(text); }

// An entry of `text`'s digest whose content holds one file.
cache::Entry makeEntry(const cache::Store& store, const std::string& text) {
    std::string error;
    std::optional<cache::Staging> staging = store.stage(&error);
    EXPECT_TRUE(staging) << error;
    testsupport::writeFile(staging->content() + "/file", text);
    // The marker carries the size and digest of `text`, and the digest becomes the entry's name.
    // Later lookups therefore need no handle, only digestOf(text) and text.size(); for "payload"
    // the size is 7.
    std::optional<cache::Entry> entry =
        staging->commit({kFormat, static_cast<int64_t>(text.size()), digestOf(text), {}}, nullptr, &error);
    EXPECT_TRUE(entry) << error;
    return std::move(*entry);
}

// Opens the store `root`/things, whose entries keep their files under "content". A caller that
// does not care about the reason for a refusal passes no `error`, and the text then goes to a
// local that is dropped.
std::optional<cache::Store> openStore(const std::string& root, std::string* error = nullptr) {
    std::string ignored;
    return cache::Store::open(root, "things", "content", error ? error : &ignored);
}

// Eviction judges age by the times of the entry's directory, so setting both of them back makes an
// entry look unused since `when`. The assertion returns only from this helper: the calling test is
// marked failed but runs on.
void setUsed(const std::string& path, time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

}  // namespace

TEST(CacheStore, RootFollowsTheBaseDirectoryRules) {
    testsupport::EnvGuard env({"XDG_CACHE_HOME", "HOME"});
    // With both variables set, XDG_CACHE_HOME wins. HOME counts only once the first is relative or
    // unset, and then .cache is put in between.
    env.set("XDG_CACHE_HOME", "/x/cache");
    env.set("HOME", "/home/u");
    EXPECT_EQ(cache::cacheRoot(), "/x/cache/vantorell");
    env.set("XDG_CACHE_HOME", "relative/cache");  // not absolute: ignored
    EXPECT_EQ(cache::cacheRoot(), "/home/u/.cache/vantorell");
    env.set("XDG_CACHE_HOME", std::nullopt);
    EXPECT_EQ(cache::cacheRoot(), "/home/u/.cache/vantorell");
    // With neither variable there is no fallback directory: the result is empty rather than a
    // guessed path.
    env.set("HOME", std::nullopt);
    EXPECT_EQ(cache::cacheRoot(), std::nullopt);
}

TEST(CacheStore, IsMadePrivateAndRefusesWhatItCannotTrust) {
    TempDir dir;
    std::string error;
    // None of a, b or vantorell exists yet, so opening has to make the whole chain. The two
    // innermost levels are then checked for mode 0700.
    ASSERT_TRUE(openStore(dir / "a/b/vantorell", &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a/b/vantorell/things").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir / "a/b/vantorell").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    testsupport::writeFile(dir / "file", "x");
    fs::create_directories(dir / "elsewhere");
    fs::create_symlink(dir / "elsewhere", dir / "link");
    // Here the root itself is in order and only the "things" directory below it belongs to someone
    // else, so the ownership check must reach the store's own directory and not stop at the root.
    fs::create_directories(dir / "other/things");
    fs::create_directories(dir / "open");
    // The mode is set explicitly because the umask normally takes the write bits for others away
    // from a newly created directory.
    fs::permissions(dir / "open", fs::perms(0777));
    // Only root may give a directory to another user, so the foreign owner case runs only for
    // root.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((dir / "other/things").c_str(), 65534, 65534), 0);
    }
    struct Case {
        std::string root, inError;
    };
    // The reason is compared as well as the refusal, so a root that is refused on other grounds
    // than the intended one fails the test.
    for (const Case& c : {Case{dir / "file", "is not a directory"}, Case{dir / "link", "is a symbolic link"},
                          Case{dir / "open", "may be written by other users"}}) {
        SCOPED_TRACE(c.root);
        error.clear();
        EXPECT_FALSE(openStore(c.root, &error));
        EXPECT_NE(error.find(c.inError), std::string::npos) << error;
    }
    if (root) {
        EXPECT_FALSE(openStore(dir / "other", &error));
        EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
    }
    // The link must be noticed before anything is created: a "things" directory in its target
    // would show that it had been followed.
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere")) << "nothing was made through the link";
}

TEST(CacheStore, MarkerRoundTripsAndRefusesWhatDoesNotParse) {
    const cache::Marker m{"tar.gz runtime 1", 1234, digestOf("x"), {{"extra", "v"}}};
    std::optional<cache::Marker> back = cache::Marker::parse(m.text());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->format, m.format);
    EXPECT_EQ(back->size, 1234);
    EXPECT_EQ(back->sha256, m.sha256);
    EXPECT_EQ(back->values, m.values);
    const std::string good = m.text();
    // Each text breaks one rule: it is empty, lacks its final newline, starts with another first
    // line, has a negative size, has a digest that is too short, or ends before size and digest.
    // The pieces are cut at "size=" and "sha256=", which relies on the size standing before the
    // digest in the marker.
    for (const std::string& bad :
         {std::string(), good.substr(0, good.size() - 1), "something else\n" + good.substr(good.find('\n') + 1),
          good.substr(0, good.find("size=")) + "size=-1\n" + good.substr(good.find("sha256=")),
          good.substr(0, good.find("sha256=")) + "sha256=abc\n", std::string("vantorell cache entry 1\nformat=x\n")}) {
        EXPECT_FALSE(cache::Marker::parse(bad)) << bad;
    }
}

TEST(CacheStore, Sha256MatchesKnownDigestsPieceByPieceAndInTheBackground) {
    EXPECT_EQ(digestOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digestOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // More than the background ring holds, in uneven pieces.
    std::string big(20u << 20, '\0');
    // Without the second term the bytes would repeat every 256. Adding i >> 13 shifts the pattern
    // by one every 8192 bytes: byte 0 is 0, byte 8192 is 1. Blocks that were swapped or written
    // over one another thus change the digest.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 13));
    cache::BackgroundSha256 background;
    // The step grows 1, 4, 13, 40 and so on, and wraps below about a million, so pieces start at
    // 0, 1, 5, 18 and rarely line up with a buffer's edge. `at` must advance before `step`
    // changes, or bytes would be skipped; std::min shortens the last piece to what is left.
    for (size_t at = 0, step = 1; at < big.size(); at += step, step = step * 3 % 1000003 + 1)
        background.add(big.data() + at, std::min(step, big.size() - at));
    EXPECT_EQ(background.length(), static_cast<int64_t>(big.size()));
    EXPECT_EQ(background.finish(), digestOf(big));
}

TEST(CacheStore, AnEntryCountsOnlyWhenCompleteAndDamageIsRemoved) {
    TempDir dir;
    std::optional<cache::Store> store = openStore(dir.path());
    ASSERT_TRUE(store);
    const std::string text = "payload";
    const std::string digest = digestOf(text);
    // The last field names a source copy that the entry must hold; with nullopt none is asked for.
    const cache::Expectation expect{kFormat, static_cast<int64_t>(text.size()), std::nullopt};
    EXPECT_FALSE(store->find(digest, expect, nullptr));
    makeEntry(*store, text);
    {
        // The scope matters: `found` holds the entry while it lives, and a held entry is not
        // removed when it is damaged, as the end of this test shows.
        std::optional<cache::Entry> found = store->find(digest, expect, nullptr);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->path(), store->path() + "/" + digest);
        EXPECT_EQ(testsupport::readFile(found->content() + "/file"), text);
        EXPECT_EQ(found->marker().sha256, digest);
    }

    // Each damage: the entry is not used and is gone afterwards.
    const cache::Marker right{kFormat, static_cast<int64_t>(text.size()), digest, {}};
    // `damage` changes the entry on disk, `expect` and `check` go to the lookup, and `inDamage`
    // must occur in the reason it reports. Two cases leave the disk alone and differ only in what
    // they expect: another format, and a source copy the entry does not have.
    struct Case {
        std::string name;
        std::function<void(const std::string& entry)> damage;
        cache::Expectation expect;
        cache::ContentCheck check;
        std::string inDamage;
    };
    const std::vector<Case> cases = {
        {"marker removed", [](const std::string& e) { fs::remove(e + "/marker"); }, expect, nullptr, "marker"},
        {"marker cut", [&](const std::string& e) { testsupport::writeFile(e + "/marker", right.text().substr(0, 40)); },
         expect, nullptr, "marker"},
        {"marker of another size (a digest collision)",
         [&](const std::string& e) {
             // This marker still parses and names the right digest. Only its size, 99 against the
             // expected 7, gives it away.
             cache::Marker m = right;
             m.size = 99;
             testsupport::writeFile(e + "/marker", m.text());
         },
         expect, nullptr, "size 99"},
        {"marker of another digest",
         [&](const std::string& e) {
             // The marker is well formed, but its digest no longer matches the name of the
             // directory it lies in.
             cache::Marker m = right;
             m.sha256 = digestOf("other");
             testsupport::writeFile(e + "/marker", m.text());
         },
         expect, nullptr, "another digest"},
        {"another format", [](const std::string&) {}, cache::Expectation{"test 2", expect.size, std::nullopt}, nullptr,
         "format"},
        {"content fails the check", [](const std::string& e) { fs::remove(e + "/content/file"); }, expect,
         [](const std::string& content, const cache::Marker&) { return fs::exists(content + "/file"); }, "check"},
        {"source copy missing", [](const std::string&) {},
         cache::Expectation{kFormat, expect.size, std::string("copy.bin")}, nullptr, "copy.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew each round because the previous lookup removed it. The returned Entry is
        // dropped at once, so nothing holds the directory when find() wants to remove it.
        makeEntry(*store, text);
        c.damage(store->entryPath(digest));
        std::string damage;
        EXPECT_FALSE(store->find(digest, c.expect, c.check, &damage));
        EXPECT_NE(damage.find(c.inDamage), std::string::npos) << damage;
        EXPECT_FALSE(fs::exists(store->entryPath(digest))) << "removed, to be made again";
    }

    // A damaged entry that another process holds stays (it is in use), and is not used.
    makeEntry(*store, text);
    // Must be taken while the marker is still there, since a damaged entry cannot be found. The
    // hold counts against the second lookup although both are made in this process.
    std::optional<cache::Entry> held = store->find(digest, expect, nullptr);
    ASSERT_TRUE(held);
    fs::remove(store->entryPath(digest) + "/marker");
    EXPECT_FALSE(store->find(digest, expect, nullptr));
    EXPECT_TRUE(fs::exists(store->entryPath(digest)));
}

TEST(CacheStore, StagingIsRemovedWhenDroppedAndTheLoserOfACommitUsesTheWinner) {
    TempDir dir;
    std::optional<cache::Store> store = openStore(dir.path());
    ASSERT_TRUE(store);
    std::string error;
    std::string dropped;
    {
        std::optional<cache::Staging> staging = store->stage(&error);
        ASSERT_TRUE(staging) << error;
        // Noted while the staging lives, as its path is needed after it has gone.
        dropped = staging->path();
        EXPECT_TRUE(fs::is_directory(staging->content()));
    }
    EXPECT_FALSE(fs::exists(dropped));

    const std::string text = "same";
    // Size and digest are those of "same", while the files written below say "first" and "second".
    // commit() gets no content check and does not object, so the file's text can tell whose copy
    // became the entry.
    const cache::Marker marker{kFormat, 4, digestOf(text), {}};
    std::optional<cache::Staging> first = store->stage(&error), second = store->stage(&error);
    ASSERT_TRUE(first && second);
    testsupport::writeFile(first->content() + "/file", "first");
    testsupport::writeFile(second->content() + "/file", "second");
    std::optional<cache::Entry> a = first->commit(marker, nullptr, &error);
    ASSERT_TRUE(a) << error;
    // Losing is not an error: the second commit succeeds too, but hands back the entry that the
    // first one made.
    std::optional<cache::Entry> b = second->commit(marker, nullptr, &error);
    ASSERT_TRUE(b) << error;
    EXPECT_EQ(a->path(), b->path());
    EXPECT_EQ(testsupport::readFile(b->content() + "/file"), "first");
    // Kept before the reset, which destroys the object that knows the path.
    const std::string secondPath = second->path();
    second.reset();
    EXPECT_FALSE(fs::exists(secondPath)) << "the loser's copy is discarded";
}

TEST(CacheStore, AStagingOfAKilledProcessGoesButNotOneThatIsHeld) {
    TempDir dir;
    std::optional<cache::Store> store = openStore(dir.path());
    ASSERT_TRUE(store);
    // The child writes one byte once its staging exists, and the parent's read waits for it.
    // Without this the parent could count the directories too early.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        std::string error;
        // Made after the fork, so that the child alone holds it. A staging made before would be
        // shared with the parent and would still be held after the child's death.
        std::optional<cache::Staging> staging = store->stage(&error);
        testsupport::writeFile(staging->content() + "/half", "x");
        [[maybe_unused]] ssize_t n = ::write(pipeFds[1], "s", 1);
        ::pause();
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(pipeFds[0], &c, 1), 1);
    std::string error;
    std::optional<cache::Staging> mine = store->stage(&error);
    ASSERT_TRUE(mine);
    // Counts directories by their ".staging-" prefix, whoever made them.
    auto stagings = [&] {
        size_t n = 0;
        for (auto& e : fs::directory_iterator(store->path()))
            if (e.path().filename().string().rfind(".staging-", 0) == 0) ++n;
        return n;
    };
    EXPECT_EQ(stagings(), 2u);
    store->evict();
    EXPECT_EQ(stagings(), 2u) << "both are held by live processes";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // SIGKILL lets no destructor run, so the directory is still there and only its lock is gone.
    // The waitpid() before this call makes sure the child has really ended and its lock is
    // released.
    store->evict();
    EXPECT_EQ(stagings(), 1u) << "the killed one's is gone";
    EXPECT_TRUE(fs::exists(mine->content()));
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(CacheStore, EvictionRemovesTheUnusedAndAllButTheMostRecentExceptWhatIsInUse) {
    TempDir dir;
    std::optional<cache::Store> store = openStore(dir.path());
    ASSERT_TRUE(store);
    const time_t now = ::time(nullptr);
    const time_t day = 24 * 3600;
    // name -> days since its last use
    const std::vector<std::pair<std::string, int>> ages = {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 31},
                                                           {"e", 3}, {"f", 4}, {"g", 5}};
    // Each name is also the entry's text, hence the size of 1 in the lookups below.
    for (const auto& [name, days] : ages) {
        makeEntry(*store, name);
        setUsed(store->entryPath(digestOf(name)), now - days * day);
    }
    // In use: "d" (too old) and "g" (beyond the four most recent).
    std::optional<cache::Entry> d = store->find(digestOf("d"), {kFormat, 1, std::nullopt}, nullptr);
    std::optional<cache::Entry> g = store->find(digestOf("g"), {kFormat, 1, std::nullopt}, nullptr);
    ASSERT_TRUE(d && g);
    // Set again after the lookups, so that both entries have the ages in the table even if being
    // found counts as a use.
    setUsed(store->entryPath(digestOf("d")), now - 31 * day);
    setUsed(store->entryPath(digestOf("g")), now - 5 * day);
    // The "sha256" value ties a record to its entry; eviction goes by it when it drops the records
    // of removed entries.
    ASSERT_TRUE(store->writeRecord("index of f", {{"sha256", digestOf("f")}}));
    ASSERT_TRUE(store->writeRecord("index of a", {{"sha256", digestOf("a")}}));

    store->evict();
    std::set<std::string> left;
    for (const auto& [name, days] : ages)
        if (fs::exists(store->entryPath(digestOf(name)))) left.insert(name);
    // a, b, c, e are the four most recent; d and g stay as they are in use; f goes.
    EXPECT_EQ(left, (std::set<std::string>{"a", "b", "c", "d", "e", "g"}));
    EXPECT_FALSE(store->readRecord("index of f")) << "a record of a removed entry goes with it";
    EXPECT_TRUE(store->readRecord("index of a"));

    // Once no longer in use they go too; a touched entry counts as used now.
    d.reset();
    g.reset();
    std::optional<cache::Entry> c = store->find(digestOf("c"), {kFormat, 1, std::nullopt}, nullptr);
    ASSERT_TRUE(c);
    // Forty days is older than the 31 that make "d" too old. touch() then moves "c" back to the
    // present, so it ranks among the four most recent with a, b and e, while "g" comes fifth.
    setUsed(store->entryPath(digestOf("c")), now - 40 * day);
    store->touch(*c);
    store->evict();
    left.clear();
    for (const auto& [name, days] : ages)
        if (fs::exists(store->entryPath(digestOf(name)))) left.insert(name);
    EXPECT_EQ(left, (std::set<std::string>{"a", "b", "c", "e"}));
}

TEST(CacheStore, NamedLocksAreExclusiveAcrossProcesses) {
    TempDir dir;
    std::optional<cache::Store> store = openStore(dir.path());
    ASSERT_TRUE(store);
    // Stays alive until the child has answered, as the lock lasts only as long as this object.
    std::optional<platform::FileLock> held = store->lockName("archive x");
    ASSERT_TRUE(held);
    const pid_t child = ::fork();
    if (child == 0) {
        // A second lock of the same name in another process must wait.
        const std::string path = store->path() + "/.locks/" + digestOf("archive x");
        // The child opens the lock file by its path, named by the digest of the lock's name, so it
        // competes through a lock of its own. Its answer travels in the exit status, 0 for refused
        // and 1 for obtained, because a failed expectation in the child would not reach the
        // parent.
        std::optional<platform::FileLock> other =
            platform::FileLock::lockPath(path, platform::FileLock::Mode::exclusive, false, false);
        ::_exit(other ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A record is read before the store is opened (a start deciding at once
// whether it must check its file), and looking makes nothing.
TEST(CacheStore, ARecordIsPeekedAtWithoutOpeningTheStore) {
    TempDir dir;
    testsupport::EnvGuard env({"XDG_CACHE_HOME", "HOME"});
    env.set("XDG_CACHE_HOME", dir.path());
    EXPECT_FALSE(cache::Store::peekRecord("things", "r"));
    EXPECT_FALSE(fs::exists(dir / "vantorell")) << "peeking makes no store";
    std::string error;
    // Opened without a root, the store lies below the cache root taken from the environment, which
    // is where peekRecord() looks as well.
    std::optional<cache::Store> store = cache::Store::open("things", "content", &error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->writeRecord("r", {{"sha256", digestOf("f")}}));
    EXPECT_EQ(cache::Store::peekRecord("things", "r"), (std::map<std::string, std::string>{{"sha256", digestOf("f")}}));
    EXPECT_FALSE(cache::Store::peekRecord("things", "other"));
    EXPECT_FALSE(cache::Store::peekRecord("others", "r")) << "another kind's store";
    env.set("XDG_CACHE_HOME", std::nullopt);
    env.set("HOME", std::nullopt);
    EXPECT_FALSE(cache::Store::peekRecord("things", "r")) << "no cache without a home";
}

TEST(CacheStore, RecordsAreKeyValueLinesAndUnparsableOnesAreNone) {
    TempDir dir;
    std::optional<cache::Store> store = openStore(dir.path());
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->readRecord("r"));
    // The URL contains an equals sign itself: only the first one on a line separates key from
    // value, so "a=b" comes back whole.
    ASSERT_TRUE(store->writeRecord("r", {{"url", "https://x/y?a=b"}, {"etag", "\"v1\""}}));
    EXPECT_EQ(store->readRecord("r"),
              (std::map<std::string, std::string>{{"url", "https://x/y?a=b"}, {"etag", "\"v1\""}}));
    // A line break in a value would split it into two lines on reading, so the write is refused.
    EXPECT_FALSE(store->writeRecord("r", {{"bad", "two\nlines"}}));
    // Overwrites the record in place; its file is named by the digest of the record's name.
    testsupport::writeFile(store->path() + "/.records/" + digestOf("r"), "no equals sign\n");
    EXPECT_FALSE(store->readRecord("r"));
}

TEST(CacheStore, TheFirstPlaceThatMayRunProgramsIsChosen) {
    TempDir dir;
    fs::create_directories(dir / "nx1");
    fs::create_directories(dir / "nx2");
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Two small noexec file systems, in a mount namespace of a child's own.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string report;
        // Making all mounts private comes before the tmpfs mounts, so that these do not spread to
        // the parent's namespace. Where the process lacks the right to do this, the first failing
        // call ends the chain and its errno becomes the reason for skipping.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", (dir / "nx1").c_str(), "tmpfs", MS_NOEXEC, "size=64k") != 0 ||
            ::mount("tmpfs", (dir / "nx2").c_str(), "tmpfs", MS_NOEXEC, "size=64k") != 0) {
            report = "SKIP " + std::string(std::strerror(errno));
        } else {
            std::string refusal;
            // Clears `refusal` before each try, so the text added to the report at the end belongs
            // to the third try alone.
            auto place = [&](const std::vector<std::string>& dirs) {
                refusal.clear();
                return cache::firstExecutablePlace(dirs, &refusal).value_or("none");
            };
            // The three tries put the usable place first, then second, then leave it out. The
            // expected answers are the directory twice and then "none".
            report = place({dir.path(), dir / "nx1"}) + "\n";
            report += place({dir / "nx1", dir.path()}) + "\n";
            report += place({dir / "nx1", dir / "nx2"}) + "\n";
            report += refusal;
        }
        // The child makes no assertions and sends its findings as text. It leaves with _exit(), so
        // the destructors of its copies of the parent's objects, `dir` among them, do not run.
        [[maybe_unused]] ssize_t n = ::write(pipeFds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[4096];
    // Reads until end of file, which comes only when every write end is closed. That is why the
    // parent closes its own before this loop; otherwise it would wait forever.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    if (report.rfind("SKIP", 0) == 0) GTEST_SKIP() << "no private mount namespace: " << report;
    // One line for each try, followed by the reasons for both refused places, in the order tried
    // and joined by "; ".
    EXPECT_EQ(report, dir.path() + "\n" + dir.path() + "\nnone\nthe runtime cannot run from " + (dir / "nx1") +
                          ": its file system is mounted noexec; the runtime cannot run from " + (dir / "nx2") +
                          ": its file system is mounted noexec");
}
