/*
 * Checks how platform::makeTemporaryDirectory() treats TMPDIR: which paths count as absolute,
 * where a relative value is anchored, and what the error says about an unusable directory. The
 * tests that touch the disk work in a TempDir, while EnvGuard and InDirectory put the environment
 * and the current directory back when their scope ends.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileManager.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

// Runs the test body in another current directory, and comes back.
class InDirectory {
  public:
    // Holds the old directory by descriptor and not by path, so the way back works even if that
    // directory is renamed meanwhile.
    explicit InDirectory(const std::string& path) : back_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        EXPECT_EQ(::chdir(path.c_str()), 0);
    }
    ~InDirectory() {
        EXPECT_EQ(::fchdir(back_), 0);
        ::close(back_);
    }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

  private:
    int back_;
};

}  // namespace

TEST(TemporaryDirectory, OnlyALeadingSlashIsAbsolute) {
    EXPECT_TRUE(platform::isAbsolutePath("/tmp"));
    for (const char* relative : {"~/tmp", "~", "tmp", "./tmp", ""}) EXPECT_FALSE(platform::isAbsolutePath(relative));
}

TEST(TemporaryDirectory, ARelativeTmpdirIsAnchoredAtTheCurrentDirectory) {
    TempDir dir;
    // Expanding "~" is the work of a shell; here it is an ordinary name, and a directory called
    // "~" is really created.
    makeDirs(dir / "~/tmp");
    EnvGuard env;
    env.set("TMPDIR", "~/tmp");
    // Declared after dir and so destroyed before it: the process has left the directory when
    // TempDir removes it.
    InDirectory in(dir.path());
    std::string error;
    auto made = platform::makeTemporaryDirectory("vtl-", &error);
    ASSERT_TRUE(made) << error;
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(made->rfind(platform::FileManager().currentDirectoryPath() + "/~/tmp/vtl-", 0), 0u) << *made;
    struct stat st {};
    ASSERT_EQ(::stat(made->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// The error names the directory and the system's reason, so that a failed
// start says why.
TEST(TemporaryDirectory, AnUnusableTmpdirIsNamedWithTheSystemsError) {
    TempDir dir;
    writeFile(dir / "file", "x");
    makeDirs(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0555);
    ::chmod(dir.path().c_str(), 0755);
    struct Case {
        std::string tmpdir;
        const char* reason;
    };
    const Case cases[] = {
        {dir / "missing", "No such file or directory"},
        {dir / "file", "Not a directory"},
        {dir / "locked", "Permission denied"},
    };
    EnvGuard env;
    for (const Case& c : cases) {
        env.set("TMPDIR", c.tmpdir);
        // Root may write anywhere; take another identity for the attempt itself.
        const bool dropped = ::geteuid() == 0;
        if (dropped) {
            // Only the effective user changes; the real one stays root, which is what allows the
            // switch back below.
            ASSERT_EQ(::seteuid(65534), 0);
        }
        std::string error;
        auto made = platform::makeTemporaryDirectory("vtl-", &error);
        if (dropped) {
            ASSERT_EQ(::seteuid(0), 0);
        }
        EXPECT_FALSE(made) << c.tmpdir;
        EXPECT_NE(error.find(c.tmpdir + "/ (TMPDIR): " + c.reason), std::string::npos) << error;
    }
}
