// UTF-8 validity, as the platform's string decoding judges it: shortest
// forms only, no surrogates, nothing above U+10FFFF.
#pragma once

#include <string_view>

namespace platform {

bool isValidUtf8(std::string_view bytes);

}  // namespace platform
