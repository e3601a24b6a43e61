// Indexed archives: which files are read as one, that their members come out
// as the one tar stream they were cut from, on several inflaters or on one
// CPU, and that headers which contradict their members, damaged members and
// cut files are failed extractions with their cause (and read as zlib does
// up to there).
#include <gtest/gtest.h>
#include <fcntl.h>

#include <filesystem>
#include <functional>

#include "mac_installer/GzipIndex.h"
#include "mac_installer/GzipStream.h"
#include "mac_installer/UnTar.h"
#include "tests/archive/GzipOracle.h"
#include "tests/archive/TarFixture.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace tarfix;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

const std::string& sampleTar() {
    static const std::string tar = file("a", noise(30000)) + dir("d/") + file("d/b", noise(40000, 5)) +
                                   file("d/c", std::string(90000, 'c')) + end();
    return tar;
}

// Where each member of an indexed archive starts.
std::vector<size_t> memberOffsets(const std::string& z) {
    std::vector<size_t> at;
    for (size_t i = 0; i + gzindex::kHeaderSize <= z.size();) {
        const auto h = gzindex::parseHeader(reinterpret_cast<const uint8_t*>(z.data() + i), z.size() - i);
        if (!h) break;
        at.push_back(i);
        i += h->memberSize;
    }
    return at;
}

void put32(std::string& z, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) z[at + i] = static_cast<char>(v >> (8 * i));
}
uint32_t get32(const std::string& z, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(z[at + i]);
    return v;
}

// Header fields of member k: its size at +16, its slice's length at +20 and offset at +24.
std::string withField(std::string z, size_t member, size_t field, int64_t change) {
    const size_t at = memberOffsets(z).at(member) + field;
    put32(z, at, static_cast<uint32_t>(get32(z, at) + change));
    return z;
}

struct Sample {
    std::string label;
    std::string bytes;
    std::string cause;  // a part of the failed extraction's cause
};

std::vector<Sample> badSamples() {
    const std::string z = indexedGzip(sampleTar());
    const std::vector<size_t> at = memberOffsets(z);
    std::vector<Sample> s = {
        {"SizeZero", withField(z, 2, 16, -int64_t(get32(z, at[2] + 16))), "has a size of 0 bytes"},
        {"SizePastTheFile", withField(z, at.size() - 1, 16, 1000), "points past the end of the file"},
        {"SizeIntoTheNextMember", withField(z, 1, 16, 100), "ends before the size its header gives"},
        {"SizeInsideItsData", withField(z, 1, 16, -100), "is longer than the size its header gives"},
        {"SizeTooLarge", withField(z, 1, 16, gzindex::kMaxMember), "larger than an indexed archive's members"},
        {"SlicesOverlap", withField(z, 3, 24, -1), "an overlap"},
        {"SlicesLeaveAGap", withField(z, 3, 24, 512), "a gap"},
        {"SliceLongerThanSaid", withField(z, 2, 20, -1), "holds more than its header says"},
        {"SliceShorterThanSaid", withField(z, 2, 20, 1), "holds less than its header says"},
        {"PlainMemberAfterwards", z + plainGzip("more"), "has no header of an indexed archive"},
        {"EndsInsideAMember", z.substr(0, at[4] + 300), "ends before its last entry"},
    };
    std::string badCrc = z;
    badCrc[at[3] - 6] = static_cast<char>(~badCrc[at[3] - 6]);  // the CRC-32 of member 2, mid-file
    s.push_back({"BadCrcMidFile", badCrc, "does not match the member's checksum"});
    std::string damaged = z;
    for (size_t i = at[2] + 200; i < at[2] + 232; ++i) damaged[i] = static_cast<char>(~damaged[i]);
    s.push_back({"DamagedMember", damaged, ""});
    return s;
}

TEST(IndexedArchive, OnlyAFirstMemberWithTheIndexMakesAnIndexedArchive) {
    TempDir tmp;
    const std::string tar = sampleTar();
    const std::string ours = indexedGzip(tar);
    std::string otherSubfield = ours;
    otherSubfield[13] = 'X';  // the same layout under another subfield ID
    const std::vector<std::pair<std::string, bool>> files = {
        {ours, true},
        {plainGzip(tar), false},
        {plainGzip(tar.substr(0, 5000)) + ours.substr(memberOffsets(ours)[1]), false},
        {otherSubfield, false},
        {tar, false},
    };
    for (size_t i = 0; i < files.size(); ++i) {
        writeFile(tmp / "a", files[i].first);
        GzipStream stream(platform::UniqueFd(::open((tmp / "a").c_str(), O_RDONLY | O_CLOEXEC)));
        std::string out(tar.size() + 1, '\0');
        const int n = stream.read(out.data(), static_cast<unsigned>(out.size()));
        EXPECT_EQ(stream.indexed(), files[i].second) << i;
        if (i == 2) continue;  // its members are read as they come, slices skipped or not
        EXPECT_EQ(out.substr(0, static_cast<size_t>(std::max(n, 0))), tar) << i;
    }
}

TEST(IndexedArchive, ExtractsAsThePlainFormDoesOnManyInflatersAndOnOne) {
    TempDir tmp;
    std::string tar;
    for (int i = 0; i < 60; ++i)
        tar += file("d" + std::to_string(i % 7) + "/f" + std::to_string(i), noise(1000 + 997 * i, i + 1), "0000755");
    tar += end();
    writeFile(tmp / "plain.tar.gz", plainGzip(tar));
    writeFile(tmp / "indexed.tar.gz", indexedGzip(tar, 20011));
    ASSERT_GT(memberOffsets(indexedGzip(tar, 20011)).size(), 50u);
    const Extraction plain = extract(tmp / "plain.tar.gz", tmp / "plain", 3000000);
    const auto expected = scanTree(tmp / "plain");
    ASSERT_EQ(expected.size(), 67u);
    auto check = [&](const std::string& label) {
        fs::remove_all(tmp / "indexed");
        const Extraction indexed = extract(tmp / "indexed.tar.gz", tmp / "indexed", 3000000);
        EXPECT_EQ(indexed.log, "") << label;
        EXPECT_EQ(scanTree(tmp / "indexed"), expected) << label;
        // The same stream, so the same positions: the same progress.
        ASSERT_EQ(indexed.reports.size(), plain.reports.size()) << label;
        for (size_t i = 0; i < plain.reports.size(); ++i)
            EXPECT_EQ(indexed.reports[i].percent, plain.reports[i].percent) << label << " " << i;
    };
    check("all CPUs");
    onOneCpu([&] { check("one CPU"); });
}

TEST(IndexedArchive, HeadersThatLieDamagedMembersAndCutFilesFailWithTheirCause) {
    TempDir tmp;
    for (const auto& sample : badSamples()) {
        writeFile(tmp / "a.tar.gz", sample.bytes);
        auto check = [&](const std::string& how) {
            fs::remove_all(tmp / "dest");
            UnTarOutcome outcome;
            {
                testsupport::StderrCapture log;
                outcome = UnTar::untar(tmp / "a.tar.gz", tmp / "dest", 1000000, nullptr);
            }
            EXPECT_EQ(outcome.kind, UnTarOutcome::Kind::failed) << sample.label << ", " << how;
            EXPECT_NE(outcome.cause.find(sample.cause), std::string::npos)
                << sample.label << ", " << how << ": " << outcome.cause;
            // Up to the fault both readers agree; the fault itself is this reader's.
            for (uint32_t seed : {1u, 7u}) {
                const auto r = gzoracle::compare(tmp / "a.tar.gz", seed);
                EXPECT_EQ(r.difference, "") << sample.label << ", " << how;
                EXPECT_NE(r.end, gzoracle::End::clean) << sample.label << ", " << how;
            }
        };
        check("all CPUs");
        onOneCpu([&] { check("one CPU"); });
    }
}

TEST(IndexedArchive, StatedLengthIsTheTarStreamsForIndexedArchivesOnly) {
    TempDir tmp;
    const std::string tar = sampleTar();
    writeFile(tmp / "a", indexedGzip(tar));
    EXPECT_EQ(UnTar::gzipTrailerSize(tmp / "a"), std::optional<uint32_t>(tar.size()));
    writeFile(tmp / "a", withField(indexedGzip(tar), 2, 24, 1));
    // The last member's trailer, as for any other gzip file.
    EXPECT_EQ(UnTar::gzipTrailerSize(tmp / "a"), std::optional<uint32_t>(tar.size() % 10007));
}

}  // namespace
