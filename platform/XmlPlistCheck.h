// A scan of an XML property list made before libplist reads it: libplist
// builds a tree of any depth and frees it by recursion, so a deep list
// overflows the stack, and a NUL inside a string trips its assertions. The
// scan reads the markup as libplist does (comments, CDATA sections,
// processing instructions, the document type, quoted attribute values) and
// counts its containers, without recursion.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// nullopt when bytes (anything but a binary list) can be handed to libplist;
// otherwise why it is damaged: a NUL byte or a reference to character 0,
// containers nested deeper than the property lists' bound, or a markup
// construct that never ends. Input that libplist refuses at some point is
// scanned up to there.
std::optional<std::string> xmlPlistDamage(std::string_view bytes);

}  // namespace platform
