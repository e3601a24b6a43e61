// Texts from bundles, catalogues and the user's files on their way to the
// screen: what reaches the window toolkit is valid UTF-8, and what reaches a
// terminal cannot move its cursor, change its colours or ring it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string validUtf8(std::string_view text);

// validUtf8(text), with every control character other than tab and line feed
// (C0, DEL and C1) written as \xNN.
std::string terminalText(std::string_view text);

// The first count characters of text; a character is a lead byte with the
// continuation bytes that follow it, so no UTF-8 sequence is cut in half.
std::string_view firstCharacters(std::string_view text, size_t count);
// The number of characters in text, counted as firstCharacters counts them.
size_t characterCount(std::string_view text);

}  // namespace platform
