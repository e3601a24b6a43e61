// Version strings: character classes, tokens, ordering, prefix removal, the
// pre-release test and the bound test. All of it is pure.
#include "mac_installer/Launcher_versions.h"

#include <algorithm>
#include <limits>

#include "mac_installer/Launcher.h"

namespace versions {

namespace {

// Splits version strings into typed tokens and orders them, and separately checks versions against
// minimum and maximum bounds. For ordering, characterAt decodes and classifies one UTF-8
// character, tokenize groups characters into runs, and compareTokens walks two token lists side by
// side. Bound checks take a simpler path: versionParts cuts at fixed ASCII separators and
// integerValue reads the leading number of each piece. The two paths can treat the same string
// differently, so a change to one does not carry over to the other.
struct DigitRange {
    uint32_t lo, hi;
};  // lo is the zero of its block of ten
struct SeparatorRange {
    uint32_t lo, hi;
};
#include "mac_installer/unicode_classes.inc"

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

int asciiType(unsigned char c) {
    if (c >= '0' && c <= '9') return kDigit;
    if (c == '\t' || (c >= 0x0A && c <= 0x0D) || c == ' ') return kSeparator;
    switch (c) {
    // ASCII punctuation (general category P); $ + < = > ^ ` | ~ are symbols, hence text.
    case '!':
    case '"':
    case '#':
    case '%':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case ';':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '_':
    case '{':
    case '}': return kSeparator;
    default: return kText;
    }
}

template <class Range>
const Range* findRange(const Range* begin, const Range* end, uint32_t cp) {
    // upper_bound finds the first range starting after cp, so only the range before it can contain
    // cp. This needs the table sorted by lo, without overlaps.
    const Range* it = std::upper_bound(begin, end, cp, [](uint32_t v, const Range& r) { return v < r.lo; });
    if (it == begin) return nullptr;
    --it;
    return cp <= it->hi ? it : nullptr;
}

int codePointType(uint32_t cp) {
    if (cp < 0x80) return asciiType(static_cast<unsigned char>(cp));
    if (findRange(std::begin(kDigitRanges), std::end(kDigitRanges), cp)) return kDigit;
    if (findRange(std::begin(kSeparatorRanges), std::end(kSeparatorRanges), cp)) return kSeparator;
    return kText;
}

// The narrower limits serve the second byte of a sequence, where some lead bytes allow only part
// of 0x80 to 0xBF.
bool continuation(std::string_view s, size_t at, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    if (at >= s.size()) return false;
    auto c = static_cast<unsigned char>(s[at]);
    return c >= lo && c <= hi;
}

// The decimal value of a digit run (ASCII or other Nd digits), saturating.
int64_t digitRunValue(std::string_view run) {
    int64_t value = 0;
    for (size_t at = 0; at < run.size();) {
        Character c = characterAt(run, at);
        at += c.length;
        uint32_t digit = 0;
        if (c.codePoint < 0x80) {
            digit = c.codePoint - '0';
        } else if (auto* r = findRange(std::begin(kDigitRanges), std::end(kDigitRanges), c.codePoint)) {
            // Digits of other scripts count from their block's zero: U+0663 in the block starting
            // at U+0660 gives 3.
            digit = c.codePoint - r->lo;
        }
        // Tests before multiplying, so the sum cannot overflow. With value 922337203685477580 a
        // digit 7 still fits and gives exactly kMax, while an 8 returns kMax early.
        if (value > (kMax - int64_t(digit)) / 10) return kMax;
        value = value * 10 + int64_t(digit);
    }
    return value;
}

int rank(int type) {
    // text lowest, separator in the middle, digit highest
    return type == kText ? 0 : type == kSeparator ? 1 : 2;
}

}  // namespace

// Requires at < s.size(). The length returned is at least 1 even for malformed input, so loops
// that advance by it always end.
Character characterAt(std::string_view s, size_t at) {
    auto b0 = static_cast<unsigned char>(s[at]);
    if (b0 < 0x80) return {asciiType(b0), 1, b0};
    uint32_t cp = 0;
    size_t length = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF && continuation(s, at + 1)) {
        cp = b0 & 0x1Fu;
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF &&
               continuation(s, at + 1, b0 == 0xE0 ? 0xA0 : 0x80, b0 == 0xED ? 0x9F : 0xBF) && continuation(s, at + 2)) {
        // The second-byte limits in the condition reject overlong forms after 0xE0 and surrogates
        // after 0xED.
        cp = b0 & 0x0Fu;
        length = 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4 &&
               continuation(s, at + 1, b0 == 0xF0 ? 0x90 : 0x80, b0 == 0xF4 ? 0x8F : 0xBF) && continuation(s, at + 2) &&
               continuation(s, at + 3)) {
        // Here the limits reject overlong forms after 0xF0 and values above U+10FFFF after 0xF4.
        cp = b0 & 0x07u;
        length = 4;
    } else {
        // Only the one bad byte is consumed, as text, and decoding resumes at the next.
        return {kText, 1, 0xFFFD};
    }
    // Each further byte adds six bits: C3 A9 starts as 3, and 3 * 64 + 41 gives 233, U+00E9.
    for (size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3Fu);
    return {codePointType(cp), length, cp};
}

// The tokens' texts are views into s, which must outlive them. "1.8.0_292" becomes 1 . 8 . 0 _
// 292, seven tokens.
std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> tokens;
    if (s.empty()) return tokens;
    size_t start = 0;
    int previous = characterAt(s, 0).type;
    size_t at = characterAt(s, 0).length;
    auto close = [&](size_t end) {
        std::string_view text = s.substr(start, end - start);
        tokens.push_back({previous, previous == kDigit ? digitRunValue(text) : 0, text});
        start = end;
    };
    while (at < s.size()) {
        Character c = characterAt(s, at);
        // Text and digits gather into runs, but each separator closes on its own, so "1..2" has
        // four tokens.
        if (c.type != previous || previous == kSeparator) {
            close(at);
            previous = c.type;
        }
        at += c.length;
    }
    // The loop closes a token only when the next one begins, so the last is closed here.
    close(s.size());
    return tokens;
}

int compareTokens(const std::vector<Token>& a, const std::vector<Token>& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const Token& x = a[i];
        const Token& y = b[i];
        // Kinds that differ decide at once: "1.8" ranks above "1a" because a separator outranks
        // text.
        if (x.type != y.type) return rank(x.type) < rank(y.type) ? -1 : 1;
        if (x.type == kText) {
            // Byte order of UTF-8 is code-point order.
            int c = x.text.compare(y.text);
            if (c != 0) return c < 0 ? -1 : 1;
        } else if (x.type == kDigit && x.number != y.number) {
            return x.number > y.number ? 1 : -1;
        }
    }
    if (a.size() == b.size()) return 0;
    const std::vector<Token>& longer = a.size() > b.size() ? a : b;
    // A tail that starts with text lowers the longer version, any other raises it: "1.8beta" <
    // "1.8" < "1.8.1".
    int longerSign = longer[n].type == kText ? -1 : 1;
    return a.size() > b.size() ? longerSign : -longerSign;
}

std::vector<std::string> versionParts(std::string_view version) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Running to i == size closes the last part. Empty parts are kept, and an empty string yields
    // one empty part.
    for (size_t i = 0; i <= version.size(); ++i) {
        if (i == version.size() || version[i] == '.' || version[i] == '_' || version[i] == '-' || version[i] == '+') {
            parts.emplace_back(version.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Reads leading digits after optional whitespace and ignores the rest: "8u292" gives 8, and "b10"
// or an empty piece gives 0.
int64_t integerValue(std::string_view piece) {
    size_t at = 0;
    while (at < piece.size() && (piece[at] == ' ' || (piece[at] >= '\t' && piece[at] <= '\r'))) ++at;
    int64_t value = 0;
    for (; at < piece.size() && piece[at] >= '0' && piece[at] <= '9'; ++at) {
        int64_t digit = piece[at] - '0';
        if (value > (kMax - digit) / 10) return kMax;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace versions

using namespace versions;

int Launcher::typeOfCharacter(const std::string& s) const {
    if (s == ".") return kSeparator;
    if (s.empty()) return kText;  // nothing to classify; callers never ask
    return characterAt(s, 0).type;
}

std::vector<std::string> Launcher::splitVersionString(const std::string& s) const {
    std::vector<std::string> tokens;
    for (const Token& t : tokenize(s)) tokens.emplace_back(t.text);
    return tokens;
}

int Launcher::compareVersion(const std::string& first, const std::string& second) const {
    return compareTokens(tokenize(first), tokenize(second));
}

// The tests run in sequence, and the hyphenated form must come first, or "openjdk-17" would leave
// "-17". Both "jdk-17" and "openjdk-jdk-17" end as "17".
std::string Launcher::removeJrePrefix(const std::string& s) const {
    std::string_view v = s;
    if (v.starts_with("openjdk-")) v.remove_prefix(8);
    if (v.starts_with("openjdk")) v.remove_prefix(7);
    if (v.starts_with("jdk-") || v.starts_with("jre-")) v.remove_prefix(4);
    if (v.starts_with("jdk") || v.starts_with("jre")) v.remove_prefix(3);
    return std::string(v);
}

bool Launcher::isBetaVersion(const std::optional<std::string>& version) const {
    if (!version) return false;
    return version->find("beta") != std::string::npos || version->find("ea") != std::string::npos ||
           version->find("rc") != std::string::npos;
}

bool Launcher::compareVersion(const std::optional<std::string>& bound, const std::vector<std::string>& versionList,
                              bool max) {
    if (!bound || bound->empty()) return true;
    std::vector<std::string> boundParts = versionParts(*bound);
    // Only the bound's parts are compared, so a maximum of "1.8" admits "1.8.0_292". Parts the
    // version lacks count as 0, so "1.8" fails a minimum of "1.8.1".
    for (size_t i = 0; i < boundParts.size(); ++i) {
        int64_t v = i < versionList.size() ? integerValue(versionList[i]) : 0;
        int64_t b = integerValue(boundParts[i]);
        if (v == b) continue;
        return max ? v < b : v > b;
    }
    return true;
}

namespace versions {

// Checks just the first character of each part, so "8u40" passes while "1..8" and an empty string
// fail on an empty part.
bool readsAsBound(std::string_view bound) {
    for (const std::string& piece : versionParts(bound))
        if (piece.empty() || piece[0] < '0' || piece[0] > '9') return false;
    return true;
}

// Treats the minimum as a version to test against the maximum: "1.8.0_40" with "1.8" meets, "11"
// with "1.8" does not.
bool boundsMeet(const std::string& minimum, const std::string& maximum) {
    return Launcher::compareVersion(maximum, versionParts(minimum), true);
}

}  // namespace versions
