/*
 * Pins down how PlistValue stores and reads data: a tree survives both file formats, damaged bytes
 * give no value but a reason, and scalars and texts convert to truth values and integers by fixed
 * rules. The trees are built with dict(), str() and strings() from the test support.
 */
#include <gtest/gtest.h>

#include "platform/PlistValue.h"
#include "tests/support/TestSupport.h"

using platform::PlistValue;
using namespace testsupport;

TEST(PlistValue, XmlAndBinaryFormsReadTheSameTree) {
    // The size does not fit into 32 bits, and 0.5 has an exact binary form, so comparing the trees
    // for equality is sound in both formats.
    PlistValue info = dict({{"CFBundleName", str("Tool")},
                            {"JavaVM", dict({{"JVMVersion", str("17.0.15")},
                                             {"VMOptionArray", strings({"-Xmx1g", "-Dk=v w"})},
                                             {"StartOnMainThread", PlistValue::boolean(true)}})},
                            {"vtl.jreUncompressedSize", PlistValue::integer(123456789012LL)},
                            {"ratio", PlistValue::real(0.5)}});
    for (const std::string& bytes : {info.toXml(), info.toBinary()}) {
        auto parsed = PlistValue::parse(bytes);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, info);
        EXPECT_EQ(parsed->get("JavaVM")->stringForKey("JVMVersion"), "17.0.15");
        EXPECT_EQ(parsed->get("vtl.jreUncompressedSize")->integerValue(), 123456789012LL);
        EXPECT_EQ(parsed->get("JavaVM")->get("VMOptionArray")->arrayValue()->at(1).stringValue()[0], "-Dk=v w");
    }
}

TEST(PlistValue, DamagedInputIsRefusedWithAReason) {
    // Nothing at all, XML cut off in the middle, a binary header without a body, and bytes of
    // neither format. The explicit length 10 covers the eight header characters and the two bytes
    // after them.
    for (std::string bad : {std::string(), std::string("<plist><dict><key>a</key>"),
                            std::string("bplist00\x01\x02", 10), std::string("\xff\xfe garbage")}) {
        std::string error;
        EXPECT_FALSE(PlistValue::parse(bad, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(PlistValue, TruthValueOfSettings) {
    struct Case {
        PlistValue value;
        bool expected;
    };
    // The texts follow one pattern: pass over blanks, a sign and leading zeros, then look at the
    // next character, where y, t in either case or a digit other than 0 means true. So "  +007"
    // comes to 7 and is true, while "0x1" comes to x and "000" to nothing, and both are false. An
    // array is false even when it holds "1".
    const Case cases[] = {
        {PlistValue(), false},
        {PlistValue::boolean(true), true},
        {PlistValue::boolean(false), false},
        {PlistValue::integer(0), false},
        {PlistValue::integer(-3), true},
        {PlistValue::real(0.0), false},
        {PlistValue::real(0.25), true},
        {str("YES"), true},
        {str("yes"), true},
        {str("true"), true},
        {str("True"), true},
        {str("no"), false},
        {str("false"), false},
        {str(""), false},
        {str("0"), false},
        {str("  +007"), true},
        {str("-0001"), true},
        {str("000"), false},
        {str(" \t y"), true},
        {str("x1"), false},
        {str("0x1"), false},
        {str("1"), true},
        {str("9"), true},
        {strings({"1"}), false},
        {dict({}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.truthValue(), c.expected) << c.value.description();
}

TEST(PlistValue, IntegerReadingOfNumbersAndTexts) {
    EXPECT_EQ(PlistValue::integer(6000000).integerReading(), 6000000);
    // The fraction is cut off, not rounded: 12.9 gives 12.
    EXPECT_EQ(PlistValue::real(12.9).integerReading(), 12);
    EXPECT_EQ(str(" 42 bytes").integerReading(), 42);
    EXPECT_EQ(str("-5").integerReading(), -5);
    // A number too large for 64 bits stops at the limit instead of wrapping round.
    EXPECT_EQ(str("99999999999999999999999").integerReading(), INT64_MAX);
    // No digits give no value, which callers can tell from a real 0.
    EXPECT_FALSE(str("abc").integerReading());
    EXPECT_FALSE(PlistValue().integerReading());
}
