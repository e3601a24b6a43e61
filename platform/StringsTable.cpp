/*
 * Turns the bytes of a strings table into a map from key to text. parse() first brings the input
 * to UTF-8 according to its byte order mark, then looks at the opening characters to choose
 * between the plist reader and the text Parser. Both routes fill the same map, where a later
 * duplicate key replaces the earlier value. lookup() then reads from that map.
 */
#include "platform/StringsTable.h"

#include <cstdint>

#include "platform/FileManager.h"
#include "platform/PlistValue.h"
#include "platform/SystemLog.h"

namespace platform {

namespace {

// Surrogates and values above 0x10FFFF have no UTF-8 form, so they become U+FFFD before the length
// is chosen. Example: 0x20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    auto unit = [&](size_t i) -> uint32_t {
        auto b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0);
    };
    // Needs two bytes for each unit, so an odd byte at the end is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t u = unit(i);
        // A high surrogate is joined only with a low one directly after it. Otherwise just this
        // unit is consumed, appendUtf8 turns it into U+FFFD, and the next unit is decoded on its
        // own.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of 2
                // skips the low half.
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        appendUtf8(out, u);
    }
    return out;
}

// The text form: "key" = "value"; with /* */ and // comments.
class Parser {
  public:
    explicit Parser(std::string_view text) : s_(text) {}

    // Hands each pair to add only once its semicolon has been seen, so an entry cut off halfway is
    // not added. The first thing that does not fit the grammar ends the reading without an error.
    template <class F>
    void entries(F&& add) {
        for (;;) {
            skipSpace();
            if (at_ >= s_.size()) return;
            std::string key, value;
            if (!token(key)) return;
            skipSpace();
            // A key with no value, as in "OK"; stands for itself.
            if (peek() == ';') {
                ++at_;
                add(key, key);
                continue;
            }
            if (peek() != '=') return;
            ++at_;
            skipSpace();
            if (!token(value)) return;
            skipSpace();
            if (peek() != ';') return;
            ++at_;
            add(std::move(key), std::move(value));
        }
    }

  private:
    // The '\0' at the end matches none of the characters the callers test for, so they need no
    // bounds check of their own.
    char peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }

    void skipSpace() {
        while (at_ < s_.size()) {
            char c = s_[at_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++at_;
            } else if (c == '/' && at_ + 1 < s_.size() && s_[at_ + 1] == '*') {
                auto end = s_.find("*/", at_ + 2);
                at_ = end == std::string_view::npos ? s_.size() : end + 2;
            } else if (c == '/' && at_ + 1 < s_.size() && s_[at_ + 1] == '/') {
                auto end = s_.find('\n', at_);
                at_ = end == std::string_view::npos ? s_.size() : end + 1;
            } else {
                return;
            }
        }
    }

    static bool bare(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '$' || c == ':' || c == '/' || c == '-';
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads a quoted string or a bare word and moves at_ past it. An empty quoted string is
    // accepted; an empty bare word or a missing closing quote returns false.
    bool token(std::string& out) {
        if (peek() != '"') {
            size_t start = at_;
            while (at_ < s_.size() && bare(s_[at_])) ++at_;
            out.assign(s_.substr(start, at_ - start));
            return !out.empty();
        }
        ++at_;
        uint32_t pendingHigh = 0;
        while (at_ < s_.size()) {
            char c = s_[at_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= s_.size()) return false;
            char e = s_[at_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case 'u':
            case 'U': {
                uint32_t cp = 0;
                int digits = 0;
                // Takes at most four digits, so \U00e9a is U+00E9 followed by the letter a.
                while (digits < 4 && at_ < s_.size() && hexValue(s_[at_]) >= 0) {
                    cp = cp * 16 + static_cast<uint32_t>(hexValue(s_[at_++]));
                    ++digits;
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    pendingHigh = cp;
                    // This continues the outer while loop and so skips the reset at its end; the
                    // high half is still there when the low half's escape is read.
                    continue;
                }
                if (cp >= 0xDC00 && cp <= 0xDFFF && pendingHigh) {
                    cp = 0x10000 + ((pendingHigh - 0xD800) << 10) + (cp - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    uint32_t v = static_cast<uint32_t>(e - '0');
                    // Up to three octal digits in all: \101 goes 1, 8, 65 and gives A.
                    for (int k = 0; k < 2 && at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '7'; ++k)
                        v = v * 8 + static_cast<uint32_t>(s_[at_++] - '0');
                    out += static_cast<char>(v);
                } else {
                    out += e;  // \" \\ \' and anything else stand for themselves
                }
            }
            pendingHigh = 0;
        }
        return false;
    }

    // Only a view: the text must outlive the parser.
    std::string_view s_;
    size_t at_ = 0;
};

}  // namespace

StringsTable StringsTable::parse(std::string_view bytes, std::string_view name) {
    StringsTable table;
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        text = utf16ToUtf8(bytes.substr(2), false);
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
               static_cast<unsigned char>(bytes[1]) == 0xFF) {
        text = utf16ToUtf8(bytes.substr(2), true);
    } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        text = bytes.substr(3);
    } else {
        text = bytes;
    }
    std::string_view t = text;
    size_t first = t.find_first_not_of(" \t\r\n");
    // The binary mark must be at offset 0, while the XML forms may follow white space. The npos
    // tests come first because substr would throw for a text that is blank throughout.
    if (t.substr(0, 6) == "bplist" || (first != std::string_view::npos && t.substr(first, 5) == "<?xml") ||
        (first != std::string_view::npos && t.substr(first, 6) == "<plist")) {
        std::string error;
        auto plist = PlistValue::parse(text, &error);
        // A plist whose root is not a dictionary leaves the table empty without a log line, and
        // values that are not strings are skipped.
        if (!plist) systemLog("damaged strings table " + std::string(name) + " (" + error + "); reading it as empty");
        else if (auto* d = plist->dictionaryValue())
            for (const auto& [k, v] : *d)
                if (v.isString()) table.entries_.insert_or_assign(k, *v.stringValue());
        return table;
    }
    Parser(t).entries(
        [&](std::string k, std::string v) { table.entries_.insert_or_assign(std::move(k), std::move(v)); });
    return table;
}

// nullopt means that no contents could be had; damaged contents still give a table, possibly an
// empty one.
std::optional<StringsTable> StringsTable::readFile(const std::string& path) {
    auto bytes = FileManager().contentsAtPath(path);
    if (!bytes) return std::nullopt;
    return parse(*bytes, path);
}

// The map's std::less<> lets find compare a string_view directly. The pointer refers into the
// table and must not outlive it; null means absent, unlike an empty text.
const std::string* StringsTable::lookup(std::string_view key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace platform
