// The executable in its in-process mode: a real JVM from an argument file,
// the real library's "@" expansion, every bad input, alerts and the log switch.
#include <gtest/gtest.h>

#include "tests/foundation/FoundationSupport.h"
#include "tests/platform/BinaryPlistMaker.h"

namespace {

using foundation::AppFixture;
using foundation::fakeJli;
using foundation::launcherOptions;
using foundation::lines;
using foundation::makeRuntimeAround;
using testsupport::exists;

std::string noMinVersionNotice() { return std::string("Demo: ") + foundation::kNoMinVersionText + "\n"; }

TEST(InProcessLaunch, RealJvmRunsTheProgramOfTheArgumentFile) {
    AppFixture fx;
    testsupport::makeRuntimeBundle(fx.dir / "rt.jdk");
    std::string file =
        fx.argumentFile(lines({fx.dir / "rt.jdk", "-Dvtl.test.exit=7", "-cp", testsupport::javaClassesDir(),
                               "PrintArgs", "a b", "", "\xC3\xBC\xE2\x82\xAC", "-x"}));
    auto options = launcherOptions();
    options.env["LC_ALL"] = "C.UTF-8";  // the JVM decodes its arguments by the locale
    auto r = fx.launch(file, options);
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_NE(r.out.find("arg[0]=a b\narg[1]=\narg[2]=\xC3\xBC\xE2\x82\xAC\narg[3]=-x\narg[4]=\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("java.class.path=" + testsupport::javaClassesDir() + "\n"), std::string::npos);
    EXPECT_FALSE(exists(file));
}

// The library expands "@" files (JVM options and main class included); a
// "@" inside such a file stays literal, since one pass is made.
TEST(InProcessLaunch, RealLibraryExpandsArgumentFiles) {
    AppFixture fx;
    testsupport::makeRuntimeBundle(fx.dir / "rt.jdk");
    testsupport::writeFile(fx.dir / "opts",
                           "-cp " + testsupport::javaClassesDir() + " PrintArgs first \"second arg\" @inner\n");
    testsupport::writeFile(fx.dir / "inner", "must-not-appear\n");
    std::string file = fx.argumentFile(fx.dir / "rt.jdk" + "\n@" + fx.dir / "opts" + "\nlast");
    auto r = fx.launch(file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("arg[0]=first\narg[1]=second arg\narg[2]=@inner\narg[3]=last\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("must-not-appear"), std::string::npos);
}

TEST(InProcessLaunch, NoRuntimeGivesTheMinimumVersionAlert) {
    struct Case {
        const char* name;
        std::optional<std::string> text;  // nullopt: no file at all
    };
    const std::vector<Case> cases = {
        {"missing file", std::nullopt},
        {"empty file", ""},
        {"not UTF-8", "%RT%\n-cp\n\xFF\xFE\n"},
        {"no line feed", "%RT%"},
        {"NUL inside an argument", "%RT%\n-Da=b%NUL%c\nMain\n"},
        {"NUL inside the runtime path", "%RT%%NUL%/elsewhere\nMain\n"},
        {"runtime path where nothing exists", "%DIR%/nothing.jdk\nMain\n"},
        {"runtime path of a plain file", "%DIR%/plain\nMain\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture fx;
        testsupport::makeRuntimeBundle(fx.dir / "rt.jdk");
        testsupport::writeFile(fx.dir / "plain", "x");
        std::string file = fx.dir / "args";
        if (c.text) {
            std::string text = *c.text;
            for (auto [marker, value] : {std::pair<std::string, std::string>{"%RT%", fx.dir / "rt.jdk"},
                                         {"%DIR%", fx.dir.path()},
                                         {"%NUL%", std::string(1, '\0')}})
                for (size_t at; (at = text.find(marker)) != std::string::npos;) text.replace(at, marker.size(), value);
            fx.argumentFile(text);
        }
        auto r = fx.launch(file);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.signaled);
        // Without vtl.minVersion the text that needs no values.
        EXPECT_EQ(testsupport::countOf(r.err, noMinVersionNotice()), 1u) << r.err;
        EXPECT_FALSE(exists(file));
    }
}

TEST(InProcessLaunch, MinimumVersionAlertIsFormattedWhenTheBoundIsSet) {
    AppFixture fx(foundation::InfoKeys{{"vtl.minVersion", "11"}});
    auto r = fx.launch(fx.argumentFile(""));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Demo: Demo needs Java 11 (Demo).\n"), std::string::npos) << r.err;
}

TEST(InProcessLaunch, BindingFailuresGiveTheInternalErrorAlert) {
    struct Case {
        const char* name;
        std::function<void(const std::string& bundle, const std::string& dir)> make;
        std::string reasonStart;
    };
    const std::vector<Case> cases = {
        {"directory without an executable", [](const std::string& b, const std::string&) { testsupport::makeDirs(b); },
         "Could not load JRE from "},
        {"executable missing",
         [](const std::string& b, const std::string&) {
             makeRuntimeAround(b, fakeJli("full"));
             std::remove((b + "/Contents/MacOS/libjli.so").c_str());
         },
         "Could not load JRE from " + std::string()},
        {"executable not loadable",
         [](const std::string& b, const std::string& d) {
             testsupport::writeFile(d + "/garbage",
                                    "\x7f"
                                    "ELF but not really");
             makeRuntimeAround(b, d + "/garbage");
         },
         "The Java runtime at "},
        {"damaged runtime Info.plist",
         [](const std::string& b, const std::string&) {
             makeRuntimeAround(b, fakeJli("full"));
             testsupport::writeFile(b + "/Contents/Info.plist", "bplist00\x01\x02garbage");
         },
         "Could not load JRE from "},
        {"library without JLI_Launch",
         [](const std::string& b, const std::string&) { makeRuntimeAround(b, fakeJli("nolaunch")); },
         "Could not get function pointer for JLI_Launch."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture fx;
        std::string bundle = fx.dir / "rt.jdk";
        c.make(bundle, fx.dir.path());
        auto r = fx.launch(fx.argumentFile(lines({bundle, "Main"})));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_FALSE(r.signaled);
        std::string notice = "Demo: Internal error: " + c.reasonStart;
        EXPECT_EQ(testsupport::countOf(r.err, notice), 1u) << r.err;
        // The exception line is written although VANTORELL_LOG is not set.
        EXPECT_NE(r.err.find("launcher_main [Line "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("app started"), std::string::npos) << "diagnostics must be off";
    }
}

TEST(InProcessLaunch, LibraryWithoutListFunctionsLaunchesTheUnexpandedVector) {
    AppFixture fx;
    makeRuntimeAround(fx.dir / "rt.jdk", fakeJli("nolists"));
    // The runtime's own version text reaches the library, cut at its first "_".
    testsupport::dict({{"CFBundleExecutable", testsupport::str("libjli.so")},
                       {"JavaVM", testsupport::dict({{"JVMVersion", testsupport::str("1.8.0_291")}})}})
        .writeXmlFile(fx.dir / "rt.jdk/Contents/Info.plist");
    auto options = launcherOptions();
    options.env["VANTORELL_LOG"] = "yes";
    auto r = fx.launch(fx.argumentFile(lines({fx.dir / "rt.jdk", "-cp", "@x", "Main"})), options);
    EXPECT_EQ(r.status, 42) << r.err;
    EXPECT_NE(r.err.find("launch [Line "), std::string::npos);
    EXPECT_NE(r.err.find("] @ argument found\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("] did not find all list functions (nil) (nil) (nil) (nil) (nil) (nil)\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("fake JLI_Launch 5 0 (nil) 0 (nil) 1.8.0 1.8.0 java java 0 0 0 0\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("fake argv[0]=" + fx.exe +
                         "\nfake argv[1]=-cp\nfake argv[2]=@x\nfake argv[3]=Main\n"
                         "fake argv[4]=\n"),
              std::string::npos)
        << r.out;
}

TEST(Alerts, DamagedOrMissingApplicationInfoPlistReadsAsEmpty) {
    for (bool damaged : {true, false}) {
        SCOPED_TRACE(damaged ? "damaged" : "missing");
        AppFixture fx;
        std::string plist = fx.app + "/Contents/Info.plist";
        if (damaged) testsupport::writeFile(plist, "<?xml version=\"1.0\"?><plist><dict><key>x");
        else std::remove(plist.c_str());
        auto r = fx.launch(fx.argumentFile(""));
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.signaled);
        EXPECT_NE(r.err.find(plist), std::string::npos) << "an error line names the file: " << r.err;
        // No CFBundleName: a notice without a title.
        EXPECT_NE(r.err.find("\n" + std::string(foundation::kNoMinVersionText) + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Demo: "), std::string::npos) << r.err;
    }
}

// A hostile list in every place the launcher reads one (the application's
// Info.plist and catalogue, the global preferences, the runtime's Info.plist)
// reads as damaged: the run ends with its alert, never on a signal.
TEST(Alerts, HostilePropertyListsEverywhereEndTheRunWithItsAlert) {
    for (const testsupport::HostilePlist& c : testsupport::hostilePlists("CFBundleName")) {
        SCOPED_TRACE(c.name);
        AppFixture fx;
        testsupport::makeRuntimeBundle(fx.dir / "rt.jdk");
        for (const std::string& place :
             {fx.app + "/Contents/Info.plist", fx.app + "/Contents/Resources/en.lproj/Localizable.strings",
              fx.dir / "config/.GlobalPreferences.plist", fx.dir / "rt.jdk/Contents/Info.plist"})
            testsupport::writeFile(place, c.bytes);
        auto options = launcherOptions();
        options.env["XDG_CONFIG_HOME"] = fx.dir / "config";
        auto r = fx.launch(
            fx.argumentFile(lines({fx.dir / "rt.jdk", "-cp", testsupport::javaClassesDir(), "PrintArgs"})), options);
        EXPECT_FALSE(r.signaled) << r.err;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("damaged Info.plist at " + fx.app + "/Contents/Info.plist"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
}

TEST(Alerts, CatalogueMissingAtBaseDirGivesOnlyTheLogLine) {
    AppFixture fx(foundation::InfoKeys{{"vtl.baseDir", "/nonexistent/vtl-test-base"}});
    auto r = fx.launch(fx.argumentFile(""));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("displayError [Line "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("] message AppleJavaMinVersionError not found\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Demo: "), std::string::npos) << "no notice expected: " << r.err;
    EXPECT_EQ(r.err.find("needs Java"), std::string::npos) << r.err;
}

TEST(Alerts, CatalogueAtBaseDirWithTheApplicationPackageReplaced) {
    AppFixture fx(foundation::InfoKeys{{"vtl.baseDir", "$APP_PACKAGE/Contents"}});
    // A flat bundle: its string tables at its top level.
    foundation::writeStrings(fx.app + "/Contents/.vantorell/Messages.bundle/en.lproj/Localizable.strings",
                             {{"AppleJavaMinVersionError", "From the base directory."}});
    auto r = fx.launch(fx.argumentFile(""));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Demo: From the base directory.\n"), std::string::npos) << r.err;
}

// An application's own text with values to fill, and no vtl.minVersion: as
// with the built-in text, the one that reads without values, never a raw "%@".
TEST(Alerts, OwnTextWithValuesAndNoMinimumGivesTheTextWithoutValues) {
    const std::pair<const char*, const char*> cases[] = {
        {"%2$@ needs Java %1$@.", "Demo: No suitable Java runtime was found on this computer.\n"},
        {"Needs %@", "Demo: No suitable Java runtime was found on this computer.\n"},
        {"No Java found for Demo.", "Demo: No Java found for Demo.\n"},
    };
    for (const auto& [own, shown] : cases) {
        SCOPED_TRACE(own);
        AppFixture fx;
        foundation::writeStrings(fx.app + "/Contents/Resources/en.lproj/Localizable.strings",
                                 {{"AppleJavaMinVersionError", own}});
        auto r = fx.launch(fx.argumentFile(""));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(shown), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("%@"), std::string::npos) << r.err;
    }
}

// A catalogue's text reaches the terminal as valid UTF-8 that cannot drive it.
TEST(Alerts, CatalogueTextIsShownSafelyOnStandardError) {
    AppFixture fx;
    foundation::writeStrings(fx.app + "/Contents/Resources/en.lproj/Localizable.strings",
                             {{"AppleJavaMinVersionError", "Needs\x1B[2J\tJava\xFF\x07"}});
    auto r = fx.launch(fx.argumentFile(""));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Demo: Needs\\x1B[2J\tJava\xEF\xBF\xBD\\x07\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1B'), std::string::npos) << r.err;
}

TEST(Alerts, KeyWithoutEntryShowsTheBuiltInText) {
    AppFixture fx({}, false);
    auto r = fx.launch(fx.argumentFile(""));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Demo: No suitable Java runtime was found on this computer.\n"), std::string::npos) << r.err;
}

// Diagnostic lines only when VANTORELL_LOG is exactly "yes".
TEST(DiagnosticLog, WrittenOnlyForExactlyYes) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {std::nullopt, false}, {"yes", true},   {"YES", false}, {"Yes", false},
        {"1", false},          {"yes ", false}, {"", false},
    };
    AppFixture fx;
    for (const auto& [value, enabled] : cases) {
        SCOPED_TRACE(value.value_or("(unset)"));
        auto options = launcherOptions();
        options.env["VANTORELL_LOG"] = value;
        std::string file = fx.argumentFile("");
        auto r = fx.launch(file, options);
        EXPECT_EQ(r.status, 1);
        bool hasLines = r.err.find("main [Line ") != std::string::npos;
        EXPECT_EQ(hasLines, enabled) << r.err;
        if (enabled) {
            EXPECT_NE(r.err.find("] app started 3\n"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("] arg __vtl_invoke_other\n"), std::string::npos);
            EXPECT_NE(r.err.find("] arg " + file + "\n"), std::string::npos);
            EXPECT_NE(r.err.find("] invoke other " + file + " 0x"), std::string::npos);
            EXPECT_NE(r.err.find("launcher_main [Line "), std::string::npos);
            EXPECT_NE(r.err.find("] invoke other arguments ("), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("] no suitable JRE found.\n"), std::string::npos);
        }
    }
}

}  // namespace
