// `vtl-bundle create`: what each option writes, and bad input refused with a
// clear line, the right status and nothing left behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/bundle_tool/BundleToolSupport.h"

namespace {

using platform::PlistValue;
using testsupport::readFile;
using testsupport::writeFile;

// Runs `vtl-bundle create` in temporary directories and reads back what it wrote: property list,
// catalogues, copied files and desktop entry. listing and stringsOf turn directories and plist
// arrays into plain vectors that can be compared whole, so an unexpected file or value fails as
// well as a missing one. The refusal test takes a listing before its cases and compares against it
// after each run. One test also passes its finished bundle to `check`, which ties the two commands
// together.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    // One level only: a subdirectory appears by its name, and changes inside it go unseen.
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator gives entries in no specified order, so a comparison needs the sort.
    std::sort(names.begin(), names.end());
    return names;
}

// A null pointer or a value that is no array gives an empty vector, so callers can pass the result
// of get() unchecked.
std::vector<std::string> stringsOf(const PlistValue* v) {
    std::vector<std::string> out;
    if (v && v->arrayValue())
        for (const PlistValue& s : *v->arrayValue()) out.push_back(s.stringValue() ? *s.stringValue() : "?");
    return out;
}

TEST(CreateTest, EachOptionSetsItsKey) {
    testsupport::TempDir d;
    // This jar must be a real archive with the main class in it, because the bundle is run through
    // check at the end. Tests that only create get by with a one-letter file.
    bundletest::writeJar(d / "a.jar", {"META-INF/MANIFEST.MF", "com/example/Main.class"});
    // The jar lies in a subdirectory to show that its own directory is not carried into the
    // bundle: lib/b.jar ends up as app/b.jar.
    bundletest::writeJar(d / "lib/b.jar", {"b.txt"});
    writeFile(d / "icon.png", "\x89PNG");
    testsupport::ProcessResult r;
    ASSERT_EQ(testsupport::run({"/bin/mkdir", "-p", d / "out"}).status, 0);
    // One --jar takes both paths up to the next option, repeated options add to a list, and -first
    // is accepted as a value although it begins with a dash. The name with a space runs through
    // file names, keys and the desktop entry.
    r = bundletest::vtlBundle({"create",
                               "--name",
                               "My Tool",
                               "--main-class",
                               "com.example.Main",
                               "--jar",
                               d / "a.jar",
                               d / "lib/b.jar",
                               "--identifier",
                               "com.example.tool",
                               "--app-version",
                               "1.2",
                               "--java-option",
                               "-Xmx64m",
                               "--java-option",
                               "-Dx=$APP_PACKAGE",
                               "--argument",
                               "-first",
                               "--argument",
                               "second",
                               "--min-java",
                               "11",
                               "--max-java",
                               "17",
                               "--vendor-prefix",
                               "net.java.",
                               "--allow-beta",
                               "--icon",
                               d / "icon.png",
                               "--search",
                               "R:/opt/jre.bundle",
                               "--search",
                               "E:TOOL_JAVA",
                               "--search",
                               "Y",
                               "--app-id",
                               "A1",
                               "--out",
                               d / "out/My Tool.app",
                               "--desktop"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string app = d / "out/My Tool.app";
    auto info = PlistValue::readFile(app + "/Contents/Info.plist");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->stringForKey("CFBundleName"), "My Tool");
    EXPECT_EQ(info->stringForKey("CFBundleExecutable"), "My Tool");
    EXPECT_EQ(info->stringForKey("CFBundleIdentifier"), "com.example.tool");
    EXPECT_EQ(info->stringForKey("CFBundleVersion"), "1.2");
    EXPECT_EQ(info->stringForKey("vtl.minVersion"), "11");
    EXPECT_EQ(info->stringForKey("vtl.maxVersion"), "17");
    EXPECT_EQ(info->stringForKey("vtl.vmIdPrefix"), "net.java.");
    // get() can return null, so it is tested before truthValue() is called and a missing key fails
    // the check without a crash.
    EXPECT_TRUE(info->get("vtl.allowBeta") && info->get("vtl.allowBeta")->truthValue());
    EXPECT_EQ(info->stringForKey("vtl.appId"), "A1");
    EXPECT_EQ(info->stringForKey("CFBundleIconFile"), "app.icns");
    EXPECT_EQ(info->get("vtl.jreLocation"), nullptr);  // no runtime option: the search finds one
    const PlistValue* vm = info->get("JavaVM");
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->stringForKey("MainClass"), "com.example.Main");
    // The entries follow the order of the --jar values, which decides which jar Java searches
    // first.
    EXPECT_EQ(vm->stringForKey("ClassPath"),
              "$APP_PACKAGE/Contents/Resources/app/a.jar:$APP_PACKAGE/Contents/Resources/app/b.jar");
    EXPECT_EQ(stringsOf(vm->get("VMOptionArray")), (std::vector<std::string>{"-Xmx64m", "-Dx=$APP_PACKAGE"}));
    EXPECT_EQ(stringsOf(vm->get("ArgumentArray")), (std::vector<std::string>{"-first", "second"}));
    // The colon of the command line is not stored: R:/opt/jre.bundle becomes R/opt/jre.bundle, and
    // Y has none to lose.
    EXPECT_EQ(stringsOf(vm->get("SearchSequence")), (std::vector<std::string>{"R/opt/jre.bundle", "ETOOL_JAVA", "Y"}));

    EXPECT_EQ(readFile(app + "/Contents/Resources/app.icns"), "\x89PNG");
    EXPECT_EQ(readFile(app + "/Contents/Resources/app/b.jar"), readFile(d / "lib/b.jar"));
    // The whole directory is compared, so a library added to or dropped from the launcher needs a
    // change here. Capitals sort before small letters, which puts My Tool first.
    EXPECT_EQ(listing(app + "/Contents/MacOS"),
              (std::vector<std::string>{"My Tool", "libisal.so.2", "libplist-2.0.so.3", "libvtl-download.so",
                                        "libvtl-gui.so"}));
    const std::string strings = readFile(app + "/Contents/Resources/en.lproj/Localizable.strings");
    // A version bound was given, so the text has a place for it; the placeholders are numbered
    // because the second value comes first in the sentence.
    EXPECT_NE(strings.find("\"AppleJavaMinVersionError\" = \"%2$@ needs Java %1$@"), std::string::npos) << strings;

    const std::string desktop = readFile(d / "out/My Tool.desktop");
    // The path holds a space, so the desktop entry has to quote it or it would be split into two
    // words.
    EXPECT_NE(desktop.find("Exec=\"" + app + "/Contents/MacOS/My Tool\"\n"), std::string::npos) << desktop;
    auto valid = testsupport::run({"/usr/bin/desktop-file-validate", d / "out/My Tool.desktop"});
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    // The validator can print warnings and still exit with 0, so silence is required too.
    EXPECT_EQ(valid.out + valid.err, "");
    // Only the two products may remain, with no temporary file beside them.
    EXPECT_EQ(listing(d / "out"), (std::vector<std::string>{"My Tool.app", "My Tool.desktop"}));

    auto check = bundletest::vtlBundle({"check", app});
    EXPECT_EQ(check.status, 0);
    // What create writes must satisfy check without even a warning.
    EXPECT_EQ(check.out, "");
}

// With neither --min-java nor --max-java there is no version to name, so the alert gets a wording
// of its own.
TEST(CreateTest, WithoutABoundTheVersionAlertNeedsNoValue) {
    testsupport::TempDir d;
    writeFile(d / "a.jar", "a");
    ASSERT_EQ(bundletest::vtlBundle(
                  {"create", "--name", "T", "--main-class", "M", "--jar", d / "a.jar", "--out", d / "T.app"})
                  .status,
              0);
    const std::string strings = readFile(d / "T.app/Contents/Resources/en.lproj/Localizable.strings");
    EXPECT_NE(strings.find("\"AppleJavaMinVersionError\" = \"No suitable Java runtime"), std::string::npos);
    // A placeholder left anywhere in the catalogue would ask for a value that does not exist.
    EXPECT_EQ(strings.find("%1$@"), std::string::npos) << strings;
}

TEST(CreateTest, StringsFolderReplacesTheEnglishTexts) {
    testsupport::TempDir d;
    writeFile(d / "a.jar", "a");
    writeFile(d / "texts/de.lproj/Localizable.strings", "\"ButtonCancel\" = \"Abbrechen\";\n");
    // Stands beside the language folder to show that it is not copied.
    writeFile(d / "texts/README", "not a language");
    ASSERT_EQ(bundletest::vtlBundle({"create", "--name", "T", "--main-class", "M", "--jar", d / "a.jar", "--strings",
                                     d / "texts", "--out", d / "T.app"})
                  .status,
              0);
    // With a folder of texts given, en.lproj is absent instead of being added to, and there is no
    // app.icns because no icon was passed.
    EXPECT_EQ(listing(d / "T.app/Contents/Resources"), (std::vector<std::string>{"app", "de.lproj"}));
    EXPECT_EQ(readFile(d / "T.app/Contents/Resources/de.lproj/Localizable.strings"),
              "\"ButtonCancel\" = \"Abbrechen\";\n");
}

TEST(CreateTest, DownloadOptionsGiveLocationDigestAndSize) {
    testsupport::TempDir d;
    writeFile(d / "a.jar", "a");
    // Packed from rt, the archive has the runtime under Contents/Home, the layout of a macOS
    // runtime bundle.
    bundletest::makeFakeRuntime(d / "rt/Contents/Home");
    ASSERT_EQ(
        testsupport::run({"/bin/tar", "--format=ustar", "-czf", d / "jre.tar.gz", "-C", d / "rt", "Contents"}).status,
        0);
    // The address is only recorded; digest and size come from the local file, so the test needs no
    // network.
    ASSERT_EQ(bundletest::vtlBundle({"create", "--name", "T", "--main-class", "M", "--jar", d / "a.jar",
                                     "--download-url", "https://example.com/jre.tar.gz", "--download-file",
                                     d / "jre.tar.gz", "--out", d / "T.app"})
                  .status,
              0);
    auto info = PlistValue::readFile(d / "T.app/Contents/Info.plist");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->stringForKey("vtl.jreLocation"), "https://example.com/jre.tar.gz");
    auto sha = testsupport::run({"/usr/bin/sha256sum", d / "jre.tar.gz"});
    // sha256sum prints 64 hexadecimal digits followed by the file name, so the first 64 characters
    // are the digest.
    EXPECT_EQ(info->stringForKey("vtl.jreSha256"), sha.out.substr(0, 64));
    // The path goes in as $0 instead of being pasted into the script, which keeps the shell from
    // interpreting it. The bytes counted are those of the unpacked tar, not of the .gz file.
    auto size = testsupport::run({"/bin/sh", "-c", "gzip -dc \"$0\" | wc -c", d / "jre.tar.gz"});
    // stoll stops at the newline that wc leaves after the number.
    EXPECT_EQ(info->get("vtl.jreUncompressedSize")->integerValue(), std::stoll(size.out));
    // The file served for measuring only and must not be bundled.
    EXPECT_FALSE(testsupport::exists(d / "T.app/Contents/Resources/app/jre.tar.gz"));
}

TEST(CreateTest, BadInputIsRefusedAndLeavesNothingBehind) {
    testsupport::TempDir d;
    writeFile(d / "a.jar", "a");
    writeFile(d / "not-gzip.tar.gz", "plain text");
    // Its bin is empty, so one directory serves both the case without java and the case without
    // jlink.
    testsupport::makeDirs(d / "jdk-without-jlink/bin");
    testsupport::makeDirs(d / "Existing.app");
    bundletest::makeFakeRuntime(d / "runtime");
    struct Case {
        std::string name;
        // Must not be empty, since the loop looks at its first element.
        std::vector<std::string> extra;
        int status;
        std::string message;  // a text of the error line (a path, mostly)
    };
    // Status 1 stands for input that was understood but cannot be used, 2 for a wrong command
    // line. The pair of runtime options names a JDK path that was never made and still expects 2,
    // so the usage error has to win over the missing path.
    const std::vector<Case> cases = {
        {"jar that does not exist", {"--jar", d / "missing.jar"}, 1, d / "missing.jar: no such file"},
        {"runtime that does not exist", {"--runtime", d / "no-runtime"}, 1, d / "no-runtime"},
        {"runtime that is no runtime", {"--runtime", d / "jdk-without-jlink"}, 1, "no bin/java"},
        {"JDK without jlink",
         {"--jlink", "java.base", "--jdk", d / "jdk-without-jlink"},
         1,
         d / "jdk-without-jlink/bin/jlink"},
        {"output that cannot be written", {"--out", "/proc/T.app"}, 1, "/proc: cannot write there"},
        {"output that exists", {"--out", d / "Existing.app"}, 1, d / "Existing.app: exists already"},
        {"download file that is not gzip",
         {"--download-url", "https://example.com/j.tar.gz", "--download-file", d / "not-gzip.tar.gz"},
         1,
         d / "not-gzip.tar.gz: not gzip-compressed"},
        {"two runtime options",
         {"--runtime", d / "runtime", "--jlink", "java.base", "--jdk", d / "x"},
         2,
         "at most one of"},
        {"unknown option", {"--main-klass", "M"}, 2, "unknown option \"--main-klass\""},
        {"search entry of no form", {"--search", "Q:/x"}, 2, "--search takes"},
        {"option without its value", {"--app-id"}, 2, "--app-id needs a value"},
    };
    // Taken once the inputs exist, so whatever appears later was left by a run.
    const std::vector<std::string> before = listing(d.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"create", "--name", "T", "--main-class", "M", "--jar", d / "a.jar"};
        // Keeps create, --name, T, --main-class and M, the first five, and drops the default --jar
        // pair so that the case's missing jar is the only one.
        if (c.extra.front() == "--jar") args.resize(5);
        // The default output is added only when the case brings none of its own, so --out is never
        // given twice.
        if (std::find(c.extra.begin(), c.extra.end(), "--out") == c.extra.end()) {
            args.push_back("--out");
            args.push_back(d / "T.app");
        }
        // The extra arguments go last, which leaves --app-id as the final word with no value after
        // it.
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        testsupport::ProcessOptions inDir;
        // With the test directory as working directory, a file written to a relative path would
        // show in the listing too.
        inDir.cwd = d.path();
        auto r = bundletest::vtlBundle(args, inDir);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // One newline means one line of error, with no usage text or second message after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        // Checked after each case, so a leftover is blamed on the run that made it.
        EXPECT_EQ(listing(d.path()), before);
    }
    // The same output path was refused above; --force is the only thing that lets it through.
    auto forced = bundletest::vtlBundle(
        {"create", "--name", "T", "--main-class", "M", "--jar", d / "a.jar", "--out", d / "Existing.app", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(testsupport::exists(d / "Existing.app/Contents/Info.plist"));
    // Existing.app was in the first listing already, so replacing it leaves the names unchanged.
    EXPECT_EQ(listing(d.path()), before);
}

TEST(CreateTest, HelpAndVersion) {
    auto help = bundletest::vtlBundle({"create", "--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 tries the start of the text only, so it tests for a prefix.
    EXPECT_EQ(help.out.rfind("usage: vtl-bundle create", 0), 0u);
    EXPECT_EQ(bundletest::vtlBundle({"check", "--help"}).status, 0);
    auto version = bundletest::vtlBundle({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("vtl-bundle ", 0), 0u);
    // A missing command and an unknown one are both usage errors.
    EXPECT_EQ(bundletest::vtlBundle({}).status, 2);
    EXPECT_EQ(bundletest::vtlBundle({"frobnicate"}).status, 2);
}

}  // namespace
