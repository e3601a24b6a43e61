/*
 * Writes and reads gzip members that carry their own size and their place in the uncompressed
 * stream in an extra header field. compressMember builds one such member in memory, and
 * statedLength hops from header to header through parseHeader to add up the lengths without
 * inflating anything. Writer and parser share the same constants and fixed offsets, so a layout
 * change must be made in both.
 */
#include "mac_installer/GzipIndex.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace gzindex {

namespace {

constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kOsUnix = 3;
constexpr uint16_t kExtraLength = 20;  // one subfield: 4 bytes of its own, 16 of data
constexpr uint8_t kSubfieldId[2] = {'V', 'T'};
constexpr uint16_t kSubfieldLength = 16;

// Each byte is widened before its shift, as a top byte of 0x80 or more would not fit a signed int.
// Reading by bytes also works at any alignment.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }
void put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
}
void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put64(std::string& s, uint64_t v) {
    put32(s, static_cast<uint32_t>(v));
    put32(s, static_cast<uint32_t>(v >> 32));
}

}  // namespace

// The flags must be exactly FEXTRA: a further optional field, such as a file name, would make the
// header longer than its fixed 32 bytes.
std::optional<MemberHeader> parseHeader(const uint8_t* b, size_t length) {
    if (length < kHeaderSize || b[0] != 0x1f || b[1] != 0x8b || b[2] != 8 || b[3] != kFlagExtra) return std::nullopt;
    if ((b[10] | b[11] << 8) != kExtraLength || b[12] != kSubfieldId[0] || b[13] != kSubfieldId[1] ||
        (b[14] | b[15] << 8) != kSubfieldLength)
        return std::nullopt;
    return MemberHeader{le32(b + 16), le32(b + 20), le64(b + 24)};
}

std::string compressMember(std::string_view slice, uint64_t sliceOffset, int level) {
    z_stream z{};
    // Negative window bits make zlib emit raw deflate data, since the gzip header and trailer are
    // written by hand below.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // Sized for the worst case, so that a single deflate call can finish; the header's room stays
    // free in front.
    std::string out(kHeaderSize + deflateBound(&z, slice.size()) + kTrailerSize, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(slice.data()));
    z.avail_in = static_cast<uInt>(slice.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data() + kHeaderSize);
    z.avail_out = static_cast<uInt>(out.size() - kHeaderSize - kTrailerSize);
    const int rc = deflate(&z, Z_FINISH);
    const size_t deflated = z.total_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return {};
    // Known only after deflating, which is why the header is filled in last.
    const auto memberSize = static_cast<uint32_t>(kHeaderSize + deflated + kTrailerSize);

    std::string header;
    header += "\x1f\x8b\x08";
    header += static_cast<char>(kFlagExtra);
    put32(header, 0);  // no modification time: the same tree gives the same archive
    // The gzip extra-flags byte: 2 marks the strongest compression, 4 the fastest.
    header += static_cast<char>(level >= 9 ? 2 : level == 1 ? 4 : 0);
    header += static_cast<char>(kOsUnix);
    put16(header, kExtraLength);
    header += static_cast<char>(kSubfieldId[0]);
    header += static_cast<char>(kSubfieldId[1]);
    put16(header, kSubfieldLength);
    put32(header, memberSize);
    put32(header, static_cast<uint32_t>(slice.size()));
    put64(header, sliceOffset);
    out.replace(0, kHeaderSize, header);

    std::string trailer;
    put32(trailer, static_cast<uint32_t>(
                       crc32(0, reinterpret_cast<const Bytef*>(slice.data()), static_cast<uInt>(slice.size()))));
    put32(trailer, static_cast<uint32_t>(slice.size()));
    out.replace(kHeaderSize + deflated, kTrailerSize, trailer);
    out.resize(memberSize);
    return out;
}

// Members of 1000 and 500 bytes holding 3 MiB and 1 MiB move offset to 1000, then 1500, which must
// equal the file size; the result is 4 MiB.
std::optional<uint64_t> statedLength(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    uint64_t offset = 0, length = 0;
    while (offset < static_cast<uint64_t>(st.st_size)) {
        uint8_t b[kHeaderSize];
        if (::pread(fd, b, kHeaderSize, static_cast<off_t>(offset)) != static_cast<ssize_t>(kHeaderSize))
            return std::nullopt;
        const std::optional<MemberHeader> h = parseHeader(b, kHeaderSize);
        // The minimum size makes offset grow on each pass, so the loop ends. The slice offset must
        // equal the sum of the lengths before it.
        if (!h || h->memberSize < kHeaderSize + kTrailerSize || h->sliceOffset != length) return std::nullopt;
        offset += h->memberSize;
        length += h->sliceLength;
    }
    // A last member that claims more bytes than the file has overshoots the end.
    if (offset != static_cast<uint64_t>(st.st_size)) return std::nullopt;
    return length;
}

}  // namespace gzindex
