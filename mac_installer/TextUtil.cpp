/*
 * Replaces, trims, splits and lowercases text without state between calls; only replaceAll changes
 * the caller's string, and withBundlePath runs it on its own copy.
 */
#include "mac_installer/TextUtil.h"

// Built afresh rather than replaced in place, which moves the rest of the text
// at every occurrence.
void replaceAll(std::string& text, std::string_view pattern, std::string_view value) {
    // An empty pattern is found at every position, so from would never advance and the loop never
    // end.
    if (pattern.empty()) return;
    size_t at = text.find(pattern);
    if (at == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (; at != std::string::npos; at = text.find(pattern, from)) {
        out.append(text, from, at - from).append(value);
        from = at + pattern.size();
    }
    out.append(text, from, std::string::npos);
    // Assigned last, so pattern and value may be views into text itself.
    text = std::move(out);
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\v\f";
    const size_t begin = text.find_first_not_of(space);
    // Past this check a last non-space character exists too, and substr cannot throw.
    if (begin == std::string_view::npos) return {};
    return std::string(text.substr(begin, text.find_last_not_of(space) - begin + 1));
}

std::vector<std::string> splitAt(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1)
        pieces.emplace_back(text.substr(start, at - start));
    // For "a,", start is 2, the text's size, which substr accepts and returns as empty.
    pieces.emplace_back(text.substr(start));
    return pieces;
}

std::string asciiLowercase(std::string_view text) {
    std::string out(text);
    // Bytes outside A-Z, such as those of UTF-8 letters, stay unchanged in any locale.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string withBundlePath(std::string text, std::string_view bundlePath) {
    replaceAll(text, "$APP_PACKAGE", bundlePath);
    return text;
}
