// The gzip stream against zlib's gzip reader, the oracle: every archive the
// archive suites use, tool-made and crafted, whole, cut and damaged, must give
// the same bytes, the same positions and the same end through both.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>

#include "mac_installer/GzipIndex.h"
#include "mac_installer/GzipInflater.h"
#include "tests/archive/GzipOracle.h"
#include "tests/archive/HostileCases.h"
#include "tests/archive/TarFixture.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace tarfix;
using gzoracle::End;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

struct Sample {
    std::string label;
    std::string bytes;
    std::optional<End> end;  // when set, the end both readers must reach
};

std::string rawDeflate(std::string_view data, int level = Z_DEFAULT_COMPRESSION) {
    z_stream s{};
    deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, data.size()) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

std::string le32(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// A member with every optional header field: extra, name, comment and header CRC.
std::string fullHeaderMember(std::string_view data, int level) {
    std::string h = std::string("\x1f\x8b\x08\x1e", 4) + le32(0) + std::string("\x00\x03", 2);
    h += std::string("\x04\x00", 2) + "ab12";
    h += std::string("name.tar", 9) + std::string("a comment", 10);
    const uint32_t headerCrc = crc32(0, reinterpret_cast<const Bytef*>(h.data()), static_cast<uInt>(h.size()));
    h += std::string{static_cast<char>(headerCrc), static_cast<char>(headerCrc >> 8)};
    const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    return h + rawDeflate(data, level) + le32(crc) + le32(static_cast<uint32_t>(data.size()));
}

std::string flipped(std::string s, size_t at) {
    s[at] = static_cast<char>(~s[at]);
    return s;
}

// A member whose first block has an incomplete literal/length code set that
// its data never leaves: zlib refuses the set, ISA-L decodes it to the bytes
// the trailer's CRC-32 and size vouch for (found by the fuzz comparison).
std::string incompleteCodeSetMember() {
    const std::string hex =
        "1f8b0800000000000003ed94c10a83300c86fb0000000000000000000000000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000000000000000000000000000ffffffff0000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000028be"
        "c06c136bf33c821d0c260e1bf7fcab1e3d0c263632cc77494ec90f1f496dcae33244b4d6ccb6ae3d78c2c6b781008d03"
        "74d49a0a2d0f2ffbe6e72dc5d8db71e6f4e8e3c1e1e6c4dd94a31c3cf65f261da8f93f6d7721f78bfff2d9aeee5f823d"
        "f70fa4f72f81c489edfaff41fd4bd0dd394e85772c8283f75ffcc3e6ff936bd000000000000000548aa20e28ca297c00"
        "b869c85800100000";
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Damaged data after which ISA-L's state no longer tells how much input it
// used (found by the fuzz target): the stream stops at the error without
// moving by what the state says.
std::string hexBytes(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}
const char* const kStateAfterErrorMember =
    "1f8b08000000000000034b67a03d300002331313300d0470ba0a01180c4dcc8d8c4d4ccdcc0d8d80f2e666c6260c0a0674701b4368714962"
    "11d0487ad83508416252f2403b61148c824b4b4b4b4b4b4b4b51300a757374617220508b1300080000feffffff";

// zlib's inflater (the single file's starter's) refuses it, as zlib's reader does.
#ifdef VTL_ZLIB_INFLATER
constexpr End kIncompleteCodeSetEnd = End::error;
#else
constexpr End kIncompleteCodeSetEnd = End::clean;
#endif

std::vector<Sample> craftedSamples() {
    const std::string tar = file("a", noise(3000)) + dir("d/") + file("d/b", std::string(200000, 'z')) + end();
    const std::string big = file("n", noise(3 << 20, 7)) + end();  // crosses the input and output buffers
    const std::string z = gzip(tar), zBig = gzip(big);
    std::vector<Sample> s = {
        {"Empty", "", End::clean},
        {"OneByte", "\x1f", End::clean},
        {"MagicOnly", "\x1f\x8b", End::truncated},
        {"PlainTar", tar, End::clean},
        {"PlainText", "not an archive at all\n", End::clean},
        {"Member", z, End::clean},
        {"LargeMember", zBig, End::clean},
        {"StoredBlocks", fullHeaderMember(big, 0), End::clean},
        {"AllHeaderFields", fullHeaderMember(tar, 6), End::clean},
        {"Members", plainGzip(tar.substr(0, 1000)) + plainGzip("") + plainGzip(tar.substr(1000)), End::clean},
        {"TrailingGarbage", z + "trailing bytes, not gzip", End::clean},
        {"TrailingByte", z + "\x1f", End::clean},
        {"TrailingMagic", z + "\x1f\x8b", End::truncated},
        {"BadCrc", flipped(z, z.size() - 6), End::error},
        {"BadSize", flipped(z, z.size() - 2), End::error},
        {"BadHeaderCrc", flipped(fullHeaderMember(tar, 6), 32), End::error},
        {"BadMethod", flipped(z, 2), End::error},
        {"CorruptData", flipped(flipped(zBig, zBig.size() / 2), zBig.size() / 2 + 1), End::error},
        {"Unfinished", gzip(tar, false), End::truncated},
        {"IncompleteCodeSet", incompleteCodeSetMember(), kIncompleteCodeSetEnd},
        {"StateAfterError", hexBytes(kStateAfterErrorMember), std::nullopt},
    };
    // Cut everywhere that matters: in the header, the data, the trailer.
    // A lone first byte cannot tell gzip: it is read as it is, as zlib does.
    s.push_back({"Cut1", z.substr(0, 1), End::clean});
    for (size_t cut : {size_t(5), size_t(10), size_t(11), z.size() / 3, z.size() - 8, z.size() - 5, z.size() - 1})
        s.push_back({"Cut" + std::to_string(cut), z.substr(0, cut), End::truncated});
    for (size_t cut = 100000; cut < zBig.size(); cut += 700001)
        s.push_back({"CutLarge" + std::to_string(cut), zBig.substr(0, cut), End::truncated});
    return s;
}

// The archives of the hostile suite, as its cases write them.
std::vector<Sample> hostileSamples() {
    std::vector<Sample> s;
    const Place place{"/nonexistent", "/nonexistent/dest", "/nonexistent/outside", "marker"};
    for (const Case& c : hostileCases()) s.push_back({"Hostile" + c.label, c.archive(place), std::nullopt});
    return s;
}

void expectAgreement(const std::string& path, const std::string& label, std::optional<End> end) {
    for (uint32_t seed : {1u, 2u, 3u, 0x9e3779b9u}) {
        const auto r = gzoracle::compare(path, seed);
        EXPECT_EQ(r.difference, "") << label << ", seed " << seed;
        if (end) {
            EXPECT_STREQ(gzoracle::endName(r.end), gzoracle::endName(*end)) << label << ", seed " << seed;
        }
    }
}

TEST(GzipStream, AgreesWithZlibOnCraftedAndHostileArchives) {
    TempDir tmp;
    auto samples = craftedSamples();
    for (auto& h : hostileSamples()) samples.push_back(std::move(h));
    for (const auto& sample : samples) {
        writeFile(tmp / "sample", sample.bytes);
        expectAgreement(tmp / "sample", sample.label, sample.end);
    }
}

// One member read by the program's inflater as a stream, in small pieces of
// input and output: whether it ended, the input it used and its data.
struct MemberRead {
    bool ended = false;
    size_t consumed = 0;
    std::string data;
};
MemberRead streamedMember(const std::string& bytes) {
    const std::unique_ptr<GzipInflater> inflater = makeGzipInflater();
    inflater->startMember();
    MemberRead r;
    uint8_t out[4096];
    for (;;) {
        const size_t in = std::min<size_t>(1000, bytes.size() - r.consumed);
        const GzipInflater::Step step =
            inflater->inflate(reinterpret_cast<const uint8_t*>(bytes.data()) + r.consumed, in, out, sizeof out);
        r.consumed += step.consumed;
        r.data.append(reinterpret_cast<const char*>(out), step.produced);
        if (step.error) return MemberRead{};
        if (step.memberEnded) {
            r.ended = true;
            return r;
        }
        if (step.consumed == 0 && step.produced == 0) return MemberRead{};
    }
}

// A member inflated whole (the single file's small payloads) gives what the
// stream gives, or fails, and fails when its output does not fit: nothing
// is cut to the room given. Only a member with a header CRC may be left to
// the stream.
TEST(GzipStream, AWholeMemberInflatesAsTheStreamReadsIt) {
    auto samples = craftedSamples();
    for (auto& h : hostileSamples()) samples.push_back(std::move(h));
    int inflatedWhole = 0;
    for (const auto& sample : samples) {
        const std::string& b = sample.bytes;
        if (b.size() < 18 || b.compare(0, 2, "\x1f\x8b") != 0) continue;
        SCOPED_TRACE(sample.label);
        const MemberRead streamed = streamedMember(b);
        const uint32_t isize = uint8_t(b[b.size() - 4]) | uint8_t(b[b.size() - 3]) << 8 |
                               uint8_t(b[b.size() - 2]) << 16 | uint32_t(uint8_t(b[b.size() - 1])) << 24;
        const size_t room = streamed.ended ? streamed.data.size() : std::min<size_t>(isize, 8 << 20);
        std::vector<uint8_t> out(room + 1);
        const GzipInflater::Step whole =
            makeGzipInflater()->inflateWhole(reinterpret_cast<const uint8_t*>(b.data()), b.size(), out.data(), room);
        const bool headerCrc = (uint8_t(b[3]) & 0x02) != 0;
        if (whole.error == nullptr) {
            EXPECT_TRUE(whole.memberEnded);
            ASSERT_TRUE(streamed.ended);
            EXPECT_EQ(whole.consumed, streamed.consumed);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), whole.produced), streamed.data);
            ++inflatedWhole;
        } else {
            EXPECT_TRUE(!streamed.ended || headerCrc) << whole.error;
        }
        if (streamed.ended && !streamed.data.empty()) {
            const GzipInflater::Step tight = makeGzipInflater()->inflateWhole(
                reinterpret_cast<const uint8_t*>(b.data()), b.size(), out.data(), streamed.data.size() - 1);
            EXPECT_NE(tight.error, nullptr);
        }
    }
    EXPECT_GT(inflatedWhole, 5);
}

// A skip past the end, then a read of no bytes: zlib keeps the skip pending
// (and counts it in its position) until its next read, GzipStream makes it at
// once and stops at the end. The seed's schedule reads 32768 bytes, skips
// 144580 and reads none (found by the fuzz comparison on a cut stream).
TEST(GzipStream, AReadOfNoBytesAfterASkipPastTheEndAgrees) {
    TempDir tmp;
    const std::string z = gzip(noise(60000, 3));
    for (const Sample& sample :
         {Sample{"cut", z.substr(0, z.size() * 2 / 3), End::truncated}, Sample{"whole", z, End::clean}}) {
        writeFile(tmp / "sample", sample.bytes);
        const auto r = gzoracle::compare(tmp / "sample", 169686);
        EXPECT_EQ(r.difference, "") << sample.label;
        EXPECT_STREQ(gzoracle::endName(r.end), gzoracle::endName(*sample.end)) << sample.label;
    }
}

TEST(GzipStream, AgreesWithZlibOnToolMadeArchives) {
    TempDir tmp;
    const std::string src = tmp / "src";
    testsupport::makeDirs(src + "/Contents/Home/bin");
    writeFile(src + "/Contents/Home/bin/java", noise(300000, 3));
    writeFile(src + "/Contents/Home/release", std::string(50000, 'r'));
    fs::create_symlink("bin/java", src + "/Contents/Home/java");
    const std::vector<std::pair<std::string, std::vector<std::string>>> makers = {
        {"gnutar", {"/usr/bin/tar", "-czf", tmp / "a", "-C", src, "."}},
        {"bsdtar", {"/usr/bin/bsdtar", "-czf", tmp / "a", "-C", src, "Contents"}},
        {"python",
         {"/usr/bin/python3", "-c",
          "import sys, tarfile\nwith tarfile.open(sys.argv[2], 'w:gz') as t: t.add(sys.argv[1], 'C')\n", src,
          tmp / "a"}},
        {"gzip-1", {"/bin/sh", "-c", "tar -cf - -C '" + src + "' . | gzip -1 >'" + tmp / "a" + "'"}},
        {"gzip-9-named",
         {"/bin/sh", "-c",
          "tar -cf '" + tmp / "t.tar" + "' -C '" + src + "' . && gzip -9 -N -c '" + tmp / "t.tar" + "' >'" + tmp / "a" +
              "'"}},
    };
    for (const auto& [label, argv] : makers) {
        const auto made = testsupport::run(argv);
        ASSERT_EQ(made.status, 0) << label << ": " << made.err;
        reform(tmp / "a");
        expectAgreement(tmp / "a", label, End::clean);
    }
}

TEST(GzipStream, AgreesWithZlibOnTheJdkArchive) {
    const std::string jdk = testsupport::jdkHome();
    ASSERT_FALSE(jdk.empty());
    TempDir tmp;
    if (indexedForm()) {
        // In members of the tool's size, at the fastest level: the slices are what matters here.
        const auto made = testsupport::run({"/usr/bin/tar", "-cf", tmp / "jdk.tar", "-C", jdk, "."});
        ASSERT_EQ(made.status, 0) << made.err;
        writeFile(tmp / "jdk.tar.gz", indexedGzip(testsupport::readFile(tmp / "jdk.tar"), gzindex::kSliceSize, 1));
    } else {
        const auto made = testsupport::run({"/usr/bin/tar", "-czf", tmp / "jdk.tar.gz", "-C", jdk, "."});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    const auto r = gzoracle::compare(tmp / "jdk.tar.gz", 5);
    EXPECT_EQ(r.difference, "");
    EXPECT_STREQ(gzoracle::endName(r.end), "clean");
    EXPECT_GT(r.bytes, 100'000'000);
}

}  // namespace
