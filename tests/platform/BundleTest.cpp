/*
 * Exercises bundles, strings tables and file reading. The bundle and file tests build a small tree
 * in a temporary directory, open it and compare what the accessors give back, while the strings
 * table test parses bytes held in memory. Damaged content should lead to empty or fallback
 * results, with the bundle itself still opening. Tests that depend on the language set the
 * environment before their first lookup, since a bundle settles its languages once.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "platform/Bundle.h"
#include "platform/FileManager.h"
#include "platform/StringsTable.h"
#include "tests/platform/BinaryPlistMaker.h"
#include "tests/support/TestSupport.h"

using platform::Bundle;
using platform::PlistValue;
using namespace testsupport;

TEST(Bundle, OpensOnlyExistingDirectories) {
    TempDir dir;
    writeFile(dir / "plain", "x");
    EXPECT_EQ(Bundle::open(dir / "missing"), nullptr);
    EXPECT_EQ(Bundle::open(dir / "plain"), nullptr);
    // A directory with nothing in it still opens: lacking Contents it counts as flat, and its
    // descriptor is an empty dictionary, not a null value.
    auto empty = Bundle::open(dir.path());
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isFlat());
    EXPECT_TRUE(empty->infoDictionary().isDictionary());
    EXPECT_FALSE(empty->identifier());
}

TEST(Bundle, ReadsItsDescriptorAndLayout) {
    TempDir dir;
    std::string b = dir / "X.jdk";
    makeDirs(b + "/Contents/MacOS");
    dict({{"CFBundleIdentifier", str("net.temurin.8.jdk")}, {"CFBundleExecutable", str("libjli.so")}})
        .writeBinaryFile(b + "/Contents/Info.plist");
    auto bundle = Bundle::open(b + "/");
    ASSERT_NE(bundle, nullptr);
    EXPECT_FALSE(bundle->isFlat());
    // The path went in with a trailing slash and comes back without it, so appending
    // "/Contents/..." to it gives no double slash.
    EXPECT_EQ(bundle->bundlePath(), b);
    EXPECT_EQ(bundle->identifier(), "net.temurin.8.jdk");
    // No Resources directory was made: the path follows from the layout, whether or not anything
    // is there.
    EXPECT_EQ(bundle->resourcesPath(), b + "/Contents/Resources");
    EXPECT_EQ(bundle->executablePath(), b + "/Contents/MacOS/libjli.so");
    std::string error;
    // The descriptor names a library that was never written, so loading fails with an error naming
    // it, and a later symbol lookup must yield null.
    EXPECT_FALSE(bundle->loadExecutable(error));
    EXPECT_NE(error.find("libjli.so"), std::string::npos) << error;
    EXPECT_EQ(bundle->functionPointerForName("JLI_Launch"), nullptr);
}

TEST(Bundle, DamagedOrForeignInfoPlistReadsAsEmptyDictionary) {
    TempDir dir;
    // The first text breaks off inside a key and cannot be parsed; the second is a well-formed
    // list whose root is an array, which cannot serve as a descriptor.
    for (const std::string& content : {std::string("<plist><dict><key>x"), strings({"a"}).toXml()}) {
        writeFile(dir / "B/Contents/Info.plist", content);
        auto bundle = Bundle::open(dir / "B");
        ASSERT_NE(bundle, nullptr);
        ASSERT_NE(bundle->infoDictionary().dictionaryValue(), nullptr);
        EXPECT_TRUE(bundle->infoDictionary().dictionaryValue()->empty());
    }
}

// libplist reads a binary list by recursion: a deep one would end the process.
TEST(Bundle, DeepBinaryInfoPlistAndStringsAreDamagedNotFatal) {
    TempDir dir;
    const std::string deep = deepBinaryPlist(100000, "greeting");
    writeFile(dir / "B/Contents/Info.plist", deep);
    writeFile(dir / "B/Contents/Resources/en.lproj/Localizable.strings", deep);
    testsupport::EnvGuard env;
    env.set("LANGUAGE", "en");
    StderrCapture log;
    auto bundle = Bundle::open(dir / "B");
    ASSERT_NE(bundle, nullptr);
    ASSERT_NE(bundle->infoDictionary().dictionaryValue(), nullptr);
    EXPECT_TRUE(bundle->infoDictionary().dictionaryValue()->empty());
    EXPECT_EQ(bundle->localizedString("greeting"), "greeting");
    // The capture starts before the bundle is opened and is read after the lookup, so it holds the
    // messages of both steps.
    const std::string text = log.text();
    EXPECT_NE(text.find("damaged Info.plist at " + dir / "B/Contents/Info.plist"), std::string::npos) << text;
    EXPECT_NE(text.find("damaged strings table " + dir / "B/Contents/Resources/en.lproj/Localizable.strings"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("nested deeper than 512"), std::string::npos) << text;
}

TEST(Bundle, LoadsARealLibraryAndItsSymbols) {
    TempDir dir;
    makeRuntimeBundle(dir / "R.jdk");
    auto bundle = Bundle::open(dir / "R.jdk");
    std::string error;
    ASSERT_TRUE(bundle->loadExecutable(error)) << error;
    EXPECT_NE(bundle->functionPointerForName("JLI_Launch"), nullptr);
    EXPECT_EQ(bundle->functionPointerForName("no_such_symbol"), nullptr);
}

TEST(StringsTable, TextFormWithCommentsEscapesAndEncodings) {
    const std::string text =
        "/* alerts */\n\"lumox.InternalError\" = \"Internal error: %@\";\n"
        "// a line comment\nbare_key = \"tab\\there \\\"q\\\" \\u00e9\\n\";\n\"self\";\n";
    std::string utf16le = "\xff\xfe";
    for (unsigned char c : text) utf16le += std::string{static_cast<char>(c), '\0'};
    std::string utf16be = "\xfe\xff";
    for (unsigned char c : text) utf16be += std::string{'\0', static_cast<char>(c)};
    for (const std::string& bytes : {text, "\xEF\xBB\xBF" + text, utf16le, utf16be}) {
        auto table = platform::StringsTable::parse(bytes);
        ASSERT_NE(table.lookup("lumox.InternalError"), nullptr);
        EXPECT_EQ(*table.lookup("lumox.InternalError"), "Internal error: %@");
        EXPECT_EQ(*table.lookup("bare_key"), "tab\there \"q\" \xc3\xa9\n");
        EXPECT_EQ(*table.lookup("self"), "self");
    }
    // Damage keeps what was read before it.
    auto partial = platform::StringsTable::parse("\"a\" = \"1\";\n\"b\" = ;\n\"c\" = \"3\";");
    // Entry b has no value, so reading stops there: a is kept, and the well-formed c after it is
    // not picked up.
    EXPECT_EQ(partial.size(), 1u);
    auto plist = platform::StringsTable::parse(dict({{"k", str("v")}, {"n", PlistValue::integer(1)}}).toXml());
    EXPECT_EQ(*plist.lookup("k"), "v");
    EXPECT_EQ(plist.lookup("n"), nullptr);
}

TEST(Bundle, LocalizedStringsFollowThePreferredLanguages) {
    TempDir dir;
    std::string res = dir / "Messages.bundle";  // flat, as a message catalogue may be
    writeFile(res + "/Info.plist", dict({{"CFBundleDevelopmentRegion", str("fr")}}).toXml());
    writeFile(res + "/de.lproj/Localizable.strings", "\"greeting\" = \"Hallo\";");
    writeFile(res + "/fr.lproj/Localizable.strings", "\"greeting\" = \"Salut\"; \"only_fr\" = \"oui\";");
    writeFile(res + "/en.lproj/Localizable.strings", "\"greeting\" = \"Hello\";");
    auto bundle = Bundle::open(res);
    testsupport::EnvGuard env;
    // These three take precedence over LANG, so values inherited from the caller's shell must go
    // before LANG can decide.
    env.set("LANGUAGE", std::nullopt);
    env.set("LC_ALL", std::nullopt);
    env.set("LC_MESSAGES", std::nullopt);
    env.set("LANG", "de_DE.UTF-8");
    EXPECT_EQ(bundle->localizedString("greeting"), "Hallo");
    // The fallback works per key, not per table: the German table exists but lacks this key, so
    // the search goes on to the French one.
    EXPECT_EQ(bundle->localizedString("only_fr"), "oui");  // development region before en
    EXPECT_EQ(bundle->localizedString("missing"), "missing");
    EXPECT_EQ(platform::preferredLanguages(std::string("fr")),
              (std::vector<std::string>{"de_DE", "de", "fr", "en", "Base"}));
    env.set("LANGUAGE", "pt_BR:en");
    // Each territory form is followed by its bare language, first from LANGUAGE, then from LANG.
    // English is already listed through LANGUAGE, so it is not added again before Base.
    EXPECT_EQ(platform::preferredLanguages(std::nullopt),
              (std::vector<std::string>{"pt_BR", "pt", "en", "de_DE", "de", "Base"}));
    // Decided once per bundle: a later LANG (set for the Java program) does not switch its texts.
    env.set("LANGUAGE", std::nullopt);
    env.set("LANG", "en_US.UTF-8");
    EXPECT_EQ(bundle->localizedString("greeting"), "Hallo");
    EXPECT_EQ(Bundle::open(res)->localizedString("greeting"), "Hello");
}

TEST(FileManager, ReadsOnlyRegularFilesAndNeverBlocksOnAFifo) {
    TempDir dir;
    writeFile(dir / "f", "data");
    // A plain open of a FIFO for reading waits for a writer, and none ever comes here, so a reader
    // that did so would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    platform::FileManager fm;
    EXPECT_EQ(fm.contentsAtPath(dir / "f"), "data");
    EXPECT_EQ(fm.contentsAtPath(dir / "fifo"), std::nullopt);
    EXPECT_EQ(fm.contentsAtPath(dir.path()), std::nullopt);
    EXPECT_EQ(fm.contentsAtPath(dir / "missing"), std::nullopt);
}
