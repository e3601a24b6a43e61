// A walk over a binary property list's object table, made before libplist
// reads it: libplist follows references by recursion, so a deep chain of
// containers overflows its stack, and it copies shared containers, so a few
// bytes can expand to a tree without bound; a string holding a NUL trips its
// assertions. The walk itself uses no recursion and visits every container
// and string once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Containers nested deeper than this make the list damaged.
constexpr size_t kMaxPlistNesting = 512;

// nullopt when bytes (a whole "bplist00" file) can be handed to libplist;
// otherwise why it is damaged.
std::optional<std::string> binaryPlistDamage(std::string_view bytes);

}  // namespace platform
