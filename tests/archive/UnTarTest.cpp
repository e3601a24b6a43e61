// The tar reader on archives crafted block by block: what it creates, the
// progress it reports and the lines it logs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <filesystem>

#include "mac_installer/UnTar.h"
#include "tests/archive/TarFixture.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace tarfix;
using testsupport::exists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Writes the given bytes as an archive and extracts it on construction, so a test only has to look
// at the outcome. root is declared first because dest is built from it.
struct Extracted {
    TempDir root;
    std::string dest = root / "dest";
    Extraction result;

    Extracted(const std::string& bytes, int32_t length = 6000000) {
        ::mkdir(dest.c_str(), 0755);
        writeFile(root / "a.tar.gz", bytes);
        result = extract(root / "a.tar.gz", dest, length);
    }
    std::string at(const std::string& rel) const { return dest + "/" + rel; }
    const std::string& log() const { return result.log; }
};

// A missing entry gives a value no mode can equal, so a comparison fails instead of matching by
// chance. A link reports its own bits, not its target's.
unsigned permOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xffffffff;
}

// Anything that is not a readable link gives an empty string instead of throwing, so the caller's
// comparison fails with a clear message.
std::string linkOf(const std::string& path) {
    std::error_code ec;
    return fs::read_symlink(path, ec).string();
}

// A link to a directory does not count, since the link itself is looked at.
bool isDir(const std::string& path) { return fs::is_directory(fs::symlink_status(path)); }

// Repeatable letters from seed to seed + 22. The i / 13 term stretches the pattern to 299 bytes,
// which does not divide 32 KiB, so chunks written in the wrong order would show.
std::string bytes(size_t n, char seed = 'a') {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7 + i / 13) % 23);
    return s;
}

std::string flipByte(std::string s, size_t at) {
    s[at] = static_cast<char>(~s[at]);
    return s;
}

// The reports made while one file's data was copied: those after the report
// that precedes the file, up to the final one.
size_t copyReports(const std::vector<Report>& reports) { return reports.size() >= 3 ? reports.size() - 3 : 0; }

TEST(UnTar, ExtractsTheRuntimeLayoutWithModesLinksAndProgress) {
    const std::string java = bytes(1000);
    // The size field is octal: 1750 is 512 + 448 + 40 = 1000, the length of the data.
    Extracted run(gzip(dir("jre/") + dir("jre/bin/") +
                       entry(hdr("jre/bin/java").withMode("0000755").withSizeField("00000001750"), java) +
                       linkEntry("jre/bin/run", "java") + end()));
    EXPECT_EQ(run.log(), "");
    EXPECT_TRUE(isDir(run.at("jre/bin")));
    EXPECT_EQ(readFile(run.at("jre/bin/java")), java);
    EXPECT_EQ(permOf(run.at("jre/bin/java")), 0755u);
    EXPECT_EQ(linkOf(run.at("jre/bin/run")), "java");  // read after the file's 24 padding bytes

    const auto& r = run.result.reports;
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r.front().text, run.dest);
    EXPECT_EQ(r.front().percent, 0.0);
    EXPECT_EQ(r[1].text, std::nullopt);  // before the regular file
    // Three header blocks have been read by now, two for the directories and the file's own: 3 *
    // 512 = 1536. The directories cause no reports of their own.
    EXPECT_FLOAT_EQ(r[1].percent, 1536.0f / 6000000.0f * 100.0f);
    EXPECT_EQ(r.back().text, std::string());
    EXPECT_EQ(r.back().percent, 100.0);
}

TEST(UnTar, PermissionBitsAlwaysGiveTheOwnerReadAndWrite) {
    // The expected mode is the archive's with 0600 added: 0400 becomes 0600, and even 0000 does.
    const std::vector<std::pair<std::string, unsigned>> cases = {
        {"0000644", 0644}, {"0000400", 0600}, {"0000755", 0755}, {"0000000", 0600}, {"0000750", 0750}};
    std::string tar;
    for (size_t i = 0; i < cases.size(); ++i) tar += file("f" + std::to_string(i), "x", cases[i].first);
    Extracted run(gzip(tar + end()));
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(permOf(run.at("f" + std::to_string(i))), cases[i].second) << "mode field " << cases[i].first;
}

TEST(UnTar, ReadsSizeFieldsInTheirSpacedAndEmptyForms) {
    // The entry with full fields has no NUL to stop at, so a reader that looked for one would run
    // on into the next field. The file "after" shows that each size led to the right next header.
    Extracted run(gzip(entry(hdr("spaced").withSizeField("     1750 "), bytes(1000)) +
                       entry(hdr("nuls").withSizeField(std::string(12, '\0'))) +
                       entry(hdr("zeros").withSizeField("00000000000")) +
                       // Every field filled to its width, with no NUL anywhere.
                       entry(hdr(std::string(100, 'n'))
                                 .withMode("00000644")
                                 .withSizeField("000000000003")
                                 .withLink(std::string(100, 'l')),
                             "abc") +
                       file("after", "ok") + end()));
    EXPECT_EQ(run.log(), "");
    EXPECT_EQ(readFile(run.at("spaced")), bytes(1000));
    EXPECT_EQ(fs::file_size(run.at("nuls")), 0u);
    EXPECT_EQ(fs::file_size(run.at("zeros")), 0u);
    EXPECT_EQ(readFile(run.at(std::string(100, 'n'))), "abc");
    EXPECT_EQ(readFile(run.at("after")), "ok");
}

TEST(UnTar, PassesOverOtherEntryTypesAndAppleDoubleFilesWithTheirData) {
    // Data of a skipped entry has to be stepped over with its padding, 700 bytes as 1024, or
    // "next" would not be found.
    Extracted run(gzip(entry(hdr("old-style").withType('\0'), bytes(700)) +
                       entry(hdr("hard").withType('1').withLink("old-style"), bytes(10)) +
                       entry(hdr("fifo").withType('6')) + entry(hdr("global").withType('g'), "20 comment=abcdefg\n") +
                       file("jre/._java", bytes(600)) + file("._foo", bytes(5)) + dir("d/") + file("d/._x/y", "z") +
                       file("next", "n") + end()));
    EXPECT_EQ(run.log(), "");
    // "jre" is listed because its only file is a "._" one: passing over an entry must not leave
    // behind a parent made for it.
    for (const char* name : {"old-style", "hard", "fifo", "global", "jre", "._foo", "d/._x"})
        EXPECT_FALSE(exists(run.at(name))) << name;
    EXPECT_EQ(readFile(run.at("next")), "n");
}

TEST(UnTar, JoinsThePosixPrefixButNotTheGnuFieldsInThatArea) {
    const std::string dirName(90, 'p');
    // Both entries carry the same bytes at offset 345 and differ only in their magic, which alone
    // decides whether these are a name prefix.
    Extracted run(gzip(dir(dirName + "/") + entry(hdr("posix").withPrefix(dirName), "1") +
                       entry(hdr("gnu").withPrefix(dirName).withMagic(Magic::gnu), "2") + end()));
    EXPECT_EQ(run.log(), "");
    EXPECT_EQ(readFile(run.at(dirName + "/posix")), "1");
    EXPECT_EQ(readFile(run.at("gnu")), "2");
}

TEST(UnTar, AppliesLongNamesAndPaxHeadersToTheEntryThatFollows) {
    const std::string longDir = "Contents/Home/" + std::string(120, 'd');
    const std::string longTarget = "../" + std::string(150, 't');
    // The names in the headers themselves are placeholders that must lose to the long ones.
    // "short" gets both its name and its target from the two records before it. For "sized" the
    // header says 1 byte while the pax record says 5, so entry() is given no data, and the 5 bytes
    // and their 507 of padding are added by hand.
    Extracted run(gzip(longName('L', longDir) + dir("truncated-dir") + longName('L', longDir + "/gnu-file") +
                       file("truncated-name", "g") + longName('L', longDir + "/gnu-link") + longName('K', longTarget) +
                       linkEntry("short", "short-target") + pax({{"path", longDir + "/pax-file"}, {"mtime", "1.5"}}) +
                       file("pax-truncated", "p") + pax({{"path", longDir + "/pax-link"}, {"linkpath", longTarget}}) +
                       linkEntry("s", "t") +
                       // A pax size stands for the header's.
                       pax({{"size", "5"}}) + entry(hdr("sized").withSizeField("00000000001"), "") + "12345" +
                       std::string(507, '\0') + file("after", "a") + end()));
    EXPECT_EQ(run.log(), "");
    EXPECT_EQ(readFile(run.at(longDir + "/gnu-file")), "g");
    EXPECT_EQ(linkOf(run.at(longDir + "/gnu-link")), longTarget);
    EXPECT_EQ(readFile(run.at(longDir + "/pax-file")), "p");
    EXPECT_EQ(linkOf(run.at(longDir + "/pax-link")), longTarget);
    EXPECT_EQ(readFile(run.at("sized")), "12345");
    EXPECT_EQ(readFile(run.at("after")), "a");
    // None of the placeholder names may appear, which would mean that a long name was ignored.
    for (const char* name : {"truncated-dir", "truncated-name", "short", "pax-truncated", "s"})
        EXPECT_FALSE(exists(run.at(name)));
}

TEST(UnTar, PassesOverTheEntryOfAnUnusableExtendedHeader) {
    // Three ways to be unusable: a record that claims 99 bytes but has 16, a name of 5000 bytes,
    // and a record one byte over 1 MiB. In each case the entry that follows is dropped too, since
    // its true name is unknown, and reading goes on after it.
    Extracted run(gzip(entry(hdr("PaxHeaders/x").withType('x'), "99 path=nowhere\n") + file("damaged", "d") +
                       longName('L', std::string(5000, 'n')) + file("too-long", "t") +
                       entry(hdr("././@LongLink").withType('L'), std::string((1 << 20) + 1, 'b')) +
                       file("too-large", "l") + file("after", "a") + end()));
    EXPECT_NE(run.log().find("ERROR: " + run.dest + "/damaged passed over: unusable extended header (damaged)"),
              std::string::npos)
        << run.log();
    EXPECT_NE(run.log().find("too-long passed over: unusable extended header (name too long)"), std::string::npos);
    EXPECT_NE(run.log().find("too-large passed over: unusable extended header (too large)"), std::string::npos);
    for (const char* name : {"damaged", "nowhere", "too-long", "too-large"}) EXPECT_FALSE(exists(run.at(name)));
    EXPECT_EQ(readFile(run.at("after")), "a");
}

TEST(UnTar, EndsOfArchiveWithoutRegularFilesAreReported) {
    {
        // The zero block of end() has no magic, which is logged when no regular file came before
        // it. What was extracted up to there stays.
        Extracted run(gzip(dir("a/") + linkEntry("a/l", "x") + end()));
        EXPECT_NE(run.log().find("ERROR: no magic number"), std::string::npos) << run.log();
        EXPECT_TRUE(exists(run.at("a/l")));
    }
    {
        Extracted run(gzip(""));
        EXPECT_NE(run.log().find("ERROR: unexpected eof"), std::string::npos) << run.log();
        // Even an empty archive gets the opening report and the final one.
        ASSERT_EQ(run.result.reports.size(), 2u);
        EXPECT_EQ(run.result.reports.back().percent, 100.0);
    }
    {
        // A first header without magic ends the whole extraction, so "later" is not made either.
        Extracted run(gzip(entry(hdr("nomagic").withMagic(Magic::none), "x") + file("later", "y") + end()));
        EXPECT_NE(run.log().find("ERROR: no magic number"), std::string::npos) << run.log();
        EXPECT_TRUE(fs::is_empty(run.dest));
    }
}

TEST(UnTar, ParentsThatTheArchiveListsLaterOrNeverAreMade) {
    // "missing/" is listed after a file has already forced its creation, and meeting it again must
    // not be an error.
    Extracted run(gzip(file("missing/parent/f", bytes(3000), "0000755") + linkEntry("other/deep/l", "../../missing") +
                       dir("missing/") + file("after", "a") + end()));
    EXPECT_EQ(run.log(), "");
    EXPECT_EQ(readFile(run.at("missing/parent/f")), bytes(3000));
    EXPECT_EQ(permOf(run.at("missing/parent/f")), 0755u);
    EXPECT_TRUE(isDir(run.at("missing/parent")));
    EXPECT_EQ(linkOf(run.at("other/deep/l")), "../../missing");
    EXPECT_EQ(readFile(run.at("after")), "a");
}

TEST(UnTar, MadeParentsKeepToTheDestination) {
    TempDir outside;
    // The archive first plants links that lead out of the destination, then names entries beneath
    // them. "up" tries the parent directory and "away" an absolute path, both with files; "away2"
    // does so with a link entry.
    Extracted run(gzip(linkEntry("up", "..") + file("up/escaped/f", "x") + linkEntry("away", outside.path()) +
                       file("away/escaped/f", "y") + linkEntry("away2", outside.path()) +
                       linkEntry("away2/escaped/l", "z") + file("kept/f", "k") + end()));
    // This is where "up/escaped" would end up if the link were followed.
    EXPECT_FALSE(exists(run.root / "escaped"));
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_NE(run.log().find("passed over: it lies beyond a symbolic link"), std::string::npos) << run.log();
    // A refused entry does not stop the ones after it.
    EXPECT_EQ(readFile(run.at("kept/f")), "k");
}

// The tar's end comes before the gzip data's; what lies after it is read and
// checked all the same, also when the tar's end falls in the last chunk.
TEST(UnTar, TheGzipEndIsAlwaysChecked) {
    // The tar is 7680 bytes long, less than one slice of 10007, so in the indexed form too it lies
    // in a single member.
    const std::string tar = file("Contents/Home/bin/java", bytes(5000), "0000755") + file("x", "hello world") + end();
    const std::string stored = gzip(tar, true, 0);  // stored: a changed byte still decodes
    auto changed = [](std::string z) {
        // Stored data appears in the gzip bytes as it is, so the text can be found and changed
        // there. Only the checksum can then tell.
        z[z.find("hello world")] = 'j';
        return z;
    };
    // The last 8 bytes are the checksum and the length: cutting 4 loses the length, cutting 8
    // loses both. The byte flipped in the last case lies 100 before them, among the zero bytes of
    // end(), which belong to no file.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"TrailerCutBy8", stored.substr(0, stored.size() - 8)},
        {"TrailerCutBy4", stored.substr(0, stored.size() - 4)},
        {"ChangedByteTrailerCutBy4", changed(stored).substr(0, stored.size() - 4)},
        {"ChangedByte", changed(stored)},
        {"ChangedEndBlock", flipByte(stored, stored.size() - 8 - 100)},
    };
    for (const auto& [label, bytes] : cases) {
        TempDir root;
        writeFile(root / "a.tar.gz", bytes);
        UnTarOutcome outcome;
        {
            // Keeps the expected error lines out of the test's output. untar is called directly
            // because extract() does not pass on the outcome.
            testsupport::StderrCapture log;
            outcome = UnTar::untar(root / "a.tar.gz", root / "dest", 100000, nullptr);
        }
        EXPECT_EQ(outcome.kind, UnTarOutcome::Kind::failed) << label << ": " << outcome.cause;
    }
    TempDir root;
    writeFile(root / "a.tar.gz", stored);
    // The same archive undamaged has to succeed, or the failures above would prove nothing.
    EXPECT_TRUE(UnTar::untar(root / "a.tar.gz", root / "dest", 100000, nullptr).ok());
}

TEST(UnTar, CutFileDataStopsTheExtraction) {
    // The header promises 1000 bytes and the tar stops after 600, so the gzip stream itself is
    // whole and only the entry is short.
    const std::string tar = file("first", "1") + header(hdr("cut"), 1000) + bytes(600);
    Extracted run(gzip(tar));
    EXPECT_NE(run.log().find("ERROR: sizes don't match: 600, 1000"), std::string::npos) << run.log();
    EXPECT_NE(run.log().find("ERROR: extract file failed"), std::string::npos);
    EXPECT_EQ(run.result.reports.back().percent, 100.0);
    EXPECT_EQ(readFile(run.at("first")), "1");
}

TEST(UnTar, AStreamEndingAfterTheLastPaddingIsACleanEnd) {
    // There are no zero blocks here: the stream stops right after the 324 bytes that pad 700 to
    // 1024.
    Extracted run(gzip(file("only", bytes(700))));
    EXPECT_EQ(run.log(), "");
    EXPECT_EQ(readFile(run.at("only")), bytes(700));
}

TEST(UnTar, CopiesInChunksOf32KiB) {
    // With a declared length of 1 every chunk moves the percent, so each is reported.
    for (const auto& [size, chunks] : std::vector<std::pair<size_t, size_t>>{{32768, 1}, {32769, 2}, {100000, 4}}) {
        // 100000 bytes make three full chunks and a rest of 1696, hence 4. copyReports() leaves
        // out the opening report, the one before the file and the final one.
        Extracted run(gzip(file("f", bytes(size)) + end()), 1);
        EXPECT_EQ(copyReports(run.result.reports), chunks) << size;
        EXPECT_EQ(fs::file_size(run.at("f")), size);
    }
}

TEST(UnTar, PercentsFollowTheDeclaredLengthAndStayFinite) {
    const std::string tar = file("a", bytes(100000)) + file("b", bytes(100000)) + end();
    {
        // With half the real size declared, the percents run past 100 and are not capped. The tar
        // has 202752 bytes and 101376 are declared, so the end of b's data, at 201376, comes to
        // about 198.6.
        Extracted run(gzip(tar), static_cast<int32_t>(tar.size() / 2));
        double top = 0;
        // The last report is left out, being 100 whatever the position.
        for (size_t i = 0; i + 1 < run.result.reports.size(); ++i) top = std::max(top, run.result.reports[i].percent);
        EXPECT_GT(top, 190.0);
        EXPECT_LE(top, 200.0);
        EXPECT_EQ(run.result.reports.back().percent, 100.0);
    }
    // A declared length of zero or less must not turn the division into an infinite or undefined
    // percent.
    for (int32_t length : {0, -5}) {
        Extracted run(gzip(tar), length);
        EXPECT_EQ(run.log(), "");
        for (const auto& r : run.result.reports) EXPECT_TRUE(std::isfinite(r.percent)) << length;
        EXPECT_EQ(run.result.reports.back().percent, 100.0);
    }
}

TEST(UnTar, ReadsAnUncompressedTarAllTheSame) {
    // The bytes are written without any gzip wrapper, although the file keeps its .tar.gz name.
    Extracted run(file("plain", "p") + dir("d/") + end());
    EXPECT_EQ(run.log(), "");
    EXPECT_EQ(readFile(run.at("plain")), "p");
    EXPECT_TRUE(isDir(run.at("d")));
}

TEST(UnTar, AnArchiveThatCannotBeOpenedGetsNoProgressAtAll) {
    TempDir root;
    auto result = extract(root / "absent.tar.gz", root.path(), 100);
    EXPECT_NE(result.log.find("error reading JRE " + (root / "absent.tar.gz")), std::string::npos) << result.log;
    // Unlike an archive that opens and then fails, this one does not even get the final report of
    // 100.
    EXPECT_TRUE(result.reports.empty());
}

TEST(UnTar, ACallbackExceptionLeavesTheExtraction) {
    TempDir root;
    writeFile(root / "a.tar.gz", gzip(file("one", "1") + file("two", "2") + end()));
    int calls = 0;
    EXPECT_THROW(UnTar::untar(root / "a.tar.gz", root.path(), 100,
                              [&](const std::optional<std::string>&, double) {
                                  // The first report opens the extraction and the second comes
                                  // before "one". At the third, "one" is on disk and "two" is not,
                                  // so the exception has to leave exactly that state.
                                  if (++calls == 3) throw std::runtime_error("cancel");
                              }),
                 std::runtime_error);
    EXPECT_TRUE(exists(root / "one"));
    EXPECT_FALSE(exists(root / "two"));
}

// Sizes beyond 32 bits: a 2 GiB entry of another type is skipped whole, and a
// cut 2 GiB file reports its true counts.
TEST(UnTar, EntriesOf2GiBAndMoreKeepTheirSizes) {
    TempDir root;
    // 2147484160, just past what a signed 32-bit integer holds, and a multiple of 512, so the
    // entry needs no padding.
    const int64_t big = (int64_t(1) << 31) + 512;
    {
        gzFile out = gzopen((root / "big.tar.gz").c_str(), "wb1");
        ASSERT_NE(out, nullptr);
        // The size field is the octal of big, written by hand: 2 * 8^10 is 2 GiB, and 1000 is 512.
        // The type is a hard link so that the reader skips the data instead of writing it to disk.
        const std::string head = header(hdr("huge").withType('1').withSizeField("20000001000"), 0);
        gzwrite(out, head.data(), static_cast<unsigned>(head.size()));
        std::string zeros(1 << 20, '\0');
        // Writes 2048 pieces of 1 MiB and a last one of 512 bytes, which keeps the whole entry out
        // of memory.
        for (int64_t left = big; left > 0; left -= static_cast<int64_t>(zeros.size()))
            gzwrite(out, zeros.data(), static_cast<unsigned>(std::min<int64_t>(left, zeros.size())));
        // "after" is found only if the skip was exact. "cut" then declares big + 1 bytes and
        // delivers 4096.
        const std::string tail = file("after", "a") + header(hdr("cut"), big + 1) + bytes(4096);
        gzwrite(out, tail.data(), static_cast<unsigned>(tail.size()));
        gzclose(out);
    }
    ::mkdir((root / "dest").c_str(), 0755);
    auto result = extract(root / "big.tar.gz", root / "dest", 1 << 30);
    EXPECT_EQ(readFile(root / "dest/after"), "a");
    EXPECT_NE(result.log.find("ERROR: sizes don't match: 4096, 2147484161"), std::string::npos) << result.log;
    EXPECT_FALSE(exists(root / "dest/huge"));
}

}  // namespace

namespace {

// Directories kept open between entries are checked before each use: a
// directory swapped for a link (here between two entries, from the progress
// report) is never written through, at any depth.
TEST(UnTar, ADirectorySwappedForALinkBetweenEntriesIsNotWrittenThrough) {
    // Swaps first the outer directory, then the one that directly holds the file, to cover both
    // depths.
    for (const std::string swapped : {"d", "d/e"}) {
        SCOPED_TRACE(swapped);
        TempDir root;
        const std::string dest = root / "dest", outside = root / "outside";
        fs::create_directories(dest);
        fs::create_directories(outside);
        writeFile(root / "a.tar.gz",
                  gzip(dir("d/") + dir("d/e/") + file("d/e/one", "1") + file("d/e/two", "2") + end()));
        int reports = 0;
        UnTarOutcome outcome;
        {
            testsupport::StderrCapture log;
            outcome =
                UnTar::untar(root / "a.tar.gz", dest, 6000000, [&](const std::optional<std::string>& text, double) {
                    // The opening and the final report carry a text and are not counted. Those
                    // without one come before a regular file, so the second is the moment between
                    // "one" and "two".
                    if (text || ++reports != 2) return;  // before the second file
                    // The directory is moved, not deleted, and the link leads to its new place.
                    // Writing through the link would therefore work, and "two" would turn up
                    // outside.
                    fs::rename(dest + "/" + swapped, outside + "/moved");
                    fs::create_directory_symlink(outside + "/moved", dest + "/" + swapped);
                });
            const std::string text = log.text();
            EXPECT_NE(text.find("d/e/two passed over: it lies beyond a symbolic link"), std::string::npos) << text;
        }
        // Passing over an entry is logged but does not make the extraction a failure.
        EXPECT_TRUE(outcome.ok()) << outcome.cause;
        // The two places where "two" would land: directly in moved when "d/e" was swapped, and
        // under moved/e when it was "d".
        EXPECT_FALSE(exists(outside + "/moved/two"));
        EXPECT_FALSE(exists(outside + "/moved/e/two"));
    }
}

}  // namespace
