// Helpers for the archive tests: tar blocks crafted byte by byte, gzip
// members, a recorder of progress reports, a capture of the log, and a scan
// of an extracted tree.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "mac_installer/ProgressCallback.h"

namespace tarfix {

enum class Magic { posix, gnu, none };

struct Header {
    std::string name;
    char type = '0';
    std::string mode = "0000644";          // written as given (8 bytes, NUL-terminated when shorter)
    std::optional<std::string> sizeField;  // raw size field; default: octal of the data's length
    std::string link;
    std::string prefix;  // POSIX name prefix at offset 345
    Magic magic = Magic::posix;

    Header& withType(char t) {
        type = t;
        return *this;
    }
    Header& withMode(std::string m) {
        mode = std::move(m);
        return *this;
    }
    Header& withSizeField(std::string s) {
        sizeField = std::move(s);
        return *this;
    }
    Header& withLink(std::string l) {
        link = std::move(l);
        return *this;
    }
    Header& withPrefix(std::string p) {
        prefix = std::move(p);
        return *this;
    }
    Header& withMagic(Magic m) {
        magic = m;
        return *this;
    }
};
inline Header hdr(std::string name) {
    Header h;
    h.name = std::move(name);
    return h;
}

// One 512-byte header block (with a valid checksum) for dataLength bytes of data.
std::string header(const Header& h, int64_t dataLength);
// Header, data and the padding to a multiple of 512.
std::string entry(const Header& h, std::string_view data = {});
std::string file(const std::string& name, std::string_view data, const std::string& mode = "0000644");
std::string dir(const std::string& name);
std::string linkEntry(const std::string& name, const std::string& target);
// A GNU long-name record: type 'L' (name) or 'K' (link target).
std::string longName(char type, const std::string& value);
// A pax extended header ('x') holding the given key=value records.
std::string pax(const std::vector<std::pair<std::string, std::string>>& records);
// The two zero blocks that close an archive.
std::string end();

// Incompressible bytes (xorshift), the same for the same seed.
std::string noise(size_t n, uint32_t seed = 2463534242u);

// The gzip form this run of a suite writes: one plain member, or, with
// VTL_TEST_GZIP_FORM=indexed, an indexed archive of small slices, so that
// every archive suite reads both forms.
bool indexedForm();

// data in this run's gzip form, at zlib's default level. Unfinished: the
// stream stops without its end and trailer (plain: the deflate data is
// flushed but never ended; indexed: the last member's trailer is missing).
std::string gzip(std::string_view data, bool finished = true, int level = -1);
// One plain gzip member, whatever the form.
std::string plainGzip(std::string_view data, bool finished = true, int level = -1);
// An indexed archive of data in slices of sliceSize bytes (odd by default,
// so that slices end anywhere in a tar block).
std::string indexedGzip(std::string_view data, size_t sliceSize = 10007, int level = -1);
// In the indexed form, rewrites the gzip file at path (made by a tool) as an
// indexed archive of what it holds.
void reform(const std::string& path);

// Progress reports as received: text (absent: nullopt) and percent.
struct Report {
    std::optional<std::string> text;
    double percent;
};
struct Recorder {
    std::vector<Report> reports;
    ProgressCallback callback();
};

// One entry of an extracted tree, as compared between extractors.
struct Node {
    char kind = '?';  // 'f' file, 'd' directory, 'l' link, 'o' other
    unsigned perm = 0;
    int64_t size = 0;
    uint64_t digest = 0;  // of the content (files)
    std::string target;   // of links
    bool operator==(const Node&) const = default;
};
// Every entry below root (not following links), by relative path.
std::map<std::string, Node> scanTree(const std::string& root);
std::string describe(const Node& n);
inline void PrintTo(const Node& n, std::ostream* os) { *os << describe(n); }

// Runs UnTar::untar on an archive file, recording its progress reports and log lines.
struct Extraction {
    std::string log;
    std::vector<Report> reports;
};
Extraction extract(const std::string& archivePath, const std::string& destination, int32_t uncompressedLength);

// Runs f with the calling thread on one CPU, as taskset -c 0 would start it:
// the gzip stream then inflates each member on the reading thread, and the
// extraction writes every file itself.
void onOneCpu(const std::function<void()>& f);

}  // namespace tarfix
