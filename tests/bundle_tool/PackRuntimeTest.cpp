// The runtime archive vtl-bundle packs: an indexed archive of many members
// that stays an ordinary .tar.gz for gzip, GNU tar, bsdtar and Python's
// tarfile, whose size key is its tar stream's length, and that the launcher
// unpacks to what GNU tar unpacks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <future>
#include <sstream>

#include "bundle_tool/RuntimeArchive.h"
#include "mac_installer/GzipIndex.h"
#include "mac_installer/UnTar.h"
#include "platform/UniqueFd.h"
#include "tests/archive/TarFixture.h"
#include "tests/support/TestSupport.h"

namespace {

size_t lines(const std::string& text) {
    std::istringstream in(text);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += !line.empty();
    return n;
}

TEST(PackRuntime, TheJdkArchiveIsIndexedAndReadByEveryTarReader) {
    const std::string jdk = testsupport::jdkHome();
    ASSERT_FALSE(jdk.empty());
    testsupport::TempDir tmp;
    const std::string archive = tmp / "jre.tar.gz";
    testsupport::StderrCapture warnings;  // links to nothing in the JDK are left out with a line
    const bundle::PackResult packed = bundle::packRuntime(jdk, archive);
    warnings.text();
    ASSERT_TRUE(packed.ok) << packed.error;

    // Its headers state the tar stream's length, across many members.
    platform::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(gzindex::statedLength(fd.get()), std::optional<uint64_t>(packed.uncompressedSize));
    size_t members = 0;
    for (off_t at = 0;; ++members) {
        uint8_t header[gzindex::kHeaderSize];
        if (::pread(fd.get(), header, sizeof header, at) != static_cast<ssize_t>(sizeof header)) break;
        const auto h = gzindex::parseHeader(header, sizeof header);
        ASSERT_TRUE(h) << "member " << members;
        EXPECT_LE(h->sliceLength, gzindex::kSliceSize);
        at += h->memberSize;
    }
    EXPECT_GT(members, 20u);
    gzFile z = gzopen(archive.c_str(), "rb");
    static char buffer[1 << 16];
    uint64_t total = 0;
    for (int n; (n = gzread(z, buffer, sizeof buffer)) > 0;) total += static_cast<uint64_t>(n);
    gzclose(z);
    EXPECT_EQ(total, packed.uncompressedSize);
    const bundle::ArchiveReport report = bundle::inspectRuntimeArchive(archive);
    EXPECT_EQ(report.problem, bundle::ArchiveProblem::None) << report.message;
    EXPECT_EQ(report.uncompressedSize, packed.uncompressedSize);

    // An ordinary .tar.gz to the usual readers, all listing the same entries
    // (run side by side: each reads the whole archive).
    auto read = [](std::vector<std::string> argv) {
        return std::async(std::launch::async, [argv] { return testsupport::run(argv); });
    };
    auto gzipTest = read({"/bin/gzip", "-t", archive});
    auto gnuList = read({"/usr/bin/tar", "-tzf", archive});
    auto bsdList = read({"/usr/bin/bsdtar", "-tzf", archive});
    auto pythonList = read({"/usr/bin/python3", "-c",
                            "import sys, tarfile\nfor n in tarfile.open(sys.argv[1]).getnames(): print(n)\n", archive});
    const auto gnu = gnuList.get(), bsd = bsdList.get(), python = pythonList.get();
    EXPECT_EQ(gzipTest.get().status, 0);
    ASSERT_EQ(gnu.status, 0) << gnu.err;
    ASSERT_EQ(bsd.status, 0) << bsd.err;
    ASSERT_EQ(python.status, 0) << python.err;
    EXPECT_GT(lines(gnu.out), 300u);
    EXPECT_EQ(lines(bsd.out), lines(gnu.out));
    EXPECT_EQ(lines(python.out), lines(gnu.out));

    // Unpacked by the launcher's reader as GNU tar unpacks it.
    ASSERT_EQ(testsupport::run({"/bin/mkdir", tmp / "gnu"}).status, 0);
    ASSERT_EQ(testsupport::run({"/usr/bin/tar", "-xzf", archive, "-C", tmp / "gnu"}).status, 0);
    const UnTarOutcome outcome = UnTar::untar(archive, tmp / "ours", 0, nullptr);
    ASSERT_TRUE(outcome.ok()) << outcome.cause;
    EXPECT_EQ(tarfix::scanTree(tmp / "ours"), tarfix::scanTree(tmp / "gnu"));
}

}  // namespace
