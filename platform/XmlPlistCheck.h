// A scan of an XML property list made before libplist reads it: libplist
// builds a tree of any depth and frees it by recursion, so a deep list
// overflows the stack, and a NUL inside a string trips its assertions. The
// scan follows XML's lexical rules (comments, CDATA sections, processing
// instructions, the document type, quoted attribute values) without
// recursion.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// nullopt when bytes (anything but a binary list) can be handed to libplist;
// otherwise why it is damaged: a NUL byte or a reference to character 0, an
// element nested deeper than the property lists' bound allows, or a markup
// construct that never ends.
std::optional<std::string> xmlPlistDamage(std::string_view bytes);

}  // namespace platform
