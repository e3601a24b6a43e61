#include "platform/XmlPlistCheck.h"

#include <cstring>

#include "platform/BinaryPlistCheck.h"

namespace platform {

namespace {

// The scan reads markup exactly as libplist's XML reader does, so that it
// counts the containers libplist would build: a count by XML's own rules
// could be fooled by a construct the two end in different places (libplist
// honours double quotes only, in tags, processing instructions and the
// document type, and none in comments and CDATA sections).
class Scan {
  public:
    explicit Scan(std::string_view s) : s_(s) {}

    std::optional<std::string> run() {
        if (std::memchr(s_.data(), '\0', s_.size())) return "XML property list holding a NUL byte";
        size_t depth = 0;
        while ((at_ = s_.find_first_of("<&", at_)) != std::string_view::npos) {
            if (s_[at_] == '&') {
                if (referencesNul()) return "XML property list holding a NUL character";
                ++at_;
                continue;
            }
            const std::string_view rest = s_.substr(at_);
            bool ended = true;
            if (rest.starts_with("<!--")) {
                ended = skipPast("-->", at_ + 4, false);
            } else if (rest.starts_with("<![CDATA[")) {
                ended = skipPast("]]>", at_ + 9, false);
            } else if (rest.starts_with("<!DOCTYPE")) {
                ended = skipDocumentType();
            } else if (rest.starts_with("<?")) {
                ended = skipPast("?>", at_ + 1, true);  // "<?>" is one whole
            } else if (rest.starts_with("<!")) {
                return std::nullopt;  // libplist stops here, refusing it
            } else {
                const auto kind = tag();
                if (kind == Tag::unended) return std::nullopt;  // refused there too
                if (kind == Tag::openContainer && ++depth > kMaxPlistNesting)
                    return "XML property list nested deeper than " + std::to_string(kMaxPlistNesting) + " levels";
                if (kind == Tag::closeContainer && depth) --depth;
            }
            if (!ended) return "XML property list with markup that never ends";
        }
        return std::nullopt;
    }

  private:
    enum class Tag { openContainer, closeContainer, other, unended };

    // A character reference to U+0000 ("&#0;", "&#x00;", ...).
    bool referencesNul() const {
        size_t i = at_ + 1;
        if (i >= s_.size() || s_[i] != '#') return false;
        ++i;
        if (i < s_.size() && (s_[i] == 'x' || s_[i] == 'X')) ++i;
        const size_t digits = i;
        while (i < s_.size() && s_[i] == '0') ++i;
        return i > digits && i < s_.size() && s_[i] == ';';
    }

    // The first `end` from `from` on (outside double quotes when asked); at_
    // moves past it.
    bool skipPast(std::string_view end, size_t from, bool quotes) {
        for (size_t i = from; i < s_.size(); ++i) {
            if (s_.substr(i).starts_with(end)) {
                at_ = i + end.size();
                return true;
            }
            if (quotes && s_[i] == '"') {
                i = s_.find('"', i + 1);
                if (i == std::string_view::npos) break;
            }
        }
        return false;
    }

    // "<!DOCTYPE ...>" or, with an internal subset, "<!DOCTYPE ... [ ... ]>".
    bool skipDocumentType() {
        for (size_t i = at_ + 9; i < s_.size(); ++i) {
            const char c = s_[i];
            if (c == '"') {
                i = s_.find('"', i + 1);
                if (i == std::string_view::npos) return false;
            } else if (c == '>') {
                at_ = i + 1;
                return true;
            } else if (c == '[') {
                return skipPast("]>", i + 1, true);
            }
        }
        return false;
    }

    // A tag: its name runs to white space, '<' or '>'; it ends at the next
    // '>' outside double quotes, and a '/' before that makes it empty.
    Tag tag() {
        const size_t nameStart = at_ + 1;
        size_t i = s_.find_first_of(" \r\n\t<>", nameStart);
        if (i == std::string_view::npos) return Tag::unended;
        const std::string_view name = s_.substr(nameStart, i - nameStart);
        for (; i < s_.size() && s_[i] != '>'; ++i) {
            if (s_[i] == '<') return Tag::unended;
            if (s_[i] == '"') {
                i = s_.find('"', i + 1);
                if (i == std::string_view::npos) return Tag::unended;
            }
        }
        if (i >= s_.size()) return Tag::unended;
        at_ = i + 1;
        if (name == "/array" || name == "/dict") return Tag::closeContainer;
        const bool empty = s_[i - 1] == '/';
        if (!empty && (name == "array" || name == "dict")) return Tag::openContainer;
        return Tag::other;
    }

    std::string_view s_;
    size_t at_ = 0;
};

}  // namespace

std::optional<std::string> xmlPlistDamage(std::string_view bytes) { return Scan(bytes).run(); }

}  // namespace platform
