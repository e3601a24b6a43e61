// Archives that try to write outside their destination, or that are damaged:
// for each, no crash, nothing changed outside the destination, and the
// expected log lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "tests/archive/HostileCases.h"
#include "tests/archive/TarFixture.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace tarfix;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Each case builds its archive for a fresh temporary directory, extracts it into dest there, then
// checks the log, the last progress report and the directories around dest.
class HostileArchive : public ::testing::TestWithParam<Case> {};

TEST_P(HostileArchive, StaysInsideTheDestination) {
    const Case& c = GetParam();
    TempDir tmp;
    // The marker includes the temporary directory's name because it is looked for in that
    // directory's parent: with root /tmp/ab, an entry ../../ab-pwned would land at /tmp/ab-pwned.
    Place p{tmp.path(), tmp / "dest", tmp / "outside", fs::path(tmp.path()).filename().string() + "-pwned"};
    fs::create_directory(p.dest);
    writeFile(p.outside + "/target", "keep");
    writeFile(tmp / "a.tar.gz", c.archive(p));

    const Extraction result = extract(tmp / "a.tar.gz", p.dest, 6000000);

    for (const auto& line : c.lines)
        EXPECT_NE(result.log.find(testsupport::replaced(line, "%D", p.dest)), std::string::npos)
            << "missing: " << line << "\nlog:\n"
            << result.log;
    if (c.clean) {
        EXPECT_EQ(result.log.find("ERROR"), std::string::npos) << result.log;
    }
    // Damaged archives must reach 100 percent too; the assertion ends the test on an empty list,
    // where back() is undefined.
    ASSERT_FALSE(result.reports.empty());
    EXPECT_EQ(result.reports.back().percent, 100.0);

    // Comparing whole sets of names catches an added entry as well as a lost one.
    std::set<std::string> top, beside;
    for (const auto& e : fs::directory_iterator(p.root)) top.insert(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(p.outside)) beside.insert(e.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"a.tar.gz", "dest", "outside"}));
    EXPECT_EQ(beside, (std::set<std::string>{"target"}));
    EXPECT_EQ(readFile(p.outside + "/target"), "keep");
    // symlink_status does not follow links, so even a dangling link there fails the test.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(p.root).parent_path() / p.marker)));
    if (c.check) c.check(p);
}

// Labels become test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Archives, HostileArchive, ::testing::ValuesIn(hostileCases()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
