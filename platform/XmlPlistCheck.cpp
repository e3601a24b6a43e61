#include "platform/XmlPlistCheck.h"

#include <cstring>

#include "platform/BinaryPlistCheck.h"

namespace platform {

namespace {

// Elements around the containers: the <plist> element and a leaf.
constexpr size_t kMaxElementNesting = kMaxPlistNesting + 2;

// A character reference to U+0000 at `at` ("&#0;", "&#x00;", ...).
bool referencesNul(std::string_view s, size_t at) {
    size_t i = at + 2;
    const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
    if (hex) ++i;
    const size_t digits = i;
    while (i < s.size() && s[i] == '0') ++i;
    return i > digits && i < s.size() && s[i] == ';';
}

// The end of the tag that starts at `at`: the position of its '>', outside
// quoted attribute values; npos when it never ends.
size_t tagEnd(std::string_view s, size_t at) {
    char quote = 0;
    for (size_t i = at + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

// The end of a declaration "<!NAME ...>" with its internal subset in brackets.
size_t declarationEnd(std::string_view s, size_t at) {
    char quote = 0;
    size_t brackets = 0;
    for (size_t i = at + 2; i < s.size(); ++i) {
        const char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']' && brackets) {
            --brackets;
        } else if (c == '>' && !brackets) {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::optional<std::string> xmlPlistDamage(std::string_view s) {
    if (std::memchr(s.data(), '\0', s.size())) return "XML property list holding a NUL byte";
    size_t depth = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            if (s.substr(i, 2) == "&#" && referencesNul(s, i)) return "XML property list holding a NUL character";
            continue;
        }
        if (s[i] != '<') continue;
        const std::string_view rest = s.substr(i);
        size_t end = std::string_view::npos;
        std::string_view what;
        if (rest.starts_with("<!--")) {
            end = s.find("-->", i + 4);
            if (end != std::string_view::npos) end += 2;
            what = "comment";
        } else if (rest.starts_with("<![CDATA[")) {
            end = s.find("]]>", i + 9);
            if (end != std::string_view::npos) end += 2;
            what = "CDATA section";
        } else if (rest.starts_with("<?")) {
            end = s.find("?>", i + 2);
            if (end != std::string_view::npos) end += 1;
            what = "processing instruction";
        } else if (rest.starts_with("<!")) {
            end = declarationEnd(s, i);
            what = "declaration";
        } else {
            end = tagEnd(s, i);
            what = "tag";
            if (end != std::string_view::npos && !rest.starts_with("</") && s[end - 1] != '/' &&
                ++depth > kMaxElementNesting)
                return "XML property list nested deeper than " + std::to_string(kMaxPlistNesting) + " levels";
            // A close tag without its open one is libplist's to refuse.
            if (end != std::string_view::npos && rest.starts_with("</") && depth) --depth;
        }
        if (end == std::string_view::npos) return "XML property list with a " + std::string(what) + " that never ends";
        i = end;
    }
    return std::nullopt;
}

}  // namespace platform
