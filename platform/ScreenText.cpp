/*
 * Prepares byte strings for display and measures or cuts text by character instead of by byte.
 * terminalText runs validUtf8 first, so its byte scan can rely on well-formed sequences.
 * firstCharacters and characterCount do not validate; they share one test for continuation bytes.
 */
#include "platform/ScreenText.h"

#include <utf8.h>

#include <cstdio>
#include <iterator>

namespace platform {

namespace {
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

std::string validUtf8(std::string_view text) {
    if (utf8::is_valid(text.begin(), text.end())) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

std::string terminalText(std::string_view text) {
    const std::string valid = validUtf8(text);
    std::string out;
    out.reserve(valid.size());
    auto escape = [&](unsigned value) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", value);
        out += buf;
    };
    for (size_t i = 0; i < valid.size(); ++i) {
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed,
        // and would pass the test below 0x20.
        const auto c = static_cast<unsigned char>(valid[i]);
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            escape(c);
        } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
            // U+0080 to U+009F, encoded C2 80 to C2 9F: the C1 controls.
            escape(static_cast<unsigned char>(valid[++i]));
        } else {
            out += valid[i];
        }
    }
    return out;
}

std::string_view firstCharacters(std::string_view text, size_t count) {
    size_t i = 0;
    for (size_t seen = 0; i < text.size(); ++i) {
        if (isContinuation(text[i])) continue;
        // Stops on the lead byte after the last wanted character, which keeps that character's
        // continuation bytes: for C3 A9 21 and count 1, i ends at 2.
        if (seen++ == count) break;
    }
    return text.substr(0, i);
}

size_t characterCount(std::string_view text) {
    size_t n = 0;
    for (char c : text)
        if (!isContinuation(c)) ++n;
    return n;
}

}  // namespace platform
