// Archives made by real tools (GNU tar in its three formats, bsdtar, Python's
// tarfile): the tree this reader extracts must match, entry by entry, the one
// GNU tar extracts from the same archive, less what the reader passes over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "tests/archive/TarFixture.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace tarfix;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// One tool and format to test. The label becomes part of the test's name, so it must be unique and
// hold only letters and digits.
struct Maker {
    std::string label;
    bool ustar;  // the format cannot hold names or link targets past its fields
    // Returns the argument list of the command that packs source into a gzipped tar at archive.
    // The lambdas in makers() capture nothing, which lets them convert to this plain pointer.
    std::vector<std::string> (*command)(const std::string& source, const std::string& archive);
};

// Run with -c, so the arguments start at sys.argv[1]: source, archive, then the format's key in
// the table.
const char* kPythonWriter =
    "import sys, tarfile\n"
    "fmt = {'gnu': tarfile.GNU_FORMAT, 'pax': tarfile.PAX_FORMAT, 'ustar': tarfile.USTAR_FORMAT}[sys.argv[3]]\n"
    "with tarfile.open(sys.argv[2], 'w:gz', format=fmt) as t:\n"
    "    t.add(sys.argv[1] + '/Contents', arcname='Contents')\n";

// Prints the type character, a tab and the name for each member. passedOver() relies on that
// layout. tarfile resolves long-name and pax headers itself, so they do not show up as members.
const char* kPythonLister =
    "import sys, tarfile\n"
    "for m in tarfile.open(sys.argv[1]):\n"
    "    print(m.type.decode('latin-1'), m.name, sep='\\t')\n";

// Some commands pack "." and others "Contents", so the archives hold names both with and without a
// leading "./".
std::vector<Maker> makers() {
    return {
        {"GnuTarUstar", true,
         [](const std::string& s, const std::string& a) -> std::vector<std::string> {
             return {"/usr/bin/tar", "--format=ustar", "-czf", a, "-C", s, "."};
         }},
        {"GnuTarGnu", false,
         [](const std::string& s, const std::string& a) -> std::vector<std::string> {
             return {"/usr/bin/tar", "--format=gnu", "-czf", a, "-C", s, "."};
         }},
        {"GnuTarPosix", false,
         [](const std::string& s, const std::string& a) -> std::vector<std::string> {
             return {"/usr/bin/tar", "--format=posix", "-czf", a, "-C", s, "Contents"};
         }},
        {"Bsdtar", false,
         [](const std::string& s, const std::string& a) -> std::vector<std::string> {
             return {"/usr/bin/bsdtar", "-czf", a, "-C", s, "Contents"};
         }},
        {"BsdtarUstar", true,
         [](const std::string& s, const std::string& a) -> std::vector<std::string> {
             return {"/usr/bin/bsdtar", "--format", "ustar", "-czf", a, "-C", s, "."};
         }},
        {"PythonGnu", false,
         [](const std::string& s, const std::string& a) -> std::vector<std::string> {
             return {"/usr/bin/python3", "-c", kPythonWriter, s, a, "gnu"};
         }},
        {"PythonPax", false,
         [](const std::string& s, const std::string& a) -> std::vector<std::string> {
             return {"/usr/bin/python3", "-c", kPythonWriter, s, a, "pax"};
         }},
        {"PythonUstar", true,
         [](const std::string& s, const std::string& a) -> std::vector<std::string> {
             return {"/usr/bin/python3", "-c", kPythonWriter, s, a, "ustar"};
         }},
    };
}

void PrintTo(const Maker& m, std::ostream* os) { *os << m.label; }

// A runtime-like tree with what such archives hold, and what the reader passes over.
void makeSource(const std::string& root, bool ustar) {
    const std::string home = root + "/Contents/Home";
    writeFile(root + "/Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>\n");
    writeFile(home + "/bin/java", noise(1000, 1), 0755);
    writeFile(home + "/bin/tool", noise(70000, 2), 0750);
    writeFile(home + "/lib/empty", "", 0644);
    // The sizes of this file and the next lie at and just past 32 KiB, the reader's copy chunk.
    writeFile(home + "/lib/exact", noise(32768, 3), 0644);
    writeFile(home + "/lib/plusone", noise(32769, 4), 0600);
    writeFile(home + "/lib/modules", noise(300000, 5), 0644);
    // GNU tar restores this one as 0400, whereas the reader adds owner write; the test allows for
    // that.
    writeFile(home + "/lib/readonly", "r", 0400);
    writeFile(home + "/legal/java.base/LICENSE", "license\n", 0644);
    testsupport::makeDirs(home + "/legal/java.xml");
    fs::create_symlink("../java.base/LICENSE", home + "/legal/java.xml/LICENSE");
    testsupport::makeDirs(root + "/Contents/MacOS");
    // Nothing creates libjli.so, so this link dangles. It must still be extracted and compared as
    // a link, without being followed.
    fs::create_symlink("../Home/lib/libjli.so", root + "/Contents/MacOS/libjli.so");
    fs::create_symlink("/etc/hostname", home + "/lib/absolute-link");
    // The path is longer than the 100-byte name field, but it can be split at a slash, so even
    // ustar holds it by using the prefix field.
    writeFile(home + "/long/" + std::string(60, 'a') + "/" + std::string(60, 'b') + "/file.txt", "deep", 0644);
    writeFile(home + "/R\xC3\xA9sum\xC3\xA9 \xC3\xBCn\xC3\xAF code.txt", "utf-8", 0644);
    testsupport::makeDirs(home + "/emptydir");
    // Both names share one inode, and the one a tool visits second is stored as the hard link.
    // Which one that is depends on the tool's order, so the test asks the archive's listing
    // instead of assuming it.
    fs::create_hard_link(home + "/bin/java", home + "/lib/hard");
    ::mkfifo((home + "/lib/fifo").c_str(), 0644);
    writeFile(home + "/._java", "apple double", 0644);
    writeFile(home + "/bin/._tool", "apple double", 0644);
    // A single component of 150 bytes cannot be split between the name and prefix fields, and a
    // target of 153 bytes does not fit the link field.
    if (!ustar) {
        writeFile(home + "/lib/" + std::string(150, 'n'), "long name", 0644);
        fs::create_symlink("../" + std::string(150, 't'), home + "/lib/long-link");
    }
}

// Brings a member name to the form of scanTree()'s keys: "./Contents/Home/" becomes
// "Contents/Home", and "." becomes empty.
std::string normalized(const std::string& name) {
    std::string out;
    std::stringstream in(name);
    for (std::string part; std::getline(in, part, '/');) {
        if (part.empty() || part == ".") continue;
        out += (out.empty() ? "" : "/") + part;
    }
    return out;
}

// The entries the reader passes over: other types, and regular files under a "._" name.
std::set<std::string> passedOver(const std::string& archive) {
    auto listing = testsupport::run({"/usr/bin/python3", "-c", kPythonLister, archive});
    EXPECT_EQ(listing.status, 0) << listing.err;
    std::set<std::string> names;
    std::stringstream in(listing.out);
    for (std::string line; std::getline(in, line);) {
        // The type is the line's first character and the name starts after the tab, at index 2.
        const char type = line[0];
        const std::string name = normalized(line.substr(2));
        // A "._" at the start of any component counts, not just in the last one.
        const bool appleDouble = name.starts_with("._") || name.find("/._") != std::string::npos;
        // Only regular files, symbolic links and directories are extracted. The "._" rule applies
        // to regular files alone.
        if ((type != '0' && type != '2' && type != '5') || (type == '0' && appleDouble)) names.insert(name);
    }
    return names;
}

class ToolArchive : public ::testing::TestWithParam<Maker> {};

// Packs one source tree with the tool, extracts the archive with GNU tar and with the reader, and
// compares the two trees in both directions. The umask is set first because it affects the source
// and both extractions.
TEST_P(ToolArchive, ExtractsWhatGnuTarExtracts) {
    const Maker& maker = GetParam();
    ::umask(022);
    TempDir tmp;
    const std::string source = tmp / "source", archive = tmp / "a.tar.gz", reference = tmp / "reference",
                      ours = tmp / "ours";
    makeSource(source, maker.ustar);
    auto made = testsupport::run(maker.command(source, archive));
    ASSERT_EQ(made.status, 0) << made.err;
    reform(archive);  // the tool's archive as an indexed one, in that form

    fs::create_directory(reference);
    auto unpacked = testsupport::run({"/usr/bin/tar", "-xzf", archive, "-C", reference});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;

    fs::create_directory(ours);
    // The declared length is not the archive's real one. It feeds the progress percents, which
    // this test does not look at.
    const Extraction result = extract(archive, ours, 6000000);
    EXPECT_EQ(result.log.find("ERROR"), std::string::npos) << result.log;
    EXPECT_EQ(result.log.find("Could not"), std::string::npos) << result.log;

    const std::set<std::string> skipped = passedOver(archive);
    // The hard link, the FIFO and the two "._" files.
    EXPECT_EQ(skipped.size(), 4u);

    std::map<std::string, Node> expected = scanTree(reference);
    // Erasing goes by exact key, which is why passedOver() normalizes its names. Directories that
    // held a skipped entry stay expected.
    for (const auto& name : skipped) expected.erase(name);
    // Only lib/readonly changes here, from 0400 to 0600; the other modes already have both bits.
    for (auto& [name, node] : expected)
        if (node.kind == 'f') node.perm |= 0600;  // the owner may always read and write
    const std::map<std::string, Node> actual = scanTree(ours);

    for (const auto& [name, node] : expected) {
        auto it = actual.find(name);
        if (it == actual.end()) {
            ADD_FAILURE() << "missing: " << name << " (" << describe(node) << ")";
        } else {
            EXPECT_EQ(it->second, node) << name << ": ours " << describe(it->second) << ", GNU tar " << describe(node);
        }
    }
    for (const auto& [name, node] : actual)
        EXPECT_TRUE(expected.count(name)) << "extra: " << name << " (" << describe(node) << ")";
    // Guards against two nearly empty trees passing as equal. The ustar source leaves 26 entries
    // after the erasures, the fuller one 28.
    EXPECT_GE(expected.size(), 25u);
}

// Without the name function the instances would be numbered instead of carrying the maker's label.
INSTANTIATE_TEST_SUITE_P(Makers, ToolArchive, ::testing::ValuesIn(makers()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
