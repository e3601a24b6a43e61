// Writes the fuzz target's crafted seeds into a directory: every hostile
// archive of the archive tests and a few well-formed ones, each gzip-compressed
// as it comes, as plain tar (which the reader takes all the same and which
// mutations reach the tar layer through more easily) and as an indexed archive.
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/archive/HostileCases.h"
#include "tests/archive/TarFixture.h"

using namespace tarfix;

namespace {

std::string gunzip(const std::string& data) {
    z_stream s{};
    if (inflateInit2(&s, 15 + 32) != Z_OK) return {};
    std::string out;
    char buf[65536];
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = reinterpret_cast<Bytef*>(buf);
        s.avail_out = sizeof buf;
        rc = inflate(&s, Z_NO_FLUSH);
        out.append(buf, sizeof buf - s.avail_out);
    }
    inflateEnd(&s);
    return rc == Z_STREAM_END ? out : std::string();
}

void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const Place place{"/tmp/vtl-seed", "/tmp/vtl-seed/dest", "/tmp/vtl-seed/outside", "vtl-seed-marker"};
    std::vector<std::pair<std::string, std::string>> seeds;
    for (const Case& c : hostileCases()) seeds.emplace_back(c.label, c.archive(place));
    const std::string longDir = "Contents/Home/" + std::string(110, 'd');
    seeds.emplace_back("Runtime", gzip(dir("Contents/") + dir("Contents/Home/bin/") +
                                       file("Contents/Home/bin/java", std::string(1000, 'j'), "0000755") +
                                       linkEntry("Contents/MacOS/libjli.so", "../Home/lib/libjli.so") + end()));
    seeds.emplace_back("LongNames", gzip(longName('L', longDir) + dir("x") + longName('L', longDir + "/f") +
                                         file("f", "g") + longName('K', "../" + longDir) + linkEntry("l", "t") +
                                         pax({{"path", longDir + "/p"}, {"size", "3"}}) + file("p", "abc") + end()));
    seeds.emplace_back(
        "Prefix", gzip(dir(std::string(90, 'p')) + entry(hdr("posix").withPrefix(std::string(90, 'p')), "1") + end()));
    for (const auto& [name, bytes] : seeds) {
        write(out + "/" + name + ".tar.gz", bytes);
        const std::string plain = gunzip(bytes);
        if (plain.empty()) continue;
        write(out + "/" + name + ".tar", plain);
        // In small slices, so that mutations meet many member headers.
        write(out + "/" + name + ".indexed.tar.gz", indexedGzip(plain, 700));
    }
    return 0;
}
