/*
 * Checks the small text and path helpers on literal inputs: replacing, trimming, lower-casing,
 * expanding the bundle marker and building a path from a descriptor's base directory. The tests
 * share no state and may run in any order. Those with several similar inputs keep them in a table
 * and print the failing row.
 */
#include "mac_installer/TextUtil.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using platform::PlistValue;

TEST(ReplaceAll, EveryOccurrenceLeftToRightWithoutRescanningInsertedText) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"a$Xb$X", "$X", "/p", "a/pb/p"},
        {"$X$X", "$X", "", ""},
        // The value holds the pattern: inserted text is not searched again.
        {"$X-$X", "$X", "[$X]", "[$X]-[$X]"},
        // Overlapping candidates: the leftmost match wins, the scan goes on after it.
        {"aaa", "aa", "b", "ba"},
        {"no token here", "$X", "/p", "no token here"},
        {"", "$X", "/p", ""},
        // An empty pattern matches nothing (rather than inserting between characters).
        {"abc", "", "/p", "abc"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        // Works in place, hence the copy of the row's text into a string of its own.
        replaceAll(text, c.pattern, c.value);
        EXPECT_EQ(text, c.expected) << "text \"" << c.text << "\" pattern \"" << c.pattern << "\"";
    }
}

TEST(Trimmed, WhiteSpaceAtBothEndsOnly) {
    // The blank inside the text stays; only the ends are cut.
    EXPECT_EQ(trimmed(" \t https://x/a b \r\n"), "https://x/a b");
    EXPECT_EQ(trimmed(" \n\v\f "), "");
    EXPECT_EQ(trimmed(""), "");
    EXPECT_EQ(trimmed("x"), "x");
    EXPECT_EQ(asciiLowercase("HTTPS:Ab\xC3\x89"), "https:ab\xC3\x89");  // bytes above ASCII stay
}

TEST(WithBundlePath, ExpandsTheMarkerOnly) {
    EXPECT_EQ(withBundlePath("$APP_PACKAGE/../x:$APP_PACKAGE", "/A.app"), "/A.app/../x:/A.app");
    // Case-sensitive and literal; other variables stay.
    EXPECT_EQ(withBundlePath("$app_package ${HOME} $APP_PACKAGEX", "/A.app"), "$app_package ${HOME} /A.appX");
}

TEST(PathInBaseDirectory, ExpandsTheMarkerAndJoinsTheComponent) {
    struct Case {
        const char* name;
        // Without a value the key is left out of the dictionary altogether, which is a different
        // case from a value of the wrong type. Both give no path.
        std::optional<PlistValue> baseDir;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt},
        {"not a string", PlistValue::integer(3), std::nullopt},
        {"marker", PlistValue::string("$APP_PACKAGE/.."), "/A.app/../.vantorell/jre.bundle"},
        {"trailing slash", PlistValue::string("/opt/base/"), "/opt/base/.vantorell/jre.bundle"},
        {"no variable but the marker", PlistValue::string("${HOME}"), "${HOME}/.vantorell/jre.bundle"},
    };
    for (const Case& c : cases) {
        PlistValue::Dictionary entries;
        if (c.baseDir) entries.emplace("vtl.baseDir", *c.baseDir);
        // The component is joined with exactly one slash, whether or not the base ends in one.
        EXPECT_EQ(pathInBaseDirectory(PlistValue::dictionary(std::move(entries)), "/A.app", ".vantorell/jre.bundle"),
                  c.expected)
            << c.name;
    }
}
