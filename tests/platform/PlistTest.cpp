/*
 * Checks how property lists are parsed, converted and refused. Trees built in memory are written
 * as XML or binary and read back, while the damaged lists come from raw bytes or from a maker that
 * can form references no ordinary writer would. A refusal has to carry its reason, and the test of
 * all readers follows that reason from the parser to the error output of bundles, strings tables
 * and preferences. The depth limit of 512 containers is tested from both sides, in both forms.
 */
#include <gtest/gtest.h>

#include "platform/Bundle.h"
#include "platform/PlistValue.h"
#include "platform/StringsTable.h"
#include "platform/UserDefaults.h"
#include "tests/platform/BinaryPlistMaker.h"
#include "tests/support/TestSupport.h"

using platform::PlistValue;
using namespace testsupport;

TEST(PlistValue, XmlAndBinaryFormsReadTheSameTree) {
    PlistValue info = dict({{"CFBundleName", str("Tool")},
                            {"JavaVM", dict({{"JVMVersion", str("17.0.15")},
                                             {"VMOptionArray", strings({"-Xmx1g", "-Dk=v w"})},
                                             {"StartOnMainThread", PlistValue::boolean(true)}})},
                            {"vtl.jreUncompressedSize", PlistValue::integer(123456789012LL)},
                            {"ratio", PlistValue::real(0.5)}});
    // Both forms must give back an equal tree, including an integer too large for 32 bits.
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
    // In turn: no input at all, XML that ends before its containers close, a binary header with
    // just two bytes behind it, and bytes that are neither form. The explicit length 10 covers the
    // header's eight bytes and those two.
    for (std::string bad : {std::string(), std::string("<plist><dict><key>a</key>"),
                            std::string("bplist00\x01\x02", 10), std::string("\xff\xfe garbage")}) {
        std::string error;
        EXPECT_FALSE(PlistValue::parse(bad, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(PlistValue, BinaryListsNestedTooDeepOrPointingOutsideAreDamaged) {
    // 512 levels in all are read; one more is damage, however it is reached.
    auto atLimit = PlistValue::parse(deepBinaryPlist(511));
    ASSERT_TRUE(atLimit);
    const PlistValue* level = atLimit->get("k");
    // The dictionary is level 1 and its value the first of 511 arrays, 512 levels in all. Stepping
    // down 510 times reaches the innermost array, which is empty.
    for (int i = 1; i < 511; ++i) {
        ASSERT_TRUE(level && level->arrayValue() && level->arrayValue()->size() == 1) << i;
        level = &level->arrayValue()->front();
    }
    ASSERT_TRUE(level->arrayValue());
    EXPECT_TRUE(level->arrayValue()->empty());

    BinaryPlistMaker outside;
    const auto key = outside.string("k");
    // The list gets only a key, this array and a dictionary, so a reference seven beyond the next
    // object lies outside the table.
    const auto pastTable = outside.array({outside.next() + 7});

    // Each array holds the next twice: 60 levels would expand to 2^60 values.
    BinaryPlistMaker shared;
    auto below = shared.array({});
    for (int i = 0; i < 60; ++i) below = shared.array({below, below});

    // A chain read first near the top, and reached again at the bottom of another.
    BinaryPlistMaker reached;
    // The tail is 301 arrays deep and the head puts 301 more above it. Read directly under the
    // root, the tail ends at level 302, which is allowed; through the head it ends at level 603. A
    // reader that remembers the tail as already accepted must still add its depth at the second
    // place.
    auto tail = reached.array({});
    for (int i = 0; i < 300; ++i) tail = reached.array({tail});
    auto head = reached.array({tail});
    for (int i = 0; i < 300; ++i) head = reached.array({head});
    head = reached.array({tail, head});

    BinaryPlistMaker cycle;
    // The number is reserved before the content is set, since the array has to name itself as its
    // own element.
    const auto self = cycle.reserve();
    cycle.setArray(self, {self});

    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"one level too deep", deepBinaryPlist(512), "nested deeper than 512"},
        {"a hundred thousand levels", deepBinaryPlist(100000), "nested deeper than 512"},
        {"deep through a shared chain", reached.bytes(head), "nested deeper than 512"},
        {"reference past the table", outside.bytes(outside.dictionary({key}, {pastTable})), "outside its object table"},
        {"shared containers", shared.bytes(below), "expand without bound"},
        {"a container holding itself", cycle.bytes(self), "contain themselves"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(PlistValue::parse(c.bytes, &error)) << c.name;
        // Matching the reason keeps a case from passing because the list was refused for some
        // other damage.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }

    // Sharing as writers do it (one value, many references) stays readable.
    BinaryPlistMaker sharing;
    const auto empty = sharing.array({});
    // A thousand references to one empty array stay at a thousand values, unlike the doubling
    // above, so sharing alone must not be refused.
    const auto many = sharing.array(std::vector<BinaryPlistMaker::Ref>(1000, empty));
    auto wide = PlistValue::parse(sharing.bytes(many));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->arrayValue()->size(), 1000u);
}

TEST(PlistValue, TruthValueOfSettings) {
    struct Case {
        PlistValue value;
        bool expected;
    };
    // In texts, leading blanks, one sign and zeros are passed over, and the next character
    // decides: y, t or a digit from 1 to 9 means true. So "  +007" is true through its 7, "000"
    // has nothing left, and "0x1" stops at the x. Containers are false whatever they hold.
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
    // Fractions are cut off, not rounded. Texts are read up to the first character that is no
    // digit, and a number too large for 64 bits is held at the maximum; without a leading number
    // there is no result.
    EXPECT_EQ(PlistValue::real(12.9).integerReading(), 12);
    EXPECT_EQ(str(" 42 bytes").integerReading(), 42);
    EXPECT_EQ(str("-5").integerReading(), -5);
    EXPECT_EQ(str("99999999999999999999999").integerReading(), INT64_MAX);
    EXPECT_FALSE(str("abc").integerReading());
    EXPECT_FALSE(PlistValue().integerReading());
}

// Every reader of stored lists goes through the one parser: a hostile list is
// damage with its reason there, and each reader goes on as it does for other
// damage (an empty Info.plist, an empty strings table, no preferences domain),
// saying so on an error line.
TEST(PlistValue, HostileListsAreDamageInEveryReader) {
    const std::string key = "/com/vantorell/installations/";
    // The lists are made with the same key that every reader is asked for below.
    for (const HostilePlist& c : hostilePlists(key)) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(PlistValue::parse(c.bytes, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;

        TempDir dir;
        writeFile(dir / "B/Contents/Info.plist", c.bytes);
        writeFile(dir / "B/Contents/Resources/en.lproj/Localizable.strings", c.bytes);
        writeFile(dir / "config/.GlobalPreferences.plist", c.bytes);
        // The guard must be in place before the readers run: LANGUAGE selects en.lproj, and
        // XDG_CONFIG_HOME leads the preferences to the file written above.
        EnvGuard env;
        env.set("LANGUAGE", "en");
        env.set("XDG_CONFIG_HOME", dir / "config");
        StderrCapture log;
        auto bundle = platform::Bundle::open(dir / "B");
        ASSERT_NE(bundle, nullptr);
        ASSERT_NE(bundle->infoDictionary().dictionaryValue(), nullptr);
        EXPECT_TRUE(bundle->infoDictionary().dictionaryValue()->empty());
        // With its table unreadable, the bundle answers with the key itself.
        EXPECT_EQ(bundle->localizedString(key), key);
        EXPECT_EQ(platform::StringsTable::parse(c.bytes).size(), 0u);
        EXPECT_FALSE(platform::UserDefaults::standardUserDefaults().objectForKey(key));
        const std::string text = log.text();
        for (const std::string& line :
             {"damaged Info.plist at " + dir / "B/Contents/Info.plist",
              "damaged strings table " + dir / "B/Contents/Resources/en.lproj/Localizable.strings",
              "damaged preferences file " + dir / "config/.GlobalPreferences.plist"})
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }

    // At the bound, and with the markup that may hide tags, a list still reads.
    std::string open, close;
    for (int i = 0; i < 511; ++i) open += "<array>", close += "</array>";
    // Counting tags by plain text search would go wrong here: the comment holds an extra <array>,
    // the attribute value contains "/>", and the CDATA section holds closing tags that close
    // nothing.
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!ENTITY e \"x\"> ]>\n<plist version=\"1.0\">"
        "<dict><!-- <array> --><key a=\"/>\">k</key>" +
        open + "<string><![CDATA[</array></dict>]]></string>" + close + "</dict></plist>";
    std::string error;
    auto deep = PlistValue::parse(xml, &error);
    ASSERT_TRUE(deep) << error;
    const PlistValue* level = deep->get("k");
    // Becomes null if a level is not an array, which ends the loop and fails the assertion below.
    for (int i = 1; i < 511 && level; ++i) level = level->arrayValue() ? &level->arrayValue()->front() : nullptr;
    ASSERT_TRUE(level && level->arrayValue());
    EXPECT_EQ(level->arrayValue()->front().stringValue()[0], "</array></dict>");
}
