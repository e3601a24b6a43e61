/*
 * Builds tar archives in memory for tests, compresses them, unpacks them through UnTar and
 * describes the tree that results. Entry builders return whole runs of 512-byte blocks, so a test
 * joins them with + and closes with end() before compressing. One environment variable switches
 * gzip() and reform() between a single gzip stream and a series of indexed members, so the same
 * tests can run on both forms. Extraction results carry the progress reports and the captured log.
 */
#include "tests/archive/TarFixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "mac_installer/GzipIndex.h"
#include "mac_installer/UnTar.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace tarfix {

namespace {

// Text longer than the field is cut and shorter text leaves the block's zero bytes behind it, so a
// value that fills its field has no terminating NUL.
void put(std::string& block, size_t offset, size_t width, std::string_view text) {
    std::memcpy(block.data() + offset, text.data(), std::min(width, text.size()));
}

// Gives width - 1 zero-padded digits, leaving the last byte of the field as NUL: 600000 at width
// 12 becomes "00002223700".
std::string octal(int64_t value, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llo", width - 1, static_cast<unsigned long long>(value));
    return buf;
}

}  // namespace

std::string header(const Header& h, int64_t dataLength) {
    std::string block(512, '\0');
    put(block, 0, 100, h.name);
    put(block, 100, 8, h.mode);
    put(block, 108, 8, "0000000");
    put(block, 116, 8, "0000000");
    // An explicit sizeField overrides the real length, which lets a test write a header that
    // disagrees with its data.
    put(block, 124, 12, h.sizeField ? *h.sizeField : octal(dataLength, 12));
    put(block, 136, 12, "14723456712");
    block[156] = h.type;
    put(block, 157, 100, h.link);
    if (h.magic == Magic::posix)
        put(block, 257, 8,
            std::string_view("ustar\0"
                             "00",
                             8));
    if (h.magic == Magic::gnu) put(block, 257, 8, std::string_view("ustar  \0", 8));
    put(block, 345, 155, h.prefix);
    // The checksum counts its own field as eight spaces, so this must follow every other field; a
    // later change to the block would make the sum wrong.
    std::memset(block.data() + 148, ' ', 8);
    unsigned sum = 0;
    // The bytes must be added as unsigned: with a signed char, values above 127 would lower the
    // sum.
    for (unsigned char c : block) sum += c;
    char chk[8];
    std::snprintf(chk, sizeof chk, "%06o", sum);
    std::memcpy(block.data() + 148, chk, 7);  // six digits and a NUL; the last byte stays a space
    return block;
}

std::string entry(const Header& h, std::string_view data) {
    std::string out = header(h, static_cast<int64_t>(data.size()));
    out += data;
    // The outer modulo keeps data that already ends on a block boundary from gaining an extra
    // block. 600000 bytes leave 448 in the last block and get 64 of padding; 512 bytes get none.
    out.append((512 - data.size() % 512) % 512, '\0');
    return out;
}

std::string file(const std::string& name, std::string_view data, const std::string& mode) {
    return entry(hdr(name).withType('0').withMode(mode), data);
}

std::string dir(const std::string& name) { return entry(hdr(name).withType('5').withMode("0000755")); }

std::string linkEntry(const std::string& name, const std::string& target) {
    return entry(hdr(name).withType('2').withMode("0000777").withLink(target));
}

std::string longName(char type, const std::string& value) {
    std::string data = value;
    // The terminating NUL is part of the data, so the size in the header counts it.
    data += '\0';
    return entry(hdr("././@LongLink").withType(type).withMagic(Magic::gnu), data);
}

std::string pax(const std::vector<std::pair<std::string, std::string>>& records) {
    std::string data;
    for (const auto& [key, value] : records) {
        const std::string body = " " + key + "=" + value + "\n";
        // A record's length includes its own digits, so it is raised until it agrees with itself.
        // An 8-byte body gives 9 at once; a 9-byte body starts at 10, but two digits make 11.
        size_t length = body.size() + 1;
        while (std::to_string(length).size() + body.size() != length) ++length;
        data += std::to_string(length) + body;
    }
    return entry(hdr("PaxHeaders/x").withType('x'), data);
}

std::string end() { return std::string(1024, '\0'); }

// The same seed gives the same bytes, and they hardly compress, so the archive stays about as
// large as its data. A seed of 0 would stay 0 and yield only zeros.
std::string noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (auto& c : s) {
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        c = static_cast<char>(seed);
    }
    return s;
}

bool indexedForm() {
    const char* form = std::getenv("VTL_TEST_GZIP_FORM");
    return form && std::string_view(form) == "indexed";
}

std::string indexedGzip(std::string_view data, size_t sliceSize, int level) {
    std::string out;
    size_t at = 0;
    // The body runs once even for empty data, which still yields one member. For other data
    // sliceSize must be above 0, or the position would not advance.
    do {
        const std::string_view slice = data.substr(at, sliceSize);
        const std::string member = gzindex::compressMember(slice, at, level);
        if (member.empty()) throw std::runtime_error("compressMember");
        out += member;
        at += slice.size();
    } while (at < data.size());
    return out;
}

std::string gzip(std::string_view data, bool finished, int level) {
    if (!indexedForm()) return plainGzip(data, finished, level);
    const std::string z = indexedGzip(data, 10007, level);
    // An unfinished archive loses its last eight bytes, where a gzip member keeps its CRC and
    // length.
    return finished ? z : z.substr(0, z.size() - 8);
}

// Rewrites the archive in place with the same content as indexed members; in the ordinary form the
// file is left untouched.
void reform(const std::string& path) {
    if (!indexedForm()) return;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("gzopen " + path);
    std::string data;
    char chunk[65536];
    for (int n; (n = gzread(f, chunk, sizeof chunk)) > 0;) data.append(chunk, static_cast<size_t>(n));
    gzclose(f);
    testsupport::writeFile(path, indexedGzip(data));
}

std::string plainGzip(std::string_view data, bool finished, int level) {
    z_stream s{};
    // Adding 16 to the window bits asks zlib for a gzip wrapper instead of a zlib one.
    if (deflateInit2(&s, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // There is only one deflate call, so the buffer must hold the whole output, including the
    // extra bytes of a sync flush.
    std::string out(deflateBound(&s, data.size()) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    // A sync flush writes out all the input so far but no final block or trailer, so a reader gets
    // the data and then finds the stream cut off.
    const int rc = deflate(&s, finished ? Z_FINISH : Z_SYNC_FLUSH);
    deflateEnd(&s);
    if (finished && rc != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(s.total_out);
    return out;
}

// The callback holds a pointer to this Recorder, which must outlive it and stay where it is.
ProgressCallback Recorder::callback() {
    return [this](const std::optional<std::string>& text, double percent) { reports.push_back({text, percent}); };
}

std::map<std::string, Node> scanTree(const std::string& root) {
    std::map<std::string, Node> tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        // lstat describes a link itself, so links are recorded as links, even dangling ones.
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        Node n;
        n.perm = st.st_mode & 07777;
        if (S_ISREG(st.st_mode)) {
            n.kind = 'f';
            n.size = st.st_size;
            std::ifstream in(e.path(), std::ios::binary);
            std::vector<char> buf(1 << 16);
            uLong crc = crc32(0L, Z_NULL, 0);
            while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
                crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(in.gcount()));
            n.digest = crc;
        } else if (S_ISDIR(st.st_mode)) {
            n.kind = 'd';
        } else if (S_ISLNK(st.st_mode)) {
            n.kind = 'l';
            // Mode bits of links are dropped so that they cannot make two trees differ.
            n.perm = 0;
            n.target = fs::read_symlink(e.path()).string();
        } else {
            n.kind = 'o';
        }
        tree[e.path().lexically_relative(root).string()] = n;
    }
    return tree;
}

std::string describe(const Node& n) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%c perm %04o size %lld crc %08llx", n.kind, n.perm, static_cast<long long>(n.size),
                  static_cast<unsigned long long>(n.digest));
    // The link target is appended outside the fixed buffer, so a long one is not cut.
    return buf + (n.kind == 'l' ? " -> " + n.target : std::string());
}

Extraction extract(const std::string& archivePath, const std::string& destination, int32_t uncompressedLength) {
    Recorder recorder;
    Extraction result;
    {
        testsupport::StderrCapture log;
        UnTar::untar(archivePath, destination, uncompressedLength, recorder.callback());
        // The log has to be read while the capture still exists, hence the inner scope.
        result.log = log.text();
    }
    result.reports = std::move(recorder.reports);
    return result;
}

// Pins the calling thread to the lowest CPU it may use; threads that f starts inherit this. If an
// assertion fails, the function returns without running f.
void onOneCpu(const std::function<void()>& f) {
    cpu_set_t saved, one;
    ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    f();
    ::sched_setaffinity(0, sizeof saved, &saved);
}

}  // namespace tarfix
