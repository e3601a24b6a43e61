#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileManager.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

// Two cleaners on one tree (a run's end and a signal's, or two starts tidying
// the same cache): files vanish under the walk, and the tree must still end up
// gone with the removal reported done.
TEST(FileManager, RemovalEndsWithTheTreeGoneWhileAnotherRemovesItToo) {
    TempDir dir;
    platform::FileManager fileManager;
    for (int round = 0; round < 20; ++round) {
        const fs::path top = dir / ("tree" + std::to_string(round));
        for (int d = 0; d < 40; ++d) {
            fs::create_directories(top / std::to_string(d));
            for (int f = 0; f < 25; ++f) std::ofstream(top / std::to_string(d) / std::to_string(f)) << "x";
        }
        std::thread other([&] {
            std::error_code ec;
            for (int d = 39; d >= 0; --d) fs::remove_all(top / std::to_string(d), ec);
        });
        const bool removed = fileManager.removeItemAtPath(top.string());
        other.join();
        EXPECT_TRUE(removed) << "round " << round;
        EXPECT_FALSE(fs::exists(top)) << "round " << round;
    }
}

TEST(FileManager, RemovingWhatIsNotThereIsNotReportedDone) {
    TempDir dir;
    EXPECT_FALSE(platform::FileManager().removeItemAtPath(dir / "absent"));
}

// Intermediate directories are made as needed; a directory already there
// is as good; a file in the way, or an empty path, fails.
TEST(FileManager, MakesDirectoriesWithTheirAncestors) {
    TempDir dir;
    const platform::FileManager files;
    writeFile(dir / "file", "x");
    fs::create_directories(dir / "there");
    struct Case {
        std::string path;
        bool made;
    };
    for (const Case& c : std::vector<Case>{{dir / "a/b/c", true},
                                           {dir / "a/b//d/", true},
                                           {dir / "there", true},
                                           {dir / "file/below", false},
                                           {dir / "file", false},
                                           {"", false}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(files.createDirectoryAtPath(c.path, true), c.made);
        EXPECT_EQ(fs::is_directory(c.path), c.made);
    }
    EXPECT_FALSE(files.createDirectoryAtPath(dir / "x/y", false)) << "without intermediates";
    const fs::path before = fs::current_path();
    ASSERT_TRUE(files.changeCurrentDirectoryPath(dir / "a/b"));
    EXPECT_EQ(files.currentDirectoryPath(), fs::canonical(dir / "a/b").string());
    fs::current_path(before);
}
