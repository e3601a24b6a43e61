/*
 * Checks the formatter's output for matching values, for directives without a fitting value, and
 * for cuts and padding of UTF-8 text. Each expectation compares a whole result, so text left
 * untouched counts as much as text replaced.
 */
#include <gtest/gtest.h>

#include "platform/Format.h"

using platform::format;

TEST(Format, ObjectsNumbersAndPositions) {
    std::optional<std::string> none;
    EXPECT_EQ(format("%s [Line %d] found %@", "unpack", 42, std::vector<std::string>{"lib/a.jar.pack", "b"}),
              "unpack [Line 42] found (lib/a.jar.pack, b)");
    EXPECT_EQ(format("%@ needs %@", std::string("Tool"), none), "Tool needs (null)");
    EXPECT_EQ(format("%2$@ before %1$@", std::string("one"), std::string("two")), "two before one");
    // 2.25 lies exactly between two one-digit results and goes to the even one, 2.2, which is then
    // padded to five characters.
    EXPECT_EQ(format("100%% of %5.1f", 2.25), "100% of   2.2");
    EXPECT_EQ(format("%-4d|%04x|%c|%lld", 7, 255, 'A', 1LL << 40), "7   |00ff|A|1099511627776");
    // The spelling of a null pointer differs between C libraries, so only its presence is checked.
    EXPECT_EQ(format("%p", static_cast<const void*>(nullptr)).empty(), false);
}

TEST(Format, NeverReadsPastItsValuesNorCrashesOnAMismatch) {
    // A catalogue text with directives that have no value, or the wrong kind of value.
    EXPECT_EQ(format("Needs Java %@ for %@ (%d)", std::string("1.8")), "Needs Java 1.8 for %@ (%d)");
    EXPECT_EQ(format("count %d", std::string("text")), "count text");
    EXPECT_EQ(format("%s", 12), "12");
    EXPECT_EQ(format("%f", std::string("x")), "x");
    EXPECT_EQ(format("%9$@ and %n and %"), "%9$@ and %n and %");
    EXPECT_EQ(format("%999999999d", 1).size(), 4096u);  // a hostile width stays bounded
    // The star takes the first value, 3, as the width, and the conversion takes the second.
    EXPECT_EQ(format("%*d", 3, 5), "  5");
    EXPECT_EQ(format("%.2s|%5s", std::string("abcdef"), std::string("ab")), "ab|   ab");
    // A NUL inside a directive (a catalogue escape) is no flag, length or conversion.
    using namespace std::string_view_literals;
    // The broken directive stays as text and uses up no value, so 3 goes to the later %d. The
    // literal is split because \0 followed by 5 would read as one octal escape.
    EXPECT_EQ(format("x%\0"sv
                     "5d|%d"sv,
                     3),
              "x%\0"sv
              "5d|3"sv);
    EXPECT_EQ(format("%5\0"sv
                     "d"sv,
                     3),
              "%5\0"sv
              "d"sv);
}

// Precision and width count characters: a cut never splits a UTF-8 sequence.
TEST(Format, PrecisionAndWidthCountCharacters) {
    struct Case {
        const char* format;
        std::string value;
        std::string expected;
    };
    // Precision applies before width: %4.2 cuts three letters to two, then adds two spaces to
    // reach four characters.
    const Case cases[] = {
        {"%.1@", "\xC3\xA9t\xC3\xA9", "\xC3\xA9"},
        {"%.2s", "a\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xE2\x82\xAC"},
        {"%.3@", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
        {"%.0@", "\xC3\xA9", ""},
        {"%3@|", "\xC3\xA9", "  \xC3\xA9|"},
        {"%-3s|", "\xE2\x82\xAC", "\xE2\x82\xAC  |"},
        {"%4.2@|", "\xC3\xA4\xC3\xB6\xC3\xBC", "  \xC3\xA4\xC3\xB6|"},
    };
    for (const Case& c : cases) EXPECT_EQ(format(c.format, c.value), c.expected) << c.format;
}
