// The variable expansion on inputs of its own (no process environment): the
// order of the replacements, texts large enough that a pass per token or a
// replacement in place would not end within the test's time-out, and
// variables that name each other.
#include <gtest/gtest.h>

#include <string>

#include "mac_installer/Launcher_descriptor.h"
#include "mac_installer/TextUtil.h"
#include "tests/support/TestSupport.h"

namespace {

// Repeats unit until the text has at least size bytes.
std::string repeated(const std::string& unit, size_t size) {
    std::string text;
    text.reserve(size + unit.size());
    while (text.size() < size) text += unit;
    return text;
}

constexpr size_t kMiB = size_t(1) << 20;

TEST(VariableExpander, EachTokenSeesOnlyTheTokensAfterIt) {
    const EnvironmentList env = {{"FIRST", "<${SECOND}>"},
                                 {"SECOND", "2"},
                                 {"BACK", "[${FIRST}]"},
                                 {"SEP", "${launcher:sys.pathlistSeparator}"},
                                 {"PKG", "$APP_PACKAGE"}};
    VariableExpander expander("/b/${SECOND}.app", "/tmp/", std::nullopt, env);
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        // A bundle path holding an environment token gets its value.
        {"$APP_PACKAGE/lib", "/b/2.app/lib"},
        {"${launcher:sys.launcherDirectory}", "/b/2.app"},
        {"${launcher:sys.tempDir}x${launcher:sys.pathlistSeparator}", "/tmp/x:"},
        // Later variables expand inside an earlier one's value, earlier ones do not.
        {"${FIRST}", "<2>"},
        {"${BACK}", "[${FIRST}]"},
        {"${SEP}${PKG}", "${launcher:sys.pathlistSeparator}$APP_PACKAGE"},
        // Unknown tokens and the runtime's home without a runtime stay as written.
        {"${NONE} ${launcher:sys.userHome} ${launcher:sys.jvmHome} $APP_PACKAG ${",
         "${NONE} ${launcher:sys.userHome} ${launcher:sys.jvmHome} $APP_PACKAG ${"},
        // A "}" ends the nearest token only; the one inside is still found.
        {"${X${SECOND}}", "${X2}"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(expander.expand(c.in), c.out) << c.in;
    EXPECT_FALSE(expander.boundReached());
}

// 12 MiB of tokens whose values differ in length from them: replacing in
// place moves the rest of the text at each of the 3 million tokens, and a pass
// per variable reads the text once for every variable of the environment.
TEST(VariableExpander, LargeTextsAreReadOnce) {
    EnvironmentList env;
    for (int i = 0; i < 200; ++i) env.emplace_back("UNUSED" + std::to_string(i), "x");
    env.emplace_back("V", "ab");
    VariableExpander expander("/B.app", "/tmp/", std::nullopt, env);
    const std::string tokens = repeated("${V}", 12 * kMiB);
    const std::string out = expander.expand(tokens);
    ASSERT_EQ(out.size(), tokens.size() / 2);
    EXPECT_EQ(out, repeated("ab", tokens.size() / 2));

    // Many "${" that no "}" closes, and many "$" that begin nothing.
    const std::string open = repeated("${", 4 * kMiB);
    EXPECT_EQ(expander.expand(open), open);
    const std::string dollars = repeated("$APP_PACKAG$", 4 * kMiB);
    EXPECT_EQ(expander.expand(dollars), dollars);

    // The bundle's own replacement, used on paths and by the bundle tool.
    std::string packages = repeated("$APP_PACKAGE-", 12 * kMiB);
    replaceAll(packages, "$APP_PACKAGE", "/B");
    EXPECT_EQ(packages, repeated("/B-", packages.size()));
    EXPECT_FALSE(expander.boundReached());
}

TEST(VariableExpander, VariablesNamingEachOtherEnd) {
    // Each doubles the next: 2^40 copies of the last value without a bound.
    EnvironmentList doubling;
    for (int i = 0; i < 40; ++i)
        doubling.emplace_back("D" + std::to_string(i),
                              "${D" + std::to_string(i + 1) + "}${D" + std::to_string(i + 1) + "}");
    doubling.emplace_back("D40", "0123456789");
    {
        testsupport::StderrCapture log;
        VariableExpander expander("/B.app", "/tmp/", std::nullopt, doubling);
        // Nothing is half replaced: the text stays as written, and so do the
        // later expansions of the launch.
        EXPECT_EQ(expander.expand("-Da=${D0}"), "-Da=${D0}");
        EXPECT_TRUE(expander.boundReached());
        EXPECT_EQ(expander.expand("${D39}"), "${D39}");
        EXPECT_EQ(testsupport::countOf(log.text(), "would pass 16 MiB"), 1u) << log.text();
    }
    {
        // 2^20 copies fit: 10 MiB, each value expanded once.
        VariableExpander expander("/B.app", "/tmp/", std::nullopt, doubling);
        const std::string out = expander.expand("${D20}");
        EXPECT_EQ(out.size(), 10 * kMiB);
        EXPECT_EQ(out, repeated("0123456789", 10 * kMiB));
        EXPECT_FALSE(expander.boundReached());
    }
    // Variables that name each other, and one that names itself.
    const EnvironmentList ring = {{"A", "a${B}"}, {"B", "b${A}"}, {"SELF", "s${SELF}"}};
    VariableExpander expander("/B.app", "/tmp/", std::nullopt, ring);
    EXPECT_EQ(expander.expand("${A}|${B}|${SELF}"), "ab${A}|b${A}|s${SELF}");
}

// What all expansions of a launch add is bounded too, not only each text.
TEST(VariableExpander, GrowthOfALaunchIsBounded) {
    const EnvironmentList env = {{"MEG", std::string(kMiB, 'm')}};
    VariableExpander expander("/B.app", "/tmp/", std::nullopt, env);
    size_t expanded = 0;
    for (int i = 0; i < 40; ++i)
        if (expander.expand("${MEG}") != "${MEG}") ++expanded;
    EXPECT_EQ(expanded, 16u);
    EXPECT_TRUE(expander.boundReached());
}

TEST(WithHomeDirectory, OnlyALeadingTilde) {
    EXPECT_EQ(withHomeDirectory("~", "/h"), "/h");
    EXPECT_EQ(withHomeDirectory("~/a.vmoptions", "/h"), "/h/a.vmoptions");
    EXPECT_EQ(withHomeDirectory("/x/t~10/App.vmoptions", "/h"), "/x/t~10/App.vmoptions");
    EXPECT_EQ(withHomeDirectory("~user/a", "/h"), "~user/a");
    EXPECT_EQ(withHomeDirectory("a/~/b", "/h"), "a/~/b");
}

}  // namespace
