#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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
