// Helpers of the version rules shared by the candidate check and the scan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace versions {

// Character classes of version strings.
enum : int { kDigit = 0, kText = 1, kSeparator = 2 };

// The class of the UTF-8 character at s[at] and its length in bytes. Input that
// is not valid UTF-8 (stray or truncated sequences, overlong forms, encoded
// surrogates, values above U+10FFFF) is taken one byte at a time, each byte a
// text character; supplementary characters are classified by their code point.
struct Character {
    int type;
    size_t length;
    uint32_t codePoint;  // meaningful for valid characters only
};
Character characterAt(std::string_view s, size_t at);

// A token of the ordering: a digit run (with its value, saturated at
// INT64_MAX), a text run, or one separator; `text` points into the input.
struct Token {
    int type;
    int64_t number;
    std::string_view text;
};
std::vector<Token> tokenize(std::string_view s);
// The ordering of two token lists: -1, 0 or +1.
int compareTokens(const std::vector<Token>& a, const std::vector<Token>& b);

// A version value cut at every ".", "_", "-" and "+"; empty pieces stay.
std::vector<std::string> versionParts(std::string_view version);

// The integer at the start of a piece after optional leading white space;
// 0 when it does not start with an ASCII digit; saturates at INT64_MAX.
int64_t integerValue(std::string_view piece);

// Whether a bound (vtl.minVersion, vtl.maxVersion) reads as its author means
// it: the bounds compare piece by piece by each piece's leading integer, so a
// piece that starts with no digit ("seventeen", "17.x") would read as 0.
bool readsAsBound(std::string_view bound);
// Whether some version lies within both bounds: the minimum itself passes the
// maximum's test, as the candidate check applies it.
bool boundsMeet(const std::string& minimum, const std::string& maximum);

}  // namespace versions
