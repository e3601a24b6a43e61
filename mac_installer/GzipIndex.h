// Runtime archives in members: the tar stream cut into slices of a few MiB,
// each compressed as an independent gzip member whose header says where the
// member ends and which part of the tar stream it holds, so that the members
// can be inflated side by side. The file stays an ordinary .tar.gz; the
// layout is in docs/ARCHITECTURE.md ("Indexed runtime archives").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gzindex {

// A member's header: the fixed gzip header with FEXTRA, one subfield "VT".
constexpr size_t kHeaderSize = 32;
constexpr size_t kTrailerSize = 8;
// The slice vtl-bundle cuts; a reader takes slices of up to kMaxSlice and
// members of up to kMaxMember bytes, which bounds what one inflater holds.
constexpr size_t kSliceSize = 3 << 20;
constexpr uint32_t kMaxSlice = 4 << 20;
constexpr uint32_t kMaxMember = 4 << 20;

struct MemberHeader {
    uint32_t memberSize = 0;   // bytes of the whole member, header and trailer included
    uint32_t sliceLength = 0;  // uncompressed bytes it holds
    uint64_t sliceOffset = 0;  // where they lie in the tar stream
};

// Whether bytes (at least kHeaderSize of them) begin with a member header of
// this form, and what it says. Says nothing of whether the values are sound.
std::optional<MemberHeader> parseHeader(const uint8_t* bytes, size_t length);

// One member holding slice, which starts at sliceOffset in the tar stream,
// deflated at the given zlib level. Empty when zlib fails.
std::string compressMember(std::string_view slice, uint64_t sliceOffset, int level);

// The tar stream's length that an indexed archive's member headers state,
// read header by header; nullopt for any other file or one whose headers
// do not follow each other.
std::optional<uint64_t> statedLength(int fd);

}  // namespace gzindex
