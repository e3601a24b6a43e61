// Reads one file through GzipStream and through zlib's gzip reader side by
// side, with the same sequence of reads and forward skips, and tells the
// first difference: in the bytes, the positions, or how the stream ended.
// Header-only, so that the fuzz target (built apart) uses the same rules.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mac_installer/GzipStream.h"

namespace gzoracle {

enum class End { clean, truncated, error };

inline const char* endName(End e) { return e == End::clean ? "clean" : e == End::truncated ? "truncated" : "error"; }

struct Comparison {
    std::string difference;  // empty: the two readers agree
    End end = End::clean;
    int64_t bytes = 0;  // uncompressed bytes both delivered
};

// The op sequence: reads and skips of the sizes the tar reader uses, mixed
// with odd ones, from a seed.
struct Schedule {
    uint32_t state;
    explicit Schedule(uint32_t seed) : state(seed ? seed : 1) {}
    uint32_t next() {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return state;
    }
    // Positive: read that many bytes; negative: skip that many.
    int64_t op() {
        switch (next() % 8) {
        case 0: return 500;
        case 1: return -12;
        case 2:
        case 3: return 32768;
        case 4: return 1 + next() % 70000;
        case 5: return -static_cast<int64_t>(next() % 5000);
        case 6: return -static_cast<int64_t>(next() % 300000);
        default: return 1 + next() % 512;
        }
    }
};

// Whether zlib's inflate, given the whole file, finds a gzip member cut short
// (its gzip reader can lose a cut at the end of its output buffer).
inline bool zlibSeesACut(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<unsigned char> in;
    unsigned char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) in.insert(in.end(), chunk, chunk + n);
    std::fclose(f);
    if (in.size() < 2 || in[0] != 0x1f || in[1] != 0x8b) return false;
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return false;
    std::vector<unsigned char> out(1 << 16);
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(in.size());
    bool cut = false;
    for (;;) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int ret = inflate(&z, Z_NO_FLUSH);
        if (ret == Z_STREAM_END) {
            // Another member follows only when it starts as one.
            if (z.avail_in < 2 || z.next_in[0] != 0x1f || z.next_in[1] != 0x8b) break;
            inflateReset(&z);
            continue;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) break;  // damaged: an error, not a cut
        if (z.avail_in == 0 && z.avail_out != 0) {
            cut = true;
            break;
        }
    }
    inflateEnd(&z);
    return cut;
}

// zlib's messages for a block's code set that it refuses as a whole (its
// gzip reader puts the file's name in front).
inline bool refusedCodeSet(const std::string& message) {
    for (const char* m : {"invalid literal/lengths set", "invalid distances set", "invalid code lengths set",
                          "invalid bit length repeat", "too many length or distance symbols"})
        if (message == m || message.ends_with(std::string(": ") + m)) return true;
    return false;
}

inline Comparison compare(const std::string& path, uint32_t seed) {
    Comparison result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int oracleFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || oracleFd < 0) {
        result.difference = "cannot open " + path;
        if (fd >= 0) ::close(fd);
        if (oracleFd >= 0) ::close(oracleFd);
        return result;
    }
    const off_t fileSize = ::lseek(oracleFd, 0, SEEK_END);
    ::lseek(oracleFd, 0, SEEK_SET);
    GzipStream ours{platform::UniqueFd(fd)};
    gzFile theirs = gzdopen(oracleFd, "rb");
    Schedule schedule(seed);
    std::vector<char> a(70000), b(70000);
    bool oursFailed = false, theirsFailed = false, theirCut = false;
    // Where the input is cut, zlib may part from the exact count: a code cut
    // in two decodes a few bytes further in one inflater than in the other,
    // and zlib drops what it had decoded but not yet handed over when its
    // input is used up (or what it inflated in a skip that runs into the cut),
    // and may then report no cut at all. Read in one go it always reports the
    // cut, so that reading decides whether the stream is cut; at a cut zlib
    // may stop short of GzipStream, or pass it by a few bytes.
    const bool cut = zlibSeesACut(path);
    auto cutAgrees = [&](int64_t oursTotal, int64_t theirsTotal) {
        return ours.truncated() && cut && (theirsTotal <= oursTotal || theirsTotal - oursTotal <= 512);
    };
    auto fail = [&](const std::string& what, int64_t step) {
        result.difference = what + " at step " + std::to_string(step) + ", position " + std::to_string(result.bytes);
    };
    for (int64_t step = 0; result.difference.empty(); ++step) {
        const int64_t op = schedule.op();
        if (op < 0) {
            const bool okOurs = ours.skip(-op);
            const bool okTheirs = gzseek(theirs, static_cast<z_off_t>(-op), SEEK_CUR) != -1;
            if (okOurs != okTheirs && !theirsFailed) fail("skip result differs", step);
            continue;
        }
        const int n = ours.read(a.data(), static_cast<unsigned>(op));
        const int m = gzread(theirs, b.data(), static_cast<unsigned>(op));
        // An error may come with the bytes of the same read; both readers record it at once.
        int readErr = Z_OK;
        gzerror(theirs, &readErr);
        // zlib forgets a cut stream at its next seek, so it is remembered here.
        theirCut = theirCut || readErr == Z_BUF_ERROR;
        oursFailed = oursFailed || n < 0 || !ours.errorText().empty();
        theirsFailed = theirsFailed || m < 0 || (readErr != Z_OK && readErr != Z_BUF_ERROR);
        if (oursFailed || theirsFailed) {
            // How much each hands over before an error depends on its buffers;
            // the error itself must come to both. ISA-L accepts some damaged
            // Huffman code sets that zlib refuses at once, and then finds the
            // damage later or meets the end of the input first: an error against
            // a cut stream agrees, an error against a clean end never does.
            for (int i = 0; i < 1000000 && !oursFailed && ours.read(a.data(), 65536) > 0;) ++i;
            for (int i = 0; i < 1000000 && !theirsFailed && gzread(theirs, b.data(), 65536) > 0;) ++i;
            oursFailed = oursFailed || !ours.errorText().empty();
            int err = Z_OK;
            const std::string zlibMessage = gzerror(theirs, &err);
            theirsFailed = theirsFailed || (err != Z_OK && err != Z_BUF_ERROR);
            const bool oursClean = !oursFailed && !ours.truncated();
            const bool theirsClean = !theirsFailed && err != Z_BUF_ERROR && !theirCut;
            // A Huffman code set that is incomplete but never asked for a
            // missing code decodes to one result; zlib refuses the set at
            // once, ISA-L decodes it. Its output is then checked against the
            // member's CRC-32 and size, so a clean end there is the data the
            // trailer vouches for, not damage let through.
            if (oursClean && theirsFailed && refusedCodeSet(zlibMessage)) {
                result.end = End::clean;
                break;
            }
            // An indexed archive whose headers contradict its members is
            // refused; zlib reads no index and goes on.
            if (oursFailed && ours.indexFault()) {
                result.end = End::error;
                break;
            }
            if (oursClean || theirsClean)
                fail(std::string("only ") + (oursFailed ? "GzipStream" : "zlib") + " reports an error (" +
                         (oursFailed ? ours.errorText() : zlibMessage) + ")",
                     step);
            result.end = oursFailed && theirsFailed ? End::error : End::truncated;
            break;
        }
        if (n != m) {
            // Only a cut stream lets the counts part (see cutAgrees); the
            // common part must agree.
            const int common = std::min(n, m);
            if (std::memcmp(a.data(), b.data(), static_cast<size_t>(std::max(common, 0))) != 0) {
                fail("bytes differ", step);
                break;
            }
            int64_t oursTotal = ours.tell() - (n - common), theirsTotal = oursTotal;
            oursTotal += n - common;
            theirsTotal += m - common;
            for (int k; (k = ours.read(a.data(), 65536)) > 0;) oursTotal += k;
            for (int k; (k = gzread(theirs, b.data(), 65536)) > 0;) theirsTotal += k;
            gzerror(theirs, &readErr);
            theirCut = theirCut || readErr == Z_BUF_ERROR;
            if (!cutAgrees(oursTotal, theirsTotal))
                fail("read of " + std::to_string(op) + " gives " + std::to_string(n) + " against zlib's " +
                         std::to_string(m),
                     step);
            result.end = End::truncated;
            break;
        }
        if (std::memcmp(a.data(), b.data(), static_cast<size_t>(n)) != 0) {
            fail("bytes differ", step);
            break;
        }
        result.bytes = ours.tell();
        // zlib's transparent mode seeks the file itself, past its end if asked.
        const int64_t theirPosition =
            gzdirect(theirs) && gztell(theirs) > fileSize ? int64_t(fileSize) : int64_t(gztell(theirs));
        const bool atCut = n == 0 && m == 0 && cutAgrees(ours.tell(), theirPosition);
        // A read of no bytes: zlib leaves its pending skip for its next read
        // and counts all of it in its position, GzipStream makes the skip and
        // stops where the stream ends (cut or not).
        const bool skipLeftPending = op == 0 && ours.endedEarly() && ours.tell() < theirPosition;
        if (ours.tell() != theirPosition && !atCut && !skipLeftPending)
            fail("position " + std::to_string(ours.tell()) + " against zlib's " + std::to_string(theirPosition), step);
        // A read of no bytes leaves zlib's flag as its last seek set it (a
        // seek clears it, even at the end of the file); GzipStream's tells
        // where the stream stands.
        if (op != 0 && ours.eof() != (gzeof(theirs) != 0)) fail("end-of-file flags differ", step);
        if (m == 0 && op > 0) {
            if (ours.truncated() != cut || (theirCut != ours.truncated() && !atCut)) fail("truncation differs", step);
            result.end = ours.truncated() ? End::truncated : End::clean;
            break;
        }
    }
    gzclose(theirs);
    return result;
}

}  // namespace gzoracle
