/*
 * Decodes each sequence to its code point and then judges the number, which catches overlong forms
 * and surrogates without tables of byte patterns.
 */
#include "platform/Utf8.h"

#include <cstdint>

namespace platform {

bool isValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        unsigned char c = *p++;
        if (c < 0x80) continue;
        int more;
        uint32_t cp, min;
        if ((c & 0xE0) == 0xC0) { more = 1; cp = c & 0x1F; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { more = 2; cp = c & 0x0F; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { more = 3; cp = c & 0x07; min = 0x10000; }
        else return false;
        // Checked first, so the loop cannot read past the end of a truncated sequence.
        if (end - p < more) return false;
        for (int i = 0; i < more; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        p += more;
        // C0 80 decodes to 0, below its min of 0x80; ED A0 80 decodes to 0xD800.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    return true;
}

}  // namespace platform
