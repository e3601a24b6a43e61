// `vtl-bundle check` on a bundle made by `create`, and on the same bundle with
// one planted mistake each: every mistake is found under the right key, and
// nothing else is reported.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <set>

#include "tests/bundle_tool/BundleToolSupport.h"
#include "tests/platform/BinaryPlistMaker.h"

namespace {

using bundletest::Dictionary;
using platform::PlistValue;
using testsupport::readFile;
using testsupport::writeFile;

// Runs the bundle checker as a child process and compares what it prints with what each planted
// mistake should cause. The fixture builds one bundle for the whole suite; a test copies it into a
// fresh directory, damages the copy, runs the check there and turns the output into a set of
// severity and subject pairs. Sets are compared whole, so an extra finding fails a test just as a
// missing one does. Message texts are not part of the pair and are searched for separately in the
// raw output. The shared bundle must never be edited in place, since later cases start from it.
struct Line {
    std::string severity, subject;
    bool operator<(const Line& o) const { return std::tie(severity, subject) < std::tie(o.severity, o.subject); }
    bool operator==(const Line& o) const = default;
};

std::ostream& operator<<(std::ostream& os, const Line& l) { return os << l.severity << ": " << l.subject; }

// "error: <subject>: <message>" lines; the subject is everything up to the last ": ".
std::set<Line> parseFindings(const std::string& out) {
    // A set drops order and duplicates: two findings with the same severity and subject count as
    // one, and the order in which the tool prints them is left free.
    std::set<Line> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // Each output line must hold a ": ", because the + 2 below steps over it to reach the
        // subject.
        const size_t colon = line.find(": ");
        const std::string severity = line.substr(0, colon), rest = line.substr(colon + 2);
        // The subject ends at the first ": " after the severity. For "warning: JavaVM.ClassPath:
        // gone.jar does not exist" the pair is "warning" and "JavaVM.ClassPath".
        lines.insert({severity, rest.substr(0, rest.find(": "))});
    }
    return lines;
}

// Replaces the file at path with a valid gzip stream of bytes, so that a reader gets past the
// compression and judges the content itself.
void writeGzip(const std::string& path, const std::string& bytes) {
    gzFile f = gzopen(path.c_str(), "wb");
    gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(f);
}

class CheckTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, because making a bundle takes several child
    // processes. The jar holds com/example/Main.class to match --main-class, and the search entry
    // and minimum version given here are what later cases rely on or override.
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir;
        const std::string& d = dir_->path();
        bundletest::writeJar(d + "/app.jar", {"META-INF/MANIFEST.MF", "com/example/Main.class"});
        writeFile(d + "/icon.png", "\x89PNG icon");
        bundletest::makeFakeRuntime(d + "/runtime");
        auto r = bundletest::vtlBundle({"create", "--name", "Tool", "--main-class", "com.example.Main", "--jar",
                                        d + "/app.jar", "--runtime", d + "/runtime", "--icon", d + "/icon.png",
                                        "--min-java", "11", "--search", "Y", "--out", d + "/Tool.app"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Deleting the TempDir here ends the shared bundle's life after the last test.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // A pointer, so that the directory is made in SetUpTestSuite and not during static
    // initialisation; the tests only read from it.
    static testsupport::TempDir* dir_;
    // Belongs to one test, as gtest makes a new fixture object for each.
    testsupport::TempDir work_;
};
testsupport::TempDir* CheckTest::dir_ = nullptr;

TEST_F(CheckTest, PlantedMistakesAreFoundUnderTheirKey) {
    // Relative to the bundle, and also the subject under which the check reports the archive, so
    // the cases use it both for the path and for the expected finding.
    const std::string archive = "Contents/Resources/app/jre.tar.gz";
    struct Case {
        std::string name;
        std::function<void(const std::string& app)> plant;
        // The complete set of findings, not a selection; an empty set means that the check must
        // report nothing.
        std::set<Line> expected;
        std::string hint;  // a text one of the lines must hold
    };
    // Turns an edit of the two dictionaries into a plant function that takes the bundle's path.
    // The edit is captured by value because the returned lambda outlives this call.
    auto info = [](std::function<void(Dictionary&, Dictionary&)> f) {
        return [f](const std::string& app) { bundletest::editInfo(app, f); };
    };
    // The first case plants nothing and expects nothing, which shows that findings in the other
    // cases come from their plants. Most plants change one thing and leave the rest valid.
    const std::vector<Case> cases = {
        {"correct bundle", [](const std::string&) {}, {}, ""},
        {"misspelt JavaVM key",
         info([](Dictionary&, Dictionary& vm) {
             // Renaming a key causes two findings: a warning for the unknown name and an error for
             // the required key that is now absent.
             vm["MainClas"] = vm["MainClass"];
             vm.erase("MainClass");
         }),
         {{"warning", "JavaVM.MainClas"}, {"error", "JavaVM.MainClass"}},
         "did you mean JavaVM.MainClass?"},
        {"misspelt JavaVM dictionary",
         info([](Dictionary& top, Dictionary& vm) {
             top["JavaVm"] = PlistValue::dictionary(vm);
             // The erase lasts because editInfo puts the JavaVM dictionary back only if the top
             // level still has one after the edit.
             top.erase("JavaVM");
         }),
         {{"warning", "JavaVm"}, {"error", "JavaVM.MainClass"}},
         "did you mean JavaVM?"},
        {"misspelt top-level key",
         info([](Dictionary& top, Dictionary&) {
             top["vtl.jreLocaton"] = PlistValue::string("https://example.com/jre.tar.gz");
         }),
         {{"warning", "vtl.jreLocaton"}},
         "did you mean vtl.jreLocation?"},
        {"boolean of the wrong type",
         info([](Dictionary& top, Dictionary&) { top["vtl.initialProgress"] = PlistValue::array({}); }),
         {{"warning", "vtl.initialProgress"}},
         "is an array"},
        {"option array that is a string",
         info([](Dictionary&, Dictionary& vm) { vm["VMOptionArray"] = PlistValue::string("-Xmx1g"); }),
         {{"warning", "JavaVM.VMOptionArray"}},
         ""},
        {"no main class",
         info([](Dictionary&, Dictionary& vm) { vm.erase("MainClass"); }),
         {{"error", "JavaVM.MainClass"}},
         "no main class"},
        {"class-path entry that does not exist",
         info([](Dictionary&, Dictionary& vm) {
             // The original jar stays in front and still supplies the main class, so the added
             // entry yields a warning and no main class error.
             vm["ClassPath"] =
                 PlistValue::string(*vm["ClassPath"].stringValue() + ":$APP_PACKAGE/Contents/Resources/app/gone.jar");
         }),
         {{"warning", "JavaVM.ClassPath"}},
         "gone.jar does not exist"},
        {"main class in no jar",
         info([](Dictionary&, Dictionary& vm) { vm["MainClass"] = PlistValue::string("com.example.Other"); }),
         {{"error", "JavaVM.MainClass"}},
         "com.example.Other is in none of the class path's jars"},
        {"main class written in another case",
         info([](Dictionary&, Dictionary& vm) { vm["MainClass"] = PlistValue::string("com.example.main"); }),
         {{"error", "JavaVM.MainClass"}},
         "com/example/Main.class differs in case"},
        {"main class in a directory of the class path",
         [](const std::string& app) {
             // The class file is empty: being at the path that org.x.Start maps to,
             // org/x/Start.class, has to be enough.
             writeFile(app + "/Contents/Resources/classes/org/x/Start.class", "");
             bundletest::editInfo(app, [](Dictionary&, Dictionary& vm) {
                 vm["MainClass"] = PlistValue::string("org.x.Start");
                 vm["ClassPath"] = PlistValue::string(*vm["ClassPath"].stringValue() + ":Contents/Resources/classes");
             });
         },
         {},
         ""},
        {"main class beyond what the author's machine can know",
         info([](Dictionary&, Dictionary& vm) {
             // The class is in no jar, as in the case above that expects an error. Here the class
             // path also has an entry behind a variable with no known value, which could hold the
             // class, so the check must stay silent.
             vm["MainClass"] = PlistValue::string("com.example.Other");
             vm["ClassPath"] = PlistValue::string(*vm["ClassPath"].stringValue() + ":$TOOL_CLASSES");
         }),
         {},
         ""},
        {"jar that is no zip",
         [](const std::string& app) { writeFile(app + "/Contents/Resources/app/app.jar", "PK jar"); },
         {{"warning", "JavaVM.ClassPath"}, {"error", "JavaVM.MainClass"}},
         "not a jar (zip) archive"},
        {"minimum above the maximum",
         info([](Dictionary& top, Dictionary&) { top["vtl.maxVersion"] = PlistValue::string("1.8"); }),
         {{"error", "vtl.minVersion"}},
         "is above vtl.maxVersion"},
        {"minimum at the maximum's precision",
         info([](Dictionary& top, Dictionary&) {
             // The maximum is compared only as far as it is written: 11.0.5 cut to one component
             // is 11, which is not above 11.
             top["vtl.minVersion"] = PlistValue::string("11.0.5");
             top["vtl.maxVersion"] = PlistValue::string("11");
         }),
         {},
         ""},
        {"class path too long for Java 8",
         info([](Dictionary& top, Dictionary& vm) {
             // With the minimum of 11 gone, Java 8 may be chosen again, and the length matters for
             // it.
             top.erase("vtl.minVersion");
             std::string cp = *vm["ClassPath"].stringValue();
             // The "./" steps lengthen each entry while it still names the existing jar, so no
             // missing-file warning joins in. At over 50 characters each, 1700 entries add more
             // than 85,000.
             for (int i = 0; i < 1700; ++i) cp += ":$APP_PACKAGE/Contents/Resources/app/./././././././././app.jar";
             vm["ClassPath"] = PlistValue::string(cp);
         }),
         {{"warning", "JavaVM.ClassPath"}},
         "bytes in one argument; Java 8"},
        {"working directory that is none",
         info([](Dictionary&, Dictionary& vm) { vm["WorkingDirectory"] = PlistValue::string("$APP_PACKAGE/none"); }),
         {{"warning", "JavaVM.WorkingDirectory"}},
         "is no directory"},
        {"version pattern that never matches",
         info([](Dictionary&, Dictionary& vm) {
             // The options that follow the pattern are a proper, empty array, so only the string
             // "1.8" is left to complain about.
             vm["VersionSpecificVMOptions"] = PlistValue::array({PlistValue::string("1.8"), PlistValue::array({})});
         }),
         {{"warning", "JavaVM.VersionSpecificVMOptions"}},
         "\"1.8\" is neither"},
        {"location of a scheme the download cannot take",
         info([](Dictionary& top, Dictionary&) {
             top["vtl.jreLocation"] = PlistValue::string("ftp://example.com/jre.tar.gz");
         }),
         {{"error", "vtl.jreLocation"}},
         "\"ftp:\""},
        {"icon file that does not exist",
         [](const std::string& app) { std::filesystem::remove(app + "/Contents/Resources/app.icns"); },
         {{"warning", "CFBundleIconFile"}},
         ""},
        {"options file that does not exist",
         info([](Dictionary&, Dictionary& vm) {
             vm["OptionsFile"] = PlistValue::string("$APP_PACKAGE/Contents/Resources/tool.vmoptions");
         }),
         {{"warning", "JavaVM.OptionsFile"}},
         "tool.vmoptions"},
        {"archive that is not gzip",
         [&](const std::string& app) { writeFile(app + "/" + archive, "plain text"); },
         {{"error", archive}},
         "not gzip"},
        {"archive that is not tar",
         [&](const std::string& app) { writeGzip(app + "/" + archive, std::string(3000, 'x')); },
         {{"error", archive}},
         "not a tar archive"},
        {"archive without a runtime",
         [&](const std::string& app) {
             // A well-formed gzip tar whose only content is a Contents directory with a property
             // list. It passes the gzip and tar checks and must fail for want of a runtime.
             testsupport::TempDir t;
             writeFile(t / "Contents/Info.plist", "<plist/>");
             ASSERT_EQ(testsupport::run(
                           {"/bin/tar", "--format=ustar", "-czf", app + "/" + archive, "-C", t.path(), "Contents"})
                           .status,
                       0);
         },
         {{"error", archive}},
         "holds no runtime"},
        {"truncated archive",
         [&](const std::string& app) {
             // The first half keeps the gzip header, so the file is still recognised as gzip and
             // the fault shows only while reading on.
             std::string bytes = readFile(app + "/" + archive);
             writeFile(app + "/" + archive, bytes.substr(0, bytes.size() / 2));
         },
         {{"error", archive}},
         "damaged or truncated"},
        {"malformed digest",
         info([](Dictionary& top, Dictionary&) {
             // The https location is acceptable by itself, which leaves the six-digit digest as
             // the one finding.
             top["vtl.jreLocation"] = PlistValue::string("https://example.com/jre.tar.gz");
             top["vtl.jreSha256"] = PlistValue::string("abc123");
         }),
         {{"error", "vtl.jreSha256"}},
         "64 hexadecimal digits"},
        {"plain http without a digest",
         info([](Dictionary& top, Dictionary&) {
             // The error is filed under the location, while the hint looks for the name of the
             // digest key that would settle it.
             top["vtl.jreLocation"] = PlistValue::string("http://example.com/jre.tar.gz");
         }),
         {{"error", "vtl.jreLocation"}},
         "vtl.jreSha256"},
        {"version bound that is no version",
         info([](Dictionary& top, Dictionary&) { top["vtl.minVersion"] = PlistValue::string("seventeen"); }),
         {{"warning", "vtl.minVersion"}},
         "does not read as a version"},
        {"search entry of no kind",
         info([](Dictionary&, Dictionary& vm) {
             // "Y" is the entry the bundle was created with and is accepted, so the single warning
             // must be about "X1".
             vm["SearchSequence"] = PlistValue::array({PlistValue::string("X1"), PlistValue::string("Y")});
         }),
         {{"warning", "JavaVM.SearchSequence"}},
         "\"X1\""},
        {"missing launcher module",
         [](const std::string& app) { std::filesystem::remove(app + "/Contents/MacOS/libvtl-gui.so"); },
         {{"error", "Contents/MacOS/libvtl-gui.so"}},
         ""},
        {"missing download module for a download location",
         [info](const std::string& app) {
             // info returns a plant function, which is called at once on this copy; the module is
             // removed afterwards, so that the location asks for a file that is gone.
             info([](Dictionary& top, Dictionary&) {
                 top["vtl.jreLocation"] = PlistValue::string("https://example.com/jre.tar.gz");
             })(app);
             std::filesystem::remove(app + "/Contents/MacOS/libvtl-download.so");
         },
         {{"error", "Contents/MacOS/libvtl-download.so"}},
         ""},
        {"missing launcher",
         [](const std::string& app) { std::filesystem::remove(app + "/Contents/MacOS/Tool"); },
         {{"error", "Contents/MacOS/Tool"}},
         ""},
        {"catalogue without a key the launcher shows",
         [](const std::string& app) {
             const std::string path = app + "/Contents/Resources/en.lproj/Localizable.strings";
             std::string text = readFile(path), kept;
             std::istringstream in(text);
             // getline strips the line ends, so they are put back. The search includes the quotes,
             // so a longer key that merely contains this name is kept.
             for (std::string line; std::getline(in, line);)
                 if (line.find("\"DownloadJreError\"") == std::string::npos) kept += line + "\n";
             writeFile(path, kept);
         },
         {{"warning", "DownloadJreError"}},
         "en.lproj/Localizable.strings"},
        {"damaged Info.plist",
         [](const std::string& app) {
             std::string text = readFile(app + "/Contents/Info.plist");
             writeFile(app + "/Contents/Info.plist", text.substr(0, text.size() / 2));
         },
         {{"error", "Contents/Info.plist"}},
         "damaged"},
        {"binary noise as Info.plist",
         [](const std::string& app) {
             // The length is explicit because the bytes include a zero: 8 characters and 4 escapes
             // make 12, whereas a plain C string would stop after 10.
             writeFile(app + "/Contents/Info.plist", std::string("bplist00\x01\xff\x00\x13", 12));
         },
         {{"error", "Contents/Info.plist"}},
         "damaged"},
        {"archive that is a FIFO",
         [&](const std::string& app) {
             // mkfifo fails on an existing path, so the archive goes first. Opening a FIFO for
             // reading normally blocks until a writer comes, so the check has to look at the file
             // type before it opens the file, or this case would hang.
             std::filesystem::remove(app + "/" + archive);
             ASSERT_EQ(::mkfifo((app + "/" + archive).c_str(), 0600), 0);
         },
         {{"error", archive}},
         "not a regular file"},
        {"control characters in a key",
         info([](Dictionary& top, Dictionary&) { top["odd\x1b[31m\nerror: forged"] = PlistValue::boolean(true); }),
         {{"warning", "odd\\x1B[31m\\x0Aerror"}},
         "not a key the launcher knows"},
        {"no bundle at all",
         [](const std::string& app) { std::filesystem::remove_all(app + "/Contents"); },
         {{"error", "Info.plist"}},
         "no application bundle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir fresh;
        const std::string app = fresh / "Tool.app";
        // The -a option keeps file modes and links, so the copy's launcher and modules are as
        // create left them.
        ASSERT_EQ(testsupport::run({"/bin/cp", "-a", dir_->path() + "/Tool.app", app}).status, 0);
        c.plant(app);
        auto r = bundletest::vtlBundle({"check", app});
        EXPECT_EQ(parseFindings(r.out), c.expected) << r.out;
        bool anError = false;
        // The exit status follows the severities: one error makes it 1, while warnings alone leave
        // it at 0.
        for (const Line& l : c.expected) anError |= l.severity == "error";
        EXPECT_EQ(r.status, anError ? 1 : 0) << r.out << r.err;
        if (!c.hint.empty()) {
            EXPECT_NE(r.out.find(c.hint), std::string::npos) << r.out;
        }
        EXPECT_EQ(r.err, "");
        // Matters for the case with an escape and a line feed in a key. The line feed is covered
        // by the set comparison, since a raw one would split the output and add a forged "error"
        // line.
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "a raw control character reached the terminal";
    }
}

// Lists that once ended the tool on libplist's assertion or recursion are an
// Info.plist error like other damage.
TEST_F(CheckTest, HostileInfoPlistIsAnErrorLine) {
    // Each list replaces the whole Info.plist of a fresh copy.
    for (const testsupport::HostilePlist& c : testsupport::hostilePlists("CFBundleName")) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir fresh;
        const std::string app = fresh / "Tool.app";
        ASSERT_EQ(testsupport::run({"/bin/cp", "-a", dir_->path() + "/Tool.app", app}).status, 0);
        writeFile(app + "/Contents/Info.plist", c.bytes);
        auto r = bundletest::vtlBundle({"check", app});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        // The unreadable list must be the sole finding; the check may not go on to report keys as
        // missing from it.
        EXPECT_EQ(parseFindings(r.out), (std::set<Line>{{"error", "Contents/Info.plist"}})) << r.out;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    }
}

TEST_F(CheckTest, UsageAndAPathThatIsNoDirectory) {
    // Status 2 stands for wrong usage, here no path or more than one, as distinct from 1 for a
    // bundle with errors.
    EXPECT_EQ(bundletest::vtlBundle({"check"}).status, 2);
    EXPECT_EQ(bundletest::vtlBundle({"check", "a", "b"}).status, 2);
    // work_ is new and empty, so this path cannot exist. A bad path counts as an error finding,
    // not as wrong usage.
    auto r = bundletest::vtlBundle({"check", work_ / "nothing-here"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("error: " + work_ / "nothing-here" + ": not a directory"), std::string::npos) << r.out;
}

}  // namespace
