// Packed-archive expansion with the stand-in unpack200 (see unpack200_standin.cpp).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "mac_installer/Unpacker.h"
#include "platform/Exception.h"
#include "platform/FileManager.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::exists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

struct Home {
    TempDir dir;
    std::string home = dir / "home";
    std::string log = dir / "unpack200.log";
    testsupport::EnvGuard env;
    explicit Home(bool withTool = true) {
        testsupport::makeDirs(home + "/lib");
        if (withTool) {
            testsupport::makeDirs(home + "/bin");
            std::filesystem::create_symlink(VTL_UNPACK200_STANDIN, home + "/bin/unpack200");
        }
        env.set("VTL_UNPACK200_LOG", log);
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::string text = exists(log) ? readFile(log) : "";
        for (size_t at = 0; at < text.size();) {
            size_t nl = text.find('\n', at);
            lines.push_back(text.substr(at, nl - at));
            at = nl + 1;
        }
        return lines;
    }
    // The names of lib in the order the file system lists them.
    std::vector<std::string> listed(const std::string& sub) const {
        return *platform::FileManager().contentsOfDirectoryAtPath(home + "/" + sub);
    }
};

// Collects the percentages and checks that no report carries a text. The callback holds a pointer
// to this object, which must therefore outlive the expansion.
struct Progress {
    std::vector<double> values;
    ProgressCallback callback() {
        return [this](const std::optional<std::string>& text, double percent) {
            EXPECT_FALSE(text.has_value());
            values.push_back(percent);
        };
    }
};

TEST(Unpacker, ExpandsLibAndLibExtOnly) {
    Home h;
    writeFile(h.home + "/lib/rt.jar.pack", "rt");
    writeFile(h.home + "/lib/jsse.jar.pack", "jsse");
    writeFile(h.home + "/lib/ext/localedata.jar.pack", "locale");
    // Not packed archives of lib or lib/ext: left alone.
    for (const char* other :
         {"lib/RT.JAR.PACK", "lib/rt.jar.pack.bak", "lib/security/x.jar.pack", "lib/ext/sub/y.jar.pack", "z.jar.pack"})
        writeFile(h.home + "/" + other, "other");

    Progress p;
    EXPECT_TRUE(Unpacker::unpack(h.home, p.callback()));

    std::vector<std::string> expected;
    // The names come from the finished tree, so a jar that was not made is missing from expected
    // and the count below fails.
    for (const std::string& sub : {std::string("lib"), std::string("lib/ext")})
        for (const auto& name : h.listed(sub))
            if (name == "rt.jar" || name == "jsse.jar" || name == "localedata.jar") {
                std::string pack = h.home + "/" + sub + "/" + name + ".pack";
                expected.push_back("-r|" + pack + "|" + h.home + "/" + sub + "/" + name);
            }
    ASSERT_EQ(expected.size(), 3u);
    // The order within lib is up to the file system, so both lists are sorted before they are
    // compared.
    std::sort(expected.begin(), expected.end());
    auto calls = h.calls();
    ASSERT_EQ(calls.size(), 3u);
    // lib comes before lib/ext
    EXPECT_NE(calls[2].find("/lib/ext/localedata.jar.pack"), std::string::npos);
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, expected);

    EXPECT_EQ(readFile(h.home + "/lib/rt.jar"), "rt");
    EXPECT_EQ(readFile(h.home + "/lib/jsse.jar"), "jsse");
    EXPECT_EQ(readFile(h.home + "/lib/ext/localedata.jar"), "locale");
    EXPECT_FALSE(exists(h.home + "/lib/rt.jar.pack"));
    for (const char* other :
         {"lib/RT.JAR.PACK", "lib/rt.jar.pack.bak", "lib/security/x.jar.pack", "lib/ext/sub/y.jar.pack", "z.jar.pack"})
        EXPECT_TRUE(exists(h.home + "/" + other)) << other;
    ASSERT_EQ(p.values.size(), 3u);
    // The percentage counts finished archives over both directories together: 1 of 3, 2 of 3, 3 of
    // 3. It does not start again at lib/ext.
    EXPECT_NEAR(p.values[0], 100.0 / 3, 1e-9);
    EXPECT_NEAR(p.values[1], 200.0 / 3, 1e-9);
    EXPECT_NEAR(p.values[2], 100.0, 1e-9);

    // A second run finds nothing left and starts no tool.
    Progress again;
    EXPECT_TRUE(Unpacker::unpack(h.home, again.callback()));
    // The log is appended to, so the three calls of the first run are still in it and a fourth
    // would show.
    EXPECT_EQ(h.calls().size(), 3u);
    EXPECT_TRUE(again.values.empty());
}

TEST(Unpacker, NothingPackedNeedsNoTool) {
    Home h(false);
    writeFile(h.home + "/lib/rt.jar", "jar");
    Progress p;
    EXPECT_TRUE(Unpacker::unpack(h.home, p.callback()));
    EXPECT_TRUE(p.values.empty());
    // A home that does not exist also counts as nothing to expand, and a null callback is
    // accepted.
    EXPECT_TRUE(Unpacker::unpack(h.dir / "no-such-home", nullptr));
}

TEST(Unpacker, StopsAtTheFirstFailingRun) {
    for (const char* failure : {"fail", "kill"}) {
        Home h;
        for (const char* name : {"a.jar.pack", "b.jar.pack", "c.jar.pack"}) writeFile(h.home + "/lib/" + name, "ok");
        // Which name comes second depends on the file system, so the archive that fails is chosen
        // from the actual listing.
        auto order = h.listed("lib");
        writeFile(h.home + "/lib/" + order[1], failure);
        Progress p;
        EXPECT_FALSE(Unpacker::unpack(h.home, p.callback())) << failure;
        // The first run succeeds and the second fails; a third call would mean the expansion went
        // on.
        EXPECT_EQ(h.calls().size(), 2u) << failure;
        EXPECT_TRUE(exists(h.home + "/lib/" + order[2])) << "third archive left as it is";
        EXPECT_FALSE(exists(h.home + "/lib/" + order[0])) << "first archive stays expanded";
        ASSERT_EQ(p.values.size(), 1u) << failure;
        // The failing archive reports no progress, so the single value is that of the first of
        // three.
        EXPECT_NEAR(p.values[0], 100.0 / 3, 1e-9);
    }
}

TEST(Unpacker, VanishedArchiveIsPassedOverButCounts) {
    Home h;
    writeFile(h.home + "/lib/a.jar.pack", "a");
    // Listed by the directory, but nothing exists behind it any more.
    std::filesystem::create_symlink(h.dir / "gone", h.home + "/lib/b.jar.pack");
    Progress p;
    EXPECT_TRUE(Unpacker::unpack(h.home, p.callback()));
    EXPECT_EQ(h.calls().size(), 1u);
    // Whichever of the two is met first, both are in the total, so the second report is 100
    // although one tool ran.
    ASSERT_EQ(p.values.size(), 2u);
    EXPECT_NEAR(p.values[1], 100.0, 1e-9);
}

// The outcome the bootstrap tells a cancelled run by: a stop while a tool runs
// ends that tool, and a stop before the next run starts none; a tool ended
// by SIGKILL of its own is a failure.
TEST(Unpacker, AStopEndsTheRunningToolAndTheExpansionIsInterrupted) {
    Home h;
    writeFile(h.home + "/lib/a.jar.pack", "sleep");
    // The tool writes its log line on start: from then on the caller stops.
    auto started = [&h] { return !h.calls().empty(); };
    EXPECT_EQ(Unpacker::expand(h.home, nullptr, started), Unpacker::Expansion::interrupted);
    EXPECT_TRUE(exists(h.home + "/lib/a.jar.pack"));

    writeFile(h.home + "/lib/a.jar.pack", "a");
    EXPECT_EQ(Unpacker::expand(h.home, nullptr, [] { return true; }), Unpacker::Expansion::interrupted);
    EXPECT_EQ(h.calls().size(), 1u) << "no tool started after the stop";

    writeFile(h.home + "/lib/a.jar.pack", "kill");
    // The stop function answers false here, so a death by SIGKILL must be told apart from a stop
    // and give failed.
    EXPECT_EQ(Unpacker::expand(h.home, nullptr, [] { return false; }), Unpacker::Expansion::failed);
    writeFile(h.home + "/lib/a.jar.pack", "a");
    EXPECT_EQ(Unpacker::expand(h.home, nullptr, [] { return false; }), Unpacker::Expansion::done);
    EXPECT_TRUE(exists(h.home + "/lib/a.jar"));
}

TEST(Unpacker, MissingToolRaisesTheStartFailure) {
    Home h(false);
    writeFile(h.home + "/lib/a.jar.pack", "a");
    // A tool that cannot be started raises an exception, unlike one that runs and fails, which
    // makes unpack return false.
    EXPECT_THROW(Unpacker::unpack(h.home, nullptr), platform::Exception);
    EXPECT_TRUE(exists(h.home + "/lib/a.jar.pack"));
}

}  // namespace
