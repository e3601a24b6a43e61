/*
 * Checks how text is prepared for display: repaired UTF-8 for a window, the same with control
 * characters spelled out for a terminal, and the one-line progress display built for a console.
 * Lengths are counted in characters throughout, so no cut may leave part of a sequence.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ConsoleLine.h"
#include "platform/ScreenText.h"

using namespace std::string_literals;

TEST(ScreenText, InvalidUtf8IsReplacedAndControlsAreShownOnTheTerminal) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string text;
        std::string valid;     // for the window toolkit
        std::string terminal;  // for a terminal
    };
    // An invalid sequence becomes one replacement character, not one per byte: the three surrogate
    // bytes give a single one. Tab and line feed pass to the terminal unchanged. U+009B is a
    // control although its UTF-8 form is valid, so it is spelled out, while U+00A0 right after
    // that range stays.
    const Case cases[] = {
        {"plain text with tab and line feed", "a\tb\nc \xC3\xA9", "a\tb\nc \xC3\xA9", "a\tb\nc \xC3\xA9"},
        {"stray byte",
         "a\xFF"
         "b",
         "a" + fffd + "b", "a" + fffd + "b"},
        {"cut sequence at the end", "x\xE2\x82", "x" + fffd, "x" + fffd},
        {"overlong form", "\xC0\xAF!", fffd + "!", fffd + "!"},
        {"surrogate", "\xED\xA0\x80", fffd, fffd},
        {"escape sequence", "\x1B[2Jgone", "\x1B[2Jgone", "\\x1B[2Jgone"},
        {"carriage return, bell, NUL and DEL", "a\rb\a\0\x7F"s, "a\rb\a\0\x7F"s, "a\\x0Db\\x07\\x00\\x7F"},
        {"C1 control",
         "\xC2\x9B"
         "31m\xC2\xA0",
         "\xC2\x9B"
         "31m\xC2\xA0",
         "\\x9B31m\xC2\xA0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::validUtf8(c.text), c.valid) << c.name;
        EXPECT_EQ(platform::terminalText(c.text), c.terminal) << c.name;
    }
}

TEST(ScreenText, FirstCharactersNeverCutASequence) {
    // Four characters of one, two, three and four bytes, so counting bytes instead would give 10.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(platform::characterCount(text), 4u);
    EXPECT_EQ(platform::firstCharacters(text, 0), "");
    EXPECT_EQ(platform::firstCharacters(text, 2), "a\xC3\xA9");
    EXPECT_EQ(platform::firstCharacters(text, 3), "a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(platform::firstCharacters(text, 9), text);
}

TEST(ConsoleLine, PercentIsClampedAndTextsAreMadeSafe) {
    using platform::consoleStatusLine;
    struct Case {
        const char* name;
        std::string status;
        bool busy;
        double percent;
        std::string progressText;
        size_t columns;
        std::string expected;
    };
    // The bar has twenty cells of 5 percent each, so 50 fills ten.
    const std::string bar50 = "[##########..........]";
    const std::string bar100 = "[####################]";
    // A bar appears only for a percentage above zero; not-a-number counts as none, and infinity is
    // clamped to 100. Busy replaces the bar even at 70. The column limit counts characters: three
    // columns keep three accented letters, which are six bytes.
    const Case cases[] = {
        {"half way", "Loading", false, 50, "3 MB", 79, "Loading  " + bar50 + " 50%  3 MB"},
        {"far above 100", "Loading", false, 5e11, "", 79, "Loading  " + bar100 + " 100%"},
        {"infinite", "Loading", false, HUGE_VAL, "", 79, "Loading  " + bar100 + " 100%"},
        {"not a number", "Loading", false, NAN, "", 79, "Loading"},
        {"below zero", "Loading", false, -3, "", 79, "Loading"},
        {"busy", "Unpacking", true, 70, "", 79, "Unpacking  [working]"},
        {"controls in the texts", "A\x1B]0;x\aB", false, 0, "\r\xFFz", 79, "A\\x1B]0;x\\x07B  \\x0D\xEF\xBF\xBDz"},
        {"cut at a character", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", false, 0, "", 3, "\xC3\xA9\xC3\xA9\xC3\xA9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(consoleStatusLine(c.status, c.busy, c.percent, c.progressText, c.columns), c.expected) << c.name;
}
