// Version strings: the worked examples as tables, plus the inputs that must
// neither crash nor misbehave (empty, separators only, long digit runs,
// non-ASCII characters, invalid UTF-8).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mac_installer/Launcher.h"
#include "mac_installer/Launcher_versions.h"

namespace {

using Tokens = std::vector<std::string>;

// In every row the tokens joined together give the input back, so the split may drop or rewrite
// nothing, including white space and undecodable bytes.
struct SplitCase {
    std::string input;
    Tokens tokens;
};

// A run ends where the kind of character changes, even without a separator: "1.9.0ea" ends in "0",
// "ea". Digits and text gather into runs, but separators stay single, so "--" gives two tokens.
// The input holding \xfe is written as two adjacent literals because a following 2 would otherwise
// be read as part of the hex escape.
TEST(VersionStrings, SplitsIntoRunsAndSingleSeparators) {
    const SplitCase cases[] = {
        {"1.8.0_291", {"1", ".", "8", ".", "0", "_", "291"}},
        {"11.0.2+9", {"11", ".", "0", ".", "2", "+", "9"}},
        {"1.8.0_291.jdk", {"1", ".", "8", ".", "0", "_", "291", ".", "jdk"}},
        {"1.9.0ea", {"1", ".", "9", ".", "0", "ea"}},
        {"temurin-17.jdk", {"temurin", "-", "17", ".", "jdk"}},
        {"..1", {".", ".", "1"}},
        {"21.0.1+12-LTS", {"21", ".", "0", ".", "1", "+", "12", "-", "LTS"}},
        {"", {}},
        {"1 . 2", {"1", " ", ".", " ", "2"}},
        {"--", {"-", "-"}},
        {"a+b$c", {"a+b$c"}},  // plus and dollar are text
        // Arabic-Indic digits are a digit run, the ideographic full stop and
        // the no-break space are separators, e-acute is text.
        {"\u0661\u0667\u3002\u00e9a\u00a0", {"\u0661\u0667", "\u3002", "\u00e9a", "\u00a0"}},
        // Supplementary digits (mathematical bold) join ASCII digits.
        {"1\U0001D7D52", {"1\U0001D7D52"}},
        // Invalid UTF-8 and an encoded lone surrogate: each byte is a text character.
        {"1\xff\xfe"
         "2",
         {"1", "\xff\xfe", "2"}},
        {"x\xed\xa0\x80.9", {"x\xed\xa0\x80", ".", "9"}},
        {"7\xc3", {"7", "\xc3"}},  // truncated sequence at the end
    };
    Launcher l;
    for (const auto& c : cases) EXPECT_EQ(l.splitVersionString(c.input), c.tokens) << c.input;
}

// The codes are 0 for a decimal digit, 1 for text and 2 for a separator. White space and
// punctuation separate, while symbols such as plus, dollar and tilde count as text, as do control
// characters that are not white space. Bytes that do not decode are text too, so a damaged name
// still gets a kind.
TEST(VersionStrings, ClassifiesByFirstCharacter) {
    struct Case {
        std::string s;
        int type;
    };
    const Case cases[] = {
        {".", 2},          {"5x", 0},
        {"x5", 1},         {" ", 2},
        {"\t", 2},         {"\n", 2},
        {"\r", 2},         {"\x0b", 2},
        {"_", 2},          {"-", 2},
        {"!", 2},          {"@", 2},
        {"}", 2},          {"+", 1},
        {"$", 1},          {"~", 1},
        {"|", 1},          {"\x01", 1},
        {"\x7f", 1},       {"\u0085", 2},
        {"\u2028", 2},     {"\u3000", 2},
        {"\u00bf", 2},     {"\u00a0", 2},
        {"\u0969", 0},     {"\uff15", 0},
        {"\U0001D7CE", 0}, {"\u00b2", 1},  // superscript two is No, not a decimal digit
        {"\u20ac", 1},                     // euro sign is a symbol
        {"\xff", 1},       {"\xed\xa0\x80", 1},
        {"\xc0\xaf", 1},   {"\xf4\x90\x80\x80", 1},
    };
    Launcher l;
    for (const auto& c : cases) EXPECT_EQ(l.typeOfCharacter(c.s), c.type) << c.s;
}

// Digit runs compare by value: 291 beats 40 although "2" sorts before "4". Separators are equal to
// each other, so "1_8" matches "1.8". Where the kinds differ, text ranks below both digits and
// separators. When one string ends first, the rest of the other decides: leftover text lowers it
// ("1.9.0ea" is below "1.9.0"), a leftover separator or number raises it ("17-ea" is above "17").
TEST(VersionStrings, OrdersRunByRun) {
    struct Case {
        std::string a, b;
        int result;
    };
    // Both values exceed the signed 64-bit maximum, 9223372036854775807, and they differ in length
    // and first digit, so a comparison as text could not make them equal. The row against
    // 9223372036854775806 shows that the saturated value is still one above it.
    const std::string digits30 = "123456789012345678901234567890";
    const std::string digits25 = "9999999999999999999999999";
    const Case cases[] = {
        {"1.8.0_291", "1.8.0_40", 1},
        {"11.0.2", "11.0.10", -1},
        {"1.8", "1.8.0", -1},
        {"1.8.0", "1.8.0_291", -1},
        {"1.9.0ea", "1.9.0", -1},
        {"17-ea", "17", 1},
        {"1_8", "1.8", 0},
        {"007", "7", 0},
        {"1a", "1.0", -1},
        {"17.jdk", "17.0.1.jdk", -1},
        {"17.jdk", "temurin-17.jdk", 1},
        {"1.8.0_291.jdk", "1.8.0_291.jre", -1},
        {"", "", 0},
        {"", "1", -1},
        {"", "abc", 1},
        {"J", "j", -1},
        {"jd", "jdk", -1},
        // Runs beyond the 64-bit range saturate, so they compare equal.
        {digits30, digits25, 0},
        {digits30, "9223372036854775806", 1},
        {"\u0661\u0660", "9", 1},  // Arabic-Indic 10 against 9
        {"\xff", "\xfe", 1},
    };
    Launcher l;
    for (const auto& c : cases) {
        EXPECT_EQ(l.compareVersion(c.a, c.b), c.result) << c.a << " vs " << c.b;
        // Swapping the arguments must negate the result, which a sort needs for a consistent
        // order. The results are compared exactly, so a positive number other than 1 would fail.
        EXPECT_EQ(l.compareVersion(c.b, c.a), -c.result) << c.b << " vs " << c.a;
    }
}

// Only as many parts as the bound has are compared. "1.8.0_291" therefore meets the upper bound
// "1.8", although the run-by-run order puts it above "1.8". A version shorter than its bound can
// rank below it: "1.8" fails the lower bound "1.8.0_40" but passes it as an upper one.
TEST(VersionStrings, BoundTestAtTheBoundsPrecision) {
    struct Case {
        // An absent bound passes, and so does an empty one: if "" were read as 0, the upper bound
        // row with version 99 would fail.
        std::optional<std::string> bound;
        // True tests that the version is not above the bound, false that it is not below it;
        // equality passes both ways.
        bool upper;
        std::string version;
        bool result;
    };
    const Case cases[] = {
        {"1.8", false, "1.8.0_291", true},
        {"1.8.0_300", false, "1.8.0_291", false},
        {"9", false, "1.8.0_291", false},
        {"1.7", false, "9", true},
        {"1.8.0_40", false, "1.8", false},
        {"1.8", true, "1.8.0_291", true},
        {"1.8", true, "11.0.2", false},
        {"11", true, "11.0.15", true},
        {"1.8.0_40", true, "1.8", true},
        {"1.8.0_291", true, "1.8.0_291-b10", true},
        {std::nullopt, false, "1", true},
        {"", true, "99", true},
        {"1..8", true, "1.0.8", true},  // the empty middle part reads as 0
        {"1..8", false, "1.1.0", true},
        {"1", true, "1.99", true},
        {"17", false, "17.0.0", true},
        {"10ea", false, "10", true},                                             // leading digits only
        {"b10", true, "0", true},                                                // no leading digit: 0
        {" 9", false, "9", true},                                                // leading white space skipped
        {"99999999999999999999999999999", false, "99999999999999999999", true},  // both saturate
        {"9223372036854775807", true, "123456789012345678901234567890", true},
    };
    // This overload takes the bound unsplit but the version already in parts, so the version goes
    // through versionParts first.
    for (const auto& c : cases)
        EXPECT_EQ(Launcher::compareVersion(c.bound, versions::versionParts(c.version), c.upper), c.result)
            << c.bound.value_or("(none)") << (c.upper ? " upper " : " lower ") << c.version;
}

// Separators are dropped here, unlike in splitVersionString, but the empty piece between two of
// them keeps its place. Without it "1..8" would read as 1.8, and version 1.1.0 would fail that
// lower bound instead of passing it. An empty string gives one empty part, not an empty list.
TEST(VersionStrings, VersionPartsKeepEmptyPieces) {
    EXPECT_EQ(versions::versionParts(".8"), (Tokens{"", "8"}));
    EXPECT_EQ(versions::versionParts("1..8"), (Tokens{"1", "", "8"}));
    EXPECT_EQ(versions::versionParts("17.0.1+12"), (Tokens{"17", "0", "1", "12"}));
    EXPECT_EQ(versions::versionParts("abc"), (Tokens{"abc"}));
    EXPECT_EQ(versions::versionParts(""), (Tokens{""}));
}

// Removal works at the start of the name only, is case-sensitive, takes an optional hyphen along
// and can strip more than one prefix: "openjdk-jdk-11" becomes "11". The ".jdk" at the end stays,
// and a name that is nothing but a prefix becomes empty.
TEST(VersionStrings, RemovesRuntimeNamePrefixes) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"openjdk-17.jdk", "17.jdk"},
        {"openjdk17.jdk", "17.jdk"},
        {"jdk-11.0.2.jdk", "11.0.2.jdk"},
        {"jdk1.8.0_291.jdk", "1.8.0_291.jdk"},
        {"openjdk-jdk-11", "11"},
        {"jre-9", "9"},
        {"jre1.8", "1.8"},
        {"temurin-17.jdk", "temurin-17.jdk"},
        {"adoptopenjdk-11.jdk", "adoptopenjdk-11.jdk"},
        {"JDK1.8", "JDK1.8"},
        {"jdk", ""},
        {"openjdk", ""},
        {"", ""},
    };
    Launcher l;
    for (const auto& c : cases) EXPECT_EQ(l.removeJrePrefix(c.in), c.out) << c.in;
}

// The match ignores word boundaries but not case: "release 8" counts through its "ea" and "source"
// through its "rc", while "EA" and "Beta" do not. An absent version is not a pre-release.
TEST(VersionStrings, PreReleaseIsAPlainSubstringTest) {
    struct Case {
        std::optional<std::string> v;
        bool beta;
    };
    const Case cases[] = {
        {"1.9.0-ea", true}, {"17-beta", true}, {"1.8.0rc1", true},    {"release 8", true}, {"source", true},
        {"EA", false},      {"Beta", false},   {std::nullopt, false}, {"17.0.15", false},  {"", false},
    };
    Launcher l;
    for (const auto& c : cases) EXPECT_EQ(l.isBetaVersion(c.v), c.beta) << c.v.value_or("(none)");
}

}  // namespace
