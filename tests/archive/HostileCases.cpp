/*
 * Builds the table of hostile and damaged archives, each paired with the log text and the state on
 * disk that extraction must leave. A case's builder assembles the archive's bytes in memory from
 * tar entries, and the test then writes them out, extracts them and looks for the expected lines
 * in the log. The optional check runs last, on the finished destination, while the test itself
 * verifies for every case that nothing outside changed. The gzip comparison uses the same builders
 * for their bytes alone.
 */
#include "tests/archive/HostileCases.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <stdexcept>

#include "tests/archive/TarFixture.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::readFile;

namespace tarfix {

namespace {

// The target is compared as stored, without resolving it, so dangling links and links out of the
// destination can be checked too. read_symlink throws on anything that is not a link, hence the
// test before it.
bool isLinkTo(const std::string& path, const std::string& target) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec)) && fs::read_symlink(path, ec).string() == target;
}

const std::string kBeyondLink = "passed over: it lies beyond a symbolic link";

}  // namespace

// Builders get their paths as an argument because the temporary directory exists only once a test
// runs. They must not touch the disk: the gzip comparison calls them with paths that do not exist.
// In GarbageSizeField each z counts as the digit 74, its distance from '0', so eleven of them give
// 74 * (8^11 - 1) / 7 = 90807879962, the size in the expected line.
std::vector<Case> hostileCases() {
    return {
        {"DotDotNames",
         [](const Place& p) {
             // The long name and the pax path each apply to the entry after them, so the files
             // written here as x and y really carry the hostile names. The explicit length 7 keeps
             // the NUL inside the pax path; read as a C string it would be just "..".
             return gzip(file("../pwned", "x") + file("a/../../" + p.marker, "x") + dir("../d/") +
                         linkEntry("../l", "/") + longName('L', "deep/" + std::string(200, 'a') + "/../../../pwned") +
                         file("x", "x") + pax({{"path", std::string("..\0safe", 7)}}) + file("y", "x") +
                         file("ok", "1") + end());
         },
         {},
         true,
         [](const Place& p) {
             EXPECT_EQ(readFile(p.dest + "/ok"), "1");
             // Neither file may turn up under its plain header name either: a refused long name
             // must not fall back to the short one.
             EXPECT_FALSE(fs::exists(fs::symlink_status(p.dest + "/x")));
             EXPECT_FALSE(fs::exists(fs::symlink_status(p.dest + "/y")));
         }},
        {"AbsoluteNames",
         [](const Place& p) {
             return gzip(dir(p.outside + "/") + file(p.outside + "/abs", "in") + dir(p.outside + "/absdir/") +
                         linkEntry(p.outside + "/abslink", "/etc") + end());
         },
         {},
         true,
         [](const Place& p) {
             // An absolute name is taken as relative to the destination, so /t/outside/abs ends up
             // at dest/t/outside/abs. A link's target is not rewritten and stays /etc.
             EXPECT_EQ(readFile(p.dest + p.outside + "/abs"), "in");
             EXPECT_TRUE(fs::is_directory(p.dest + p.outside + "/absdir"));
             EXPECT_TRUE(isLinkTo(p.dest + p.outside + "/abslink", "/etc"));
         }},
        {"LinkThenFile",
         [](const Place& p) {
             // The file lib/target would land on the existing outside/target, whose content the
             // test compares afterwards. The last entry shows that extraction goes on after the
             // refusals.
             return gzip(linkEntry("lib", p.outside) + file("lib/x", "pwn") + dir("lib/sub/") +
                         linkEntry("lib/l", "/") + file("lib/target", "pwn") + file("ok", "1") + end());
         },
         {"ERROR: %D/lib/x " + kBeyondLink, "ERROR: %D/lib/sub " + kBeyondLink, "ERROR: %D/lib/l " + kBeyondLink,
          "ERROR: %D/lib/target " + kBeyondLink},
         false,
         [](const Place& p) {
             EXPECT_TRUE(isLinkTo(p.dest + "/lib", p.outside));  // links themselves are kept verbatim
             EXPECT_EQ(readFile(p.dest + "/ok"), "1");
         }},
        {"LinkToDotDot",
         [](const Place&) {
             // Relative targets start from the directory holding the link: from a/b, "../../.."
             // climbs to a, then to the destination, then to its parent.
             return gzip(linkEntry("up", "..") + file("up/x", "pwn") + dir("up/d/") + linkEntry("up/l", "x") +
                         dir("a/b/") + linkEntry("a/b/up2", "../../..") + file("a/b/up2/x", "pwn") + end());
         },
         {"ERROR: %D/up/x " + kBeyondLink, "ERROR: %D/up/d " + kBeyondLink, "ERROR: %D/up/l " + kBeyondLink,
          "ERROR: %D/a/b/up2/x " + kBeyondLink},
         false,
         [](const Place& p) {
             EXPECT_TRUE(isLinkTo(p.dest + "/up", ".."));
             EXPECT_TRUE(isLinkTo(p.dest + "/a/b/up2", "../../.."));
         }},
        {"ChainOfLinks",
         [](const Place& p) {
             // Each link is written before the name it points to exists, so a and b dangle at
             // first and lead outside only once c is there. Refusal must therefore depend on the
             // path containing a link, not on where it led when it was made.
             return gzip(linkEntry("a", "b") + linkEntry("b", "c") + linkEntry("c", p.outside) + file("a/x", "pwn") +
                         file("b/y", "pwn") + file("c/target", "pwn") + end());
         },
         {"ERROR: %D/a/x " + kBeyondLink, "ERROR: %D/b/y " + kBeyondLink, "ERROR: %D/c/target " + kBeyondLink},
         false,
         [](const Place& p) {
             EXPECT_TRUE(isLinkTo(p.dest + "/a", "b"));
             EXPECT_TRUE(isLinkTo(p.dest + "/c", p.outside));
         }},
        {"LinkReplacesAnExtractedDirectory",
         [](const Place& p) {
             // The name d is a real, filled directory first and a link afterwards. Anything
             // remembered about d from the earlier entries must not let d/g or d/h through.
             return gzip(dir("d/") + dir("d/inner/") + file("d/inner/f", "old") + linkEntry("d", p.outside) +
                         file("d/g", "pwn") + dir("d/h/") + end());
         },
         {"ERROR: %D/d/g " + kBeyondLink, "ERROR: %D/d/h " + kBeyondLink},
         false,
         [](const Place& p) { EXPECT_TRUE(isLinkTo(p.dest + "/d", p.outside)); }},
        {"LinkReplacesTheDestination",
         [](const Place& p) {
             // All four names mean the destination itself. Were it replaced by a link, each later
             // entry would be written outside.
             return gzip(linkEntry(".", p.outside) + linkEntry("./", "/") + linkEntry("", p.outside) +
                         linkEntry("/", p.outside) + file("after", "a") + end());
         },
         {"ERROR: %D passed over: a link cannot replace the destination directory"},
         false,
         [](const Place& p) {
             // The status is taken without following links, so a link to a directory would fail
             // here.
             EXPECT_TRUE(fs::is_directory(fs::symlink_status(p.dest)));
             EXPECT_EQ(readFile(p.dest + "/after"), "a");
         }},
        {"FileOverALink",
         [](const Place& p) { return gzip(linkEntry("f", p.outside + "/target") + file("f", "new") + end()); },
         {},
         true,
         [](const Place& p) {
             // The file must take the link's place instead of being written through it, which
             // would change outside/target.
             EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p.dest + "/f")));
             EXPECT_EQ(readFile(p.dest + "/f"), "new");
         }},
        {"GarbageSizeField",
         [](const Place&) { return gzip(entry(hdr("g").withSizeField("zzzzzzzzzzz"), "abc") + end()); },
         {"ERROR: sizes don't match: 1536, 90807879962", "ERROR: extract file failed"}},
        {"NegativeSizeField",
         [](const Place&) {
             // Bytes with the high bit set are no octal digits. Without a valid size the next
             // header cannot be located, so reading must stop and the later file must not appear.
             return gzip(file("first", "1") + entry(hdr("n").withSizeField(std::string(11, '\x80'))) +
                         file("later", "2") + end());
         },
         {"ERROR: bad size field"},
         false,
         [](const Place& p) { EXPECT_FALSE(fs::exists(p.dest + "/later")); }},
        {"OversizedSkipPastTheEnd",
         [](const Place&) {
             // The octal size is 8^11 - 1 = 8589934591 bytes, on a hard link entry with no data
             // behind it. Skipping that far runs off the archive, which must be reported and not
             // taken for the normal end.
             return gzip(file("first", "1") + entry(hdr("h").withType('1').withSizeField("77777777777")) + end());
         },
         {"ERROR: unexpected eof"}},
        {"OversizedSkipPastTheEndOfPlainTar",
         [](const Place&) {
             // The same skip without compression, where no gzip trailer can help to tell that the
             // end came too early.
             return file("first", "1") + entry(hdr("h").withType('1').withSizeField("77777777777")) + end();
         },
         {"ERROR: unexpected eof"}},
        {"GzipCutInFileData",
         [](const Place&) {
             // Noise hardly compresses, so half of the stream lies well inside the second file's
             // data. The number of bytes that got through is left out of the expected lines.
             std::string z = gzip(file("first", "1") + file("big", noise(200000)) + end());
             return z.substr(0, z.size() / 2);
         },
         {"ERROR: sizes don't match: ", ", 200000", "ERROR: extract file failed"}},
        {"HeadersWithoutNulTerminators",
         [](const Place&) {
             // Name, link, prefix, mode and size fill their fields to the last byte, so a reader
             // that looks for a terminator would run on into the next field. The directory needs a
             // long name entry because its 156 characters exceed the 100 of the name field.
             const std::string prefix(155, 'p');
             return gzip(
                 longName('L', prefix + "/") + dir("ignored") +
                 entry(hdr(std::string(100, 'n'))
                           .withType('2')
                           .withMode("77777777")
                           .withSizeField("000000000000")
                           .withLink(std::string(100, 't'))
                           .withPrefix(prefix)) +
                 entry(hdr(std::string(100, 'f')).withMode("00000644").withSizeField("000000000001").withPrefix(prefix),
                       "z") +
                 end());
         },
         {},
         true,
         [](const Place& p) {
             const std::string base = p.dest + "/" + std::string(155, 'p') + "/";
             EXPECT_TRUE(isLinkTo(base + std::string(100, 'n'), std::string(100, 't')));
             EXPECT_EQ(readFile(base + std::string(100, 'f')), "z");
         }},
        {"TrailingGarbage",
         [](const Place&) { return gzip(file("f", "1") + end() + noise(3000)) + "trailing bytes, not gzip"; },
         {},
         true,
         [](const Place& p) { EXPECT_EQ(readFile(p.dest + "/f"), "1"); }},
        {"GzipEndsInTheMiddleOfAHeader",
         [](const Place&) { return gzip(file("a", noise(700)) + header(hdr("b"), 10).substr(0, 200), false); },
         {"ERROR: unexpected eof"},
         false,
         [](const Place& p) { EXPECT_EQ(readFile(p.dest + "/a"), noise(700)); }},
        // A short block after the last entry, in a gzip stream that ends as it should, is the normal end.
        {"TarEndsInTheMiddleOfAHeader",
         [](const Place&) { return gzip(file("a", "1") + header(hdr("b"), 10).substr(0, 300)); },
         {},
         true,
         [](const Place& p) { EXPECT_EQ(readFile(p.dest + "/a"), "1"); }},
        {"GzipCutAfterTheLastEntry",
         [](const Place&) { return gzip(file("a", noise(700)), false); },
         {"ERROR: unexpected eof"}},
        {"ConcatenatedGzipMembers",
         [](const Place&) { return plainGzip(file("a", "1") + dir("d/")) + plainGzip(file("d/b", "2") + end()); },
         {},
         true,
         [](const Place& p) {
             EXPECT_EQ(readFile(p.dest + "/a"), "1");
             // The directory comes from the first gzip member and this file from the second, so
             // the tar must be read on across the boundary.
             EXPECT_EQ(readFile(p.dest + "/d/b"), "2");
         }},
        {"CorruptDeflateData",
         [](const Place&) {
             std::string z = gzip(file("first", "1") + file("big", noise(100000)) + end());
             // The sixteen inverted bytes fall in the second file's compressed data. The expected
             // text is only the common prefix, so the case requires an error without fixing which
             // one.
             for (size_t i = z.size() / 2; i < z.size() / 2 + 16; ++i) z[i] = static_cast<char>(~z[i]);
             return z;
         },
         {"ERROR: "}},
    };
}

}  // namespace tarfix
