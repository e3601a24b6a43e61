// `vtl-bundle create`: what each option writes, and bad input refused with a
// clear line, the right status and nothing left behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/bundle_tool/BundleToolSupport.h"

namespace {

using platform::PlistValue;
using testsupport::ProcessOptions;
using testsupport::readFile;
using testsupport::writeFile;

// Entries come sorted because directory_iterator gives them in no fixed order, and the tests
// compare whole lists. The order is by byte, so capitals come first: "T.app" stands before
// "a.jar". Names only, one level deep: a change inside a subdirectory does not show. A directory
// that does not exist makes the iterator throw, which fails the test.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Flattens a plist array for comparison with a plain vector. A null pointer (key absent) and a
// value that is no array both give an empty list, so callers can pass the result of get()
// unchecked. An element that is no string becomes "?" instead of being dropped, so a wrongly typed
// entry fails the comparison.
std::vector<std::string> stringsOf(const PlistValue* v) {
    std::vector<std::string> out;
    if (v && v->arrayValue())
        for (const PlistValue& s : *v->arrayValue()) out.push_back(s.stringValue() ? *s.stringValue() : "?");
    return out;
}

// One create call with many options at once, then its traces are looked up in turn: the
// descriptor, the files in the bundle, the alert texts and the desktop entry. At the end the
// tool's own `check` has to agree with the result.
TEST(CreateTest, EachOptionSetsItsKey) {
    testsupport::TempDir d;
    bundletest::writeJar(d / "a.jar", {"META-INF/MANIFEST.MF", "com/example/Main.class"});
    // The second jar lies in a subdirectory, to show that a jar's source path is not carried over:
    // lib/b.jar ends up as app/b.jar beside a.jar.
    bundletest::writeJar(d / "lib/b.jar", {"b.txt"});
    writeFile(d / "icon.png", "\x89PNG");
    testsupport::ProcessResult r;
    // The parent of the bundle starts out empty, so the listing of it further down shows whatever
    // create wrote there.
    ASSERT_EQ(testsupport::run({"/bin/mkdir", "-p", d / "out"}).status, 0);
    // Covers the ways options take values: --jar is followed by two paths, --java-option,
    // --argument and --search are repeated and add up in order, and "-first" is a value although
    // it begins with a dash. $APP_PACKAGE is passed literally, as no shell is there to expand it.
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
    // ASSERT, not EXPECT: with no bundle written, everything after this would fail too and bury
    // the tool's own error text, which is printed here.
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
    // The pointer is tested before it is used, so an absent key fails the expectation instead of
    // crashing the test program.
    EXPECT_TRUE(info->get("vtl.allowBeta") && info->get("vtl.allowBeta")->truthValue());
    EXPECT_EQ(info->stringForKey("vtl.appId"), "A1");
    EXPECT_EQ(info->stringForKey("CFBundleIconFile"), "app.icns");
    EXPECT_EQ(info->get("vtl.jreLocation"), nullptr);  // no runtime option: the search finds one
    const PlistValue* vm = info->get("JavaVM");
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->stringForKey("MainClass"), "com.example.Main");
    // The jars keep the order of the command line, and each path stays relative to $APP_PACKAGE,
    // which is stored unexpanded; no path of the build directory gets into the descriptor.
    EXPECT_EQ(vm->stringForKey("ClassPath"),
              "$APP_PACKAGE/Contents/Resources/app/a.jar:$APP_PACKAGE/Contents/Resources/app/b.jar");
    EXPECT_EQ(stringsOf(vm->get("VMOptionArray")), (std::vector<std::string>{"-Xmx64m", "-Dx=$APP_PACKAGE"}));
    EXPECT_EQ(stringsOf(vm->get("ArgumentArray")), (std::vector<std::string>{"-first", "second"}));
    // The colon after the letter belongs to the command line only: "R:/opt/jre.bundle" is stored
    // as "R/opt/jre.bundle" and "E:TOOL_JAVA" as "ETOOL_JAVA". "Y" takes no value and is stored as
    // it is.
    EXPECT_EQ(stringsOf(vm->get("SearchSequence")), (std::vector<std::string>{"R/opt/jre.bundle", "ETOOL_JAVA", "Y"}));

    // The icon keeps its bytes and changes only its name, so a .png given on the command line is
    // stored as app.icns, the name that CFBundleIconFile holds.
    EXPECT_EQ(readFile(app + "/Contents/Resources/app.icns"), "\x89PNG");
    EXPECT_EQ(readFile(app + "/Contents/Resources/app/b.jar"), readFile(d / "lib/b.jar"));
    // The listing is exact: the program under the bundle's name and its four libraries. A library
    // added to or dropped from the bundle has to be changed here as well.
    EXPECT_EQ(listing(app + "/Contents/MacOS"),
              (std::vector<std::string>{"My Tool", "libisal.so.2", "libplist-2.0.so.3", "libvtl-download.so",
                                        "libvtl-gui.so"}));
    // The text carries numbered placeholders, and the second value is used before the first, so
    // the numbers must stay in the text: %2$@ is the one that needs Java, %1$@ the version.
    const std::string strings = readFile(app + "/Contents/Resources/en.lproj/Localizable.strings");
    EXPECT_NE(strings.find("\"AppleJavaMinVersionError\" = \"%2$@ needs Java %1$@"), std::string::npos) << strings;

    const std::string desktop = readFile(d / "out/My Tool.desktop");
    // The path is in quotes because the name "My Tool" holds a space; the closing quote directly
    // before the line break also shows that no argument follows the program.
    EXPECT_NE(desktop.find("Exec=\"" + app + "/Contents/MacOS/My Tool\"\n"), std::string::npos) << desktop;
    auto valid = testsupport::run({"/usr/bin/desktop-file-validate", d / "out/My Tool.desktop"});
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    // The validator can print warnings and hints and still exit with 0, so the status alone is not
    // enough: its output has to be empty too.
    EXPECT_EQ(valid.out + valid.err, "");
    // Just the bundle and its desktop entry: a temporary file or directory left beside them would
    // show up here.
    EXPECT_EQ(listing(d / "out"), (std::vector<std::string>{"My Tool.app", "My Tool.desktop"}));

    auto check = bundletest::vtlBundle({"check", app});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "");
}

// The counterpart to the placeholder text above: with neither --min-java nor --max-java there is
// no version to put into the alert, so the text must not ask for one.
TEST(CreateTest, WithoutABoundTheVersionAlertNeedsNoValue) {
    testsupport::TempDir d;
    // One byte is enough for a jar here: create takes the file without needing to read it as an
    // archive. Other tests below rely on this as well.
    writeFile(d / "a.jar", "a");
    ASSERT_EQ(bundletest::vtlBundle(
                  {"create", "--name", "T", "--main-class", "M", "--jar", d / "a.jar", "--out", d / "T.app"})
                  .status,
              0);
    const std::string strings = readFile(d / "T.app/Contents/Resources/en.lproj/Localizable.strings");
    EXPECT_NE(strings.find("\"AppleJavaMinVersionError\" = \"No suitable Java runtime"), std::string::npos);
    // Searches the whole file, not just the one entry, so no other text may use this placeholder
    // either.
    EXPECT_EQ(strings.find("%1$@"), std::string::npos) << strings;
}

// With --strings the built-in en.lproj is left out altogether, not merged with the given folder.
// README lies in the folder to show that an entry which is no .lproj directory is skipped without
// an error.
TEST(CreateTest, StringsFolderReplacesTheEnglishTexts) {
    testsupport::TempDir d;
    writeFile(d / "a.jar", "a");
    writeFile(d / "texts/de.lproj/Localizable.strings", "\"ButtonCancel\" = \"Abbrechen\";\n");
    writeFile(d / "texts/README", "not a language");
    ASSERT_EQ(bundletest::vtlBundle({"create", "--name", "T", "--main-class", "M", "--jar", d / "a.jar", "--strings",
                                     d / "texts", "--out", d / "T.app"})
                  .status,
              0);
    EXPECT_EQ(listing(d / "T.app/Contents/Resources"), (std::vector<std::string>{"app", "de.lproj"}));
    EXPECT_EQ(readFile(d / "T.app/Contents/Resources/de.lproj/Localizable.strings"),
              "\"ButtonCancel\" = \"Abbrechen\";\n");
}

// Both forms the launcher unpacks: a runtime bundle's Contents, and one top
// folder that is a plain home, as vendors ship their archives.
TEST(CreateTest, DownloadOptionsGiveLocationDigestAndSizes) {
    testsupport::TempDir d;
    writeFile(d / "a.jar", "a");
    bundletest::makeFakeRuntime(d / "bundle-form/Contents/Home");
    bundletest::makeFakeRuntime(d / "vendor-form/jdk-17.0.15+6");
    // The left name is both the folder to pack and the stem of the archive and bundle, so the two
    // rounds do not meet in one directory. The right name is the single top folder that the
    // archive gets.
    for (const auto& [form, top] : {std::pair{"bundle-form", "Contents"}, std::pair{"vendor-form", "jdk-17.0.15+6"}}) {
        SCOPED_TRACE(form);
        const std::string archive = d / (std::string(form) + ".tar.gz"), app = d / (std::string(form) + ".app");
        // -C changes into the form's folder first, so the member names begin with `top` and not
        // with the path of the temporary directory.
        ASSERT_EQ(testsupport::run({"/bin/tar", "-czf", archive, "-C", d / form, top}).status, 0);
        auto r =
            bundletest::vtlBundle({"create", "--name", "T", "--main-class", "M", "--jar", d / "a.jar", "--download-url",
                                   "https://example.com/jre.tar.gz", "--download-file", archive, "--out", app});
        ASSERT_EQ(r.status, 0) << r.err;
        auto info = PlistValue::readFile(app + "/Contents/Info.plist");
        ASSERT_TRUE(info);
        // The address is stored as given, while the digest and sizes below have to match the local
        // file from --download-file. The two names differ on purpose: jre.tar.gz in the address,
        // bundle-form.tar.gz or vendor-form.tar.gz on disk.
        EXPECT_EQ(info->stringForKey("vtl.jreLocation"), "https://example.com/jre.tar.gz");
        auto sha = testsupport::run({"/usr/bin/sha256sum", archive});
        // sha256sum prints 64 hexadecimal digits and then the file name; only the digits are
        // compared.
        EXPECT_EQ(info->stringForKey("vtl.jreSha256"), sha.out.substr(0, 64));
        // The archive is passed as the word after the script, which the shell calls $0, so its
        // path needs no quoting inside the script. The number counted is the size of the tar
        // stream after gzip is undone, not the sum of the files in it.
        auto size = testsupport::run({"/bin/sh", "-c", "gzip -dc \"$0\" | wc -c", archive});
        EXPECT_EQ(info->get("vtl.jreUncompressedSize")->integerValue(), std::stoll(size.out));
        // Asserted first, because the next line follows the pointer without a test of its own.
        ASSERT_TRUE(info->get("vtl.jreArchiveSize"));
        EXPECT_EQ(info->get("vtl.jreArchiveSize")->integerValue(),
                  static_cast<int64_t>(std::filesystem::file_size(archive)));
        // A runtime to be downloaded is not packed as well; compare --runtime in the next test,
        // which does put jre.tar.gz at this place.
        EXPECT_FALSE(testsupport::exists(app + "/Contents/Resources/app/jre.tar.gz"));
    }
}

// Links in a runtime home: one out of the tree is packed as what it points to
// and named with its target; one to the tree or above it is refused.
TEST(CreateTest, RuntimeLinksOutOfTheTreeAreNamedAndLoopsRefused) {
    testsupport::TempDir d;
    writeFile(d / "a.jar", "a");
    // The target of the outward link lies beside the runtime, not within it, and its content is
    // distinctive enough to be recognised in the archive later.
    writeFile(d / "etc/java/security.conf", "from /etc");
    bundletest::makeFakeRuntime(d / "jdk");
    // An absolute link to a directory, so following it means packing a whole subtree and not a
    // single file.
    ASSERT_EQ(::symlink((d / "etc/java").c_str(), (d / "jdk/conf").c_str()), 0);
    // A relative link is resolved from the directory that holds it: from jdk/lib, "../release"
    // leads to jdk/release, which is still within the home.
    ASSERT_EQ(::symlink("../release", (d / "jdk/lib/release-copy").c_str()), 0);  // stays inside: no word
    auto r = bundletest::vtlBundle({"create", "--name", "T", "--main-class", "M", "--jar", d / "a.jar", "--runtime",
                                    d / "jdk", "--out", d / "T.app"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Compares all of stderr, not a part of it, so it proves the silence about lib/release-copy
    // along with the warning about conf. The operator / binds tighter than +, so each d / "..." is
    // a complete path before the texts are joined.
    EXPECT_EQ(r.err, "vtl-bundle: warning: " + d / "jdk/conf" + ": a link out of the runtime, to " + d / "etc/java" +
                         "; packed as what it points to\n");
    const std::string archive = d / "T.app/Contents/Resources/app/jre.tar.gz";
    // -O writes the member to stdout instead of to disk. That a file is found under conf/ shows
    // that conf was packed as a directory with its content and not as a link. The member name also
    // shows where the plain home is put: under Contents/Home.
    auto conf = testsupport::run({"/bin/tar", "-xzOf", archive, "Contents/Home/conf/security.conf"});
    EXPECT_EQ(conf.out, "from /etc");
    auto info = PlistValue::readFile(d / "T.app/Contents/Info.plist");
    ASSERT_TRUE(info && info->get("vtl.jreArchiveSize"));
    EXPECT_EQ(info->get("vtl.jreArchiveSize")->integerValue(),
              static_cast<int64_t>(std::filesystem::file_size(archive)));

    // Following any of these would come back to the runtime without end: jdk/self leads to jdk
    // itself, jdk/lib/up leads from lib to jdk, and jdk/lib/top leads to the root, which contains
    // jdk.
    for (const auto& [link, target] : {std::pair{"self", "."}, std::pair{"lib/up", ".."}, std::pair{"lib/top", "/"}}) {
        SCOPED_TRACE(link);
        // A fresh directory for each link, so that one refused link is not met again in the next
        // round and the listing at the end needs no allowance for earlier rounds.
        testsupport::TempDir l;
        writeFile(l / "a.jar", "a");
        bundletest::makeFakeRuntime(l / "jdk");
        ASSERT_EQ(::symlink(target, (l / "jdk/" + link).c_str()), 0);
        auto loop = bundletest::vtlBundle({"create", "--name", "T", "--main-class", "M", "--jar", l / "a.jar",
                                           "--runtime", l / "jdk", "--out", l / "T.app"});
        EXPECT_EQ(loop.status, 1);
        EXPECT_NE(loop.err.find("error: " + l / "jdk/" + link + ": is a link to "), std::string::npos) << loop.err;
        EXPECT_NE(loop.err.find("a loop"), std::string::npos) << loop.err;
        // Neither T.app nor anything half-built remains beside the inputs.
        EXPECT_EQ(listing(l.path()), (std::vector<std::string>{"a.jar", "jdk"}));
    }
}

// A stand-in jlink that says when it runs and then waits, so that the signal
// lands while the staging directory is full.
TEST(CreateTest, ASignalDuringCreateRemovesItsStagingDirectory) {
    testsupport::TempDir d;
    writeFile(d / "a.jar", "a");
    // The script counts on its eighth argument being the directory it is to write, so a change in
    // the order of the arguments create passes to jlink must be made here too. "$0.ready" puts the
    // mark beside the script, where the test can find it. With exec, sleep takes over the script's
    // own process, so a signal to that process ends the sleep and leaves no child of a shell
    // behind.
    writeFile(d / "jdk/bin/jlink", "#!/bin/sh\nmkdir -p \"$8/bin\"\ntouch \"$0.ready\"\nexec sleep 30\n", 0755);
    testsupport::makeDirs(d / "out");
    testsupport::TempDir env;
    // One round per signal that commonly ends a command: Ctrl-C, a polite kill, a closed terminal
    // and a reader of the output that went away.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(sig);
        // The mark of the round before must go, or waitFor would return at once and the signal
        // could arrive before jlink was started. In the first round there is none, and remove just
        // returns false.
        std::filesystem::remove(d / "jdk/bin/jlink.ready");
        testsupport::Child child({VTL_BUNDLE_PATH, "create", "--name", "T", "--main-class", "M", "--jar", d / "a.jar",
                                  "--jlink", "java.base", "--jdk", d / "jdk", "--out", d / "out/T.app"},
                                 bundletest::toolOptions(env.path()));
        // Waits for the mark instead of a fixed time, so the signal is sent neither too early nor
        // later than needed; the 30 seconds are only a limit for a run that hangs.
        ASSERT_TRUE(child.waitFor(
            [&](const std::string&, const std::string&) { return testsupport::exists(d / "jdk/bin/jlink.ready"); },
            std::chrono::seconds(30)))
            << child.err();
        // The two ways differ for create: with the group signal jlink ends by itself, while with
        // the others the tool alone is told and has to deal with a jlink that is still running.
        if (sig == SIGINT) child.signalGroup(sig);  // Ctrl-C reaches jlink too
        else child.signal(sig);
        // The shell's convention for a command ended by a signal: 130 for SIGINT (128 + 2), 143
        // for SIGTERM (128 + 15).
        EXPECT_EQ(child.wait(std::chrono::seconds(30)), 128 + sig) << child.err();
        // front() is reached only when the expectation fails, thus when the list has an entry; on
        // an empty list it would be undefined.
        EXPECT_TRUE(listing(d / "out").empty()) << listing(d / "out").front();
    }
}
// A table of refusals run against one shared directory. All fixtures are made first, then the
// directory is listed once, and after every case it has to look the same again.
TEST(CreateTest, BadInputIsRefusedAndLeavesNothingBehind) {
    testsupport::TempDir d;
    writeFile(d / "a.jar", "a");
    writeFile(d / "not-gzip.tar.gz", "plain text");
    // Serves two cases: as a --runtime it lacks bin/java, as a --jdk it lacks bin/jlink.
    testsupport::makeDirs(d / "jdk-without-jlink/bin");
    // Has the name of a bundle but no Contents/Info.plist, so even --force must leave it alone.
    writeFile(d / "Existing.app/letter.txt", "documents, not a bundle");
    bundletest::makeFakeRuntime(d / "runtime");
    // A failing jlink: a Java stack trace, of which only the first line matters.
    writeFile(d / "jdk-failing/bin/jlink",
              "#!/bin/sh\necho 'Error: Module nosuch.module not found' >&2\n"
              "echo '\tat jdk.jlink/jdk.tools.jlink.internal.Jlink.run(Jlink.java:1)' >&2\nexit 3\n",
              0755);
    writeFile(d / "input-file", "not a directory");
    writeFile(d / "input-out/a.jar", "a");
    // An absolute link out of the input folder; the next one leaves it by a relative path. Both
    // are refused, unlike the links out of a --runtime, which only give a warning.
    ASSERT_EQ(::symlink("/etc/hostname", (d / "input-out/hostname").c_str()), 0);
    writeFile(d / "input-up/a.jar", "a");
    // Resolves to the input-file made above, which exists, so the refusal is due to where the link
    // leads and not to a dangling target.
    ASSERT_EQ(::symlink("../input-file", (d / "input-up/up").c_str()), 0);
    testsupport::makeDirs(d / "input-fifo");
    // Opening a FIFO for reading blocks until somebody writes to it. The tool therefore has to
    // look at the type before it opens the file; otherwise this test would hang instead of
    // failing.
    ASSERT_EQ(::mkfifo((d / "input-fifo/fifo").c_str(), 0600), 0);
    // A vendor's archive with two top folders: which one is the runtime?
    bundletest::makeFakeRuntime(d / "two/jdk-17");
    testsupport::makeDirs(d / "two/docs");
    ASSERT_EQ(testsupport::run({"/bin/tar", "-czf", d / "two-tops.tar.gz", "-C", d / "two", "jdk-17", "docs"}).status,
              0);
    // Only the archive is needed from here on.
    std::filesystem::remove_all(d / "two");
    // With ".app" the name has 254 bytes, which is below the file system's 255 and is refused all
    // the same: the message in the table allows 243, 12 fewer than the limit.
    const std::string longName(250, 'n');
    // `extra` must not be empty, as the loop reads its first element. `status` is compared
    // exactly: an unknown option or a missing value gives 2, a jlink that fails gives 1. Faults in
    // an --input folder count as 2, those in a --runtime as 1.
    struct Case {
        std::string name;
        std::vector<std::string> extra;
        int status;
        std::string message;  // a text of the error line (a path, mostly)
    };
    // Some rows also fix the order of the checks: "two runtime options" names a --jdk that does
    // not exist and still has to fail with 2 for the combination. "/proc/T.app" is a place where
    // even root cannot create a directory. "minimum above the maximum" compares versions of
    // different length, 18 with 17.0.2.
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
        {"jlink that fails",
         {"--jlink", "nosuch.module", "--jdk", d / "jdk-failing"},
         1,
         "(exit status 3): Error: Module nosuch.module not found"},
        {"download file that is a FIFO",
         {"--download-url", "https://example.com/j.tar.gz", "--download-file", d / "input-fifo/fifo"},
         1,
         d / "input-fifo/fifo: not a regular file"},
        {"download file of two top folders",
         {"--download-url", "https://example.com/j.tar.gz", "--download-file", d / "two-tops.tar.gz"},
         1,
         "holds no runtime"},
        {"minimum that is no version", {"--min-java", "seventeen"}, 2, "--min-java takes a version"},
        {"maximum that is no version", {"--max-java", "17.x"}, 2, "--max-java takes a version"},
        {"minimum above the maximum", {"--min-java", "18", "--max-java", "17.0.2"}, 2, "--min-java 18 is above"},
        {"name with a line break", {"--name", "Two\nLines"}, 2, "--name must not hold a line break"},
        {"name too long for the file system",
         {"--name", longName, "--out", d / (longName + ".app")},
         2,
         "the bundle's name is too long: 254 bytes, of which 243 fit, since " + d.path() +
             " takes at most 255 bytes in one file name"},
        {"kind of no form", {"--kind", "library"}, 2, "--kind takes application or installer"},
        {"input that is a file", {"--input", d / "input-file"}, 2, "--input takes a directory; " + d / "input-file"},
        {"input that is missing", {"--input", d / "no-input"}, 2, d / "no-input does not exist"},
        {"input with a link out of it",
         {"--input", d / "input-out"},
         2,
         d / "input-out/hostname is a link to the absolute path /etc/hostname"},
        {"input with a link up out of it",
         {"--input", d / "input-up"},
         2,
         d / "input-up/up is a link to ../input-file"},
        {"input with a FIFO", {"--input", d / "input-fifo"}, 2, d / "input-fifo/fifo is not a file, directory or link"},
        {"force over a directory of documents",
         {"--out", d / "Existing.app", "--force"},
         1,
         d / "Existing.app: not a bundle (no Contents/Info.plist); --force replaces only a bundle"},
        {"force over a file", {"--out", d / "input-file", "--force"}, 1, "--force replaces only a bundle"},
    };
    // Taken after the last fixture is in place; anything added to the directory later would make
    // every case fail.
    const std::vector<std::string> before = listing(d.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"create", "--name", "T", "--main-class", "M", "--jar", d / "a.jar"};
        // Keeps the first five words, up to "M", and so drops "--jar" and a.jar; otherwise the
        // missing jar would be given beside a good one.
        if (c.extra.front() == "--jar") args.resize(5);
        // The default output is added only where the case brings none, so that no command line
        // holds two --out options.
        if (std::find(c.extra.begin(), c.extra.end(), "--out") == c.extra.end()) {
            args.push_back("--out");
            args.push_back(d / "T.app");
        }
        // The case's own words go last for two reasons. "--app-id" without a value has to be the
        // final word, or the next option would follow it. And a case with --name repeats an option
        // already given as "T", where the later one has to count.
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        testsupport::ProcessOptions inDir;
        // Runs in the watched directory, so a file written under a relative name would turn up in
        // the listing as well.
        inDir.cwd = d.path();
        auto r = bundletest::vtlBundle(args, inDir);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Exactly one line break means exactly one line of error. This matters most for the
        // failing jlink, whose second line of stack trace must not be passed on, and for the name
        // that itself holds a line break.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(listing(d.path()), before);
    }
    // The listings in the loop see only the top level, so the content of the directory that
    // --force was aimed at is checked separately.
    EXPECT_EQ(listing(d / "Existing.app"), (std::vector<std::string>{"letter.txt"}));
}

TEST(CreateTest, ForceReplacesABundleInOneStep) {
    testsupport::TempDir d;
    writeFile(d / "a.jar", "a");
    testsupport::TempDir env;
    // The command, under `wrapper` when one is given.
    auto make = [&](const std::string& mainClass, std::vector<std::string> wrapper = {}) {
        // `wrapper` is the lambda's own copy, so the command can be appended to it. Left empty,
        // the tool runs directly; with strace in front, the same words become the arguments of
        // strace.
        wrapper.insert(wrapper.end(), {VTL_BUNDLE_PATH, "create", "--name", "T", "--main-class", mainClass, "--jar",
                                       d / "a.jar", "--out", d / "T.app", "--force"});
        return testsupport::run(wrapper, bundletest::toolOptions(env.path()));
    };
    // Tells by its MainClass which build lies at T.app. The two fallback texts, "?" for a bundle
    // without that key and "no bundle" for an unreadable descriptor, match none of the names the
    // test builds with.
    auto mainClass = [&] {
        auto info = PlistValue::readFile(d / "T.app/Contents/Info.plist");
        const PlistValue* vm = info ? info->get("JavaVM") : nullptr;
        return vm ? vm->stringForKey("MainClass").value_or("?") : std::string("no bundle");
    };
    // The first call has nothing to replace: --force must also work when the output does not exist
    // yet.
    ASSERT_EQ(make("First").status, 0);
    auto again = make("Second");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(mainClass(), "Second");
    // The bundle that was replaced must be gone, not set aside under another name.
    EXPECT_EQ(listing(d.path()), (std::vector<std::string>{"T.app", "a.jar"}));

    // Killed as it renames or removes anything, PATH still holds a whole bundle,
    // the old one or the new one.
    if (testsupport::run({"strace", "-o", "/dev/null", "/bin/true"}).status != 0) GTEST_SKIP() << "no strace";
    // Two groups, since replacing a bundle means moving directories into place and then deleting
    // the old one. Each group is interrupted at its first, second and third call.
    for (const std::string calls : {"rename,renameat,renameat2", "unlink,unlinkat,rmdir"})
        for (int when = 1; when <= 3; ++when) {
            SCOPED_TRACE(calls + " " + std::to_string(when));
            // Read anew in each round, as the killed run before may have left either bundle.
            // `next` is then chosen to differ from it, so the old and the new build can be told
            // apart.
            const std::string before = mainClass();
            const std::string next = before == "Second" ? "Third" : "Second";
            // strace sends SIGKILL at the given call, which leaves the tool no chance to clean up.
            // The result of the run is ignored: it is killed on purpose, or finishes if it makes
            // fewer such calls.
            make(next, {"strace", "-o", "/dev/null", "-e",
                        "inject=" + calls + ":signal=SIGKILL:when=" + std::to_string(when), "--"});
            const std::string now = mainClass();
            EXPECT_TRUE(now == before || now == next) << now;
            // The descriptor alone could come from a half-filled directory, so the program is
            // looked for as well and must be executable.
            EXPECT_TRUE(::access((d / "T.app/Contents/MacOS/T").c_str(), X_OK) == 0);
        }
}

TEST(CreateTest, InputCopiesTheTreeAndPutsItsJarsOnTheClassPath) {
    testsupport::TempDir d;
    bundletest::writeJar(d / "main.jar", {"M.class"});
    testsupport::makeDirs(d / "in");
    // b.jar is written before a.jar, so the sorted order expected on the class path cannot come
    // from the order in which the files were made.
    bundletest::writeJar(d / "in/b.jar", {"b.txt"});
    bundletest::writeJar(d / "in/a.jar", {"a.txt"});
    writeFile(d / "in/modes/java.xml", "<mode/>");
    // Copied like any other file but kept off the class path, which takes only the jars at the top
    // of the input folder.
    writeFile(d / "in/lib/deep.jar", "not directly in the folder");
    writeFile(d / "in/run.sh", "#!/bin/sh\n", 0755);
    ASSERT_EQ(::symlink("modes", (d / "in/keymaps").c_str()), 0);  // stays inside: kept as a link
    // A link that climbs out of its own directory but not out of the input folder: from lib,
    // "../modes/java.xml" is in/modes/java.xml. Going up is therefore no reason to refuse a link;
    // leaving the tree is.
    ASSERT_EQ(::symlink("../modes/java.xml", (d / "in/lib/java.xml").c_str()), 0);
    auto r = bundletest::vtlBundle({"create", "--name", "T", "--main-class", "M", "--jar", d / "main.jar", "--input",
                                    d / "in", "--out", d / "T.app"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string app = d / "T.app/Contents/Resources/app";
    // The --jar file and the content of the input folder share one directory, without a folder
    // named "in" between them.
    EXPECT_EQ(listing(app),
              (std::vector<std::string>{"a.jar", "b.jar", "keymaps", "lib", "main.jar", "modes", "run.sh"}));
    EXPECT_EQ(readFile(app + "/modes/java.xml"), "<mode/>");
    // Reads the link itself: its target is still the relative "modes", so it leads to the copied
    // directory wherever the bundle is moved.
    EXPECT_EQ(std::filesystem::read_symlink(app + "/keymaps"), "modes");
    // Opened through the copied name, so the path has to lead to the right content in the bundle
    // too.
    EXPECT_EQ(readFile(app + "/lib/java.xml"), "<mode/>");
    // The executable bit has to survive the copy, or a script from the input folder could not be
    // started.
    EXPECT_EQ(::access((app + "/run.sh").c_str(), X_OK), 0);
    auto info = PlistValue::readFile(d / "T.app/Contents/Info.plist");
    ASSERT_TRUE(info);
    // The --jar file comes first, then the jars of the folder by name. Java takes a class from the
    // first entry that has it, so the order decides which one wins.
    EXPECT_EQ(info->get("JavaVM")->stringForKey("ClassPath"),
              "$APP_PACKAGE/Contents/Resources/app/main.jar:$APP_PACKAGE/Contents/Resources/app/a.jar:"
              "$APP_PACKAGE/Contents/Resources/app/b.jar");
    auto check = bundletest::vtlBundle({"check", d / "T.app"});
    EXPECT_EQ(check.out, "");
}

// A 1x1 PNG's header with another size: what the icon's folder is chosen by.
std::string pngOfSize(unsigned size) {
    // The length is given because the text holds zero bytes, at which a plain string constructor
    // would stop. 16 is the 8-byte signature, the 4-byte length 13 and the 4 letters IHDR.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // The width, highest byte first as PNG stores its numbers: 48 becomes 00 00 00 30.
    for (int shift : {24, 16, 8, 0}) png += static_cast<char>((size >> shift) & 0xff);
    // Offset 16 is the width just written; repeating it as the height makes the image square.
    png += png.substr(16, 4);
    // Bit depth 8, colour type 6 (RGBA) and three zero bytes for compression, filter and interlace
    // complete the 13 bytes. No checksum and no pixels follow, so this serves only a reader that
    // stops at the header.
    return png + std::string("\x08\x06\0\0\0", 5);
}

// The kinds of program, as the texts, the descriptor and the desktop entries
// show them; every entry passes desktop-file-validate.
TEST(CreateTest, KindsOfProgramAndTheirDesktopEntries) {
    testsupport::TempDir d;
    writeFile(d / "a.jar", "a");
    writeFile(d / "icon.png", pngOfSize(48));
    // `workingDirectory` without a value means the key must be absent, not empty. `exec` includes
    // the closing quote where the name needs quoting; the loop adds the opening one, because the
    // bundle's directory comes in between.
    struct Case {
        std::string name;
        std::vector<std::string> extra;
        std::string preparing, caption;
        std::optional<std::string> workingDirectory;
        bool console;
        std::string exec;  // the Exec line's value, after the bundle's directory
    };
    // The last two rows are about escaping. In an Exec line % starts a field code, so a literal
    // one is doubled: "100% Tool" gives "100%% Tool". A $ within quotes needs a backslash, and the
    // file format needs that backslash doubled, hence the four in the C++ text. %F comes with the
    // MIME types and stands outside the quotes. The row "diagram" shows that --console alone sets
    // the working directory to ".", which an explicit option replaces.
    const std::vector<Case> cases = {
        {"Tool", {}, "Starting %@\u2026", "Tool", std::nullopt, false, "/Tool.app/Contents/MacOS/Tool"},
        {"Setup",
         {"--kind", "installer"},
         "Preparing %@\u2026",
         "Installer",
         std::nullopt,
         false,
         "/Setup.app/Contents/MacOS/Setup"},
        {"diagram", {"--console"}, "Starting %@\u2026", "diagram", ".", true, "/diagram.app/Contents/MacOS/diagram"},
        {"Tool2",
         {"--console", "--working-directory", "$APP_PACKAGE/.."},
         "Starting %@\u2026",
         "Tool2",
         "$APP_PACKAGE/..",
         true,
         "/Tool2.app/Contents/MacOS/Tool2"},
        {"100% Tool",
         {"--mime-type", "text/x-puml", "--mime-type", "text/plain"},
         "Starting %@\u2026",
         "100% Tool",
         std::nullopt,
         false,
         "/100%% Tool.app/Contents/MacOS/100%% Tool\" %F"},
        {"it's $HOME",
         {},
         "Starting %@\u2026",
         "it's $HOME",
         std::nullopt,
         false,
         "/it's \\\\$HOME.app/Contents/MacOS/it's \\\\$HOME\""},
    };
    ProcessOptions withData;
    // Sends the installed entries and icons into the temporary directory instead of the data
    // folder of the user who runs the tests.
    withData.env = {{"XDG_DATA_HOME", d / "data"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{
            "create",    "--name", c.name,         "--main-class", "M",     "--jar",
            d / "a.jar", "--icon", d / "icon.png", "--desktop",    "--out", d / (c.name + ".app")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = bundletest::vtlBundle(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string app = d / (c.name + ".app");
        const std::string strings = readFile(app + "/Contents/Resources/en.lproj/Localizable.strings");
        // The key is the same for both kinds of program; only its text changes, "Starting" or
        // "Preparing".
        EXPECT_NE(strings.find("\"PrepareInstaller\" = \"" + c.preparing + "\";"), std::string::npos) << strings;
        EXPECT_NE(strings.find("\"WizardCaption\" = \"" + c.caption + "\";"), std::string::npos) << strings;
        auto info = PlistValue::readFile(app + "/Contents/Info.plist");
        ASSERT_TRUE(info);
        // Compares optionals, so a key that is present where none is expected fails just as a
        // wrong value does.
        EXPECT_EQ(info->get("JavaVM")->stringForKey("WorkingDirectory"), c.workingDirectory);
        const PlistValue* progress = info->get("vtl.initialProgress");
        // True only if the key is there and says false. A console program has to switch the
        // progress display off explicitly; for the others the key may be absent or true.
        EXPECT_EQ(progress && !progress->truthValue(), c.console);

        auto installed = bundletest::vtlBundle({"desktop", "install", app}, withData);
        ASSERT_EQ(installed.status, 0) << installed.err;
        // The command prints the path of the entry it wrote and a line break, which is cut off
        // here. The path is the handle for all checks that follow.
        const std::string entry = installed.out.substr(0, installed.out.size() - 1);
        // rfind with position 0 tests for a prefix: it can match only at the start.
        EXPECT_EQ(entry.rfind(d / "data/applications/vtl-", 0), 0u) << entry;
        // The entry written beside the bundle by --desktop and the installed one have to meet the
        // same expectations.
        for (const std::string& file : {d / (c.name + ".desktop"), entry}) {
            const std::string text = readFile(file);
            // These three characters are the ones in the table's names that call for quotes; plain
            // names such as "Tool" must stay without them. A new row with another special
            // character needs it added here.
            const bool quoted = c.name.find_first_of(" '$") != std::string::npos;
            EXPECT_NE(text.find("\nExec=" + std::string(quoted ? "\"" : "") + d.path() + c.exec), std::string::npos)
                << text;
            EXPECT_NE(text.find(c.console ? "\nTerminal=true\n" : "\nTerminal=false\n"), std::string::npos);
            auto valid = testsupport::run({"/usr/bin/desktop-file-validate", file});
            EXPECT_EQ(valid.status, 0) << valid.out << valid.err << text;
            EXPECT_EQ(valid.out + valid.err, "") << text;
        }
        // The file name without ".desktop", such as "vtl-Tool". Icon file and Icon line use the
        // same id, which ties the three together.
        const std::string id = std::filesystem::path(entry).stem().string();
        // The folder 48x48 follows from the size in the PNG header, as nothing on the command line
        // states it.
        EXPECT_EQ(readFile(d / "data/icons/hicolor/48x48/apps/" + id + ".png"), pngOfSize(48));
        EXPECT_NE(readFile(entry).find("\nIcon=" + id + "\n"), std::string::npos);

        auto removed = bundletest::vtlBundle({"desktop", "remove", app}, withData);
        EXPECT_EQ(removed.status, 0) << removed.err;
        EXPECT_FALSE(testsupport::exists(entry));
        // Removal has to take the icon along with the entry.
        EXPECT_FALSE(testsupport::exists(d / "data/icons/hicolor/48x48/apps/" + id + ".png"));
    }
    // The desktop's database lists the types of the entry that gave them.
    auto r = bundletest::vtlBundle({"desktop", "install", d / "100% Tool.app"}, withData);
    ASSERT_EQ(r.status, 0);
    // The cache is written by a separate program that need not be installed, so its content is
    // checked only where that program exists.
    if (testsupport::exists("/usr/bin/update-desktop-database")) {
        // The id shows how a name is turned into a file name: the % and the space of "100% Tool"
        // each become an underscore.
        EXPECT_NE(readFile(d / "data/applications/mimeinfo.cache").find("text/x-puml=vtl-100__Tool.desktop"),
                  std::string::npos);
    }
    // A moved bundle's entry, installed again, follows it.
    testsupport::makeDirs(d / "moved");
    std::filesystem::rename(d / "Tool.app", d / "moved/Tool.app");
    auto moved = bundletest::vtlBundle({"desktop", "install", d / "moved/Tool.app"}, withData);
    ASSERT_EQ(moved.status, 0) << moved.err;
    // The entry's name comes from the bundle's name and not from its location, so it is
    // vtl-Tool.desktop after the move as well, while its Exec line holds the new path.
    EXPECT_NE(
        readFile(d / "data/applications/vtl-Tool.desktop").find("\nExec=" + d / "moved/Tool.app/Contents/MacOS/Tool\n"),
        std::string::npos);
    // The temporary directory exists but is no bundle: bad input, thus 1. The unknown word after
    // "desktop" below is a usage error, thus 2, whatever path follows it.
    auto notABundle = bundletest::vtlBundle({"desktop", "install", d.path()}, withData);
    EXPECT_EQ(notABundle.status, 1);
    EXPECT_NE(notABundle.err.find("not a bundle"), std::string::npos) << notABundle.err;
    EXPECT_EQ(bundletest::vtlBundle({"desktop", "frobnicate", d / "Tool.app"}).status, 2);
}

// Help that was asked for counts as success and goes to stdout, so it can be piped. No command at
// all, or an unknown one, is a usage error with status 2.
TEST(CreateTest, HelpAndVersion) {
    auto help = bundletest::vtlBundle({"create", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: vtl-bundle create", 0), 0u);
    EXPECT_EQ(bundletest::vtlBundle({"check", "--help"}).status, 0);
    auto version = bundletest::vtlBundle({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("vtl-bundle ", 0), 0u);
    EXPECT_EQ(bundletest::vtlBundle({}).status, 2);
    EXPECT_EQ(bundletest::vtlBundle({"frobnicate"}).status, 2);
}

}  // namespace
