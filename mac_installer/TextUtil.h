// Small text helpers shared by the launch configuration, the runtime search
// and the alerts: token replacement and the paths that "$APP_PACKAGE" and
// "vtl.baseDir" name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlistValue.h"

// Replaces every occurrence of pattern, left to right; the inserted text is not
// searched again, so a value that holds the pattern is left as it is. An empty
// pattern matches nothing and leaves the text unchanged.
void replaceAll(std::string& text, std::string_view pattern, std::string_view value);

// text without white space (" \t\n\r\v\f") at either end.
std::string trimmed(std::string_view text);
// text with its ASCII letters in lower case (schemes, hexadecimal digits, file names).
std::string asciiLowercase(std::string_view text);
// The pieces between every separator and nothing else: a separator at the very
// end gives a last, empty piece, and an empty text one empty piece.
std::vector<std::string> splitAt(std::string_view text, char separator);

// text with every "$APP_PACKAGE" replaced by the application bundle's path.
std::string withBundlePath(std::string text, std::string_view bundlePath);

// "vtl.baseDir" of the application's Info.plist, its "$APP_PACKAGE" expanded
// (no other variable is resolved), joined with component; none when the key is
// absent or not a string.
std::optional<std::string> pathInBaseDirectory(const platform::PlistValue& info, std::string_view bundlePath,
                                               const std::string& component);
