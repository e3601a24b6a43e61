// Options files and the descriptor's option lists: line kinds, class-path
// directives, includes (relative, quoted, missing, cyclic, deep) and bad files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "mac_installer/Launcher.h"
#include "platform/PlistValue.h"
#include "tests/config/ConfigTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::PlistValue;
using testsupport::TempDir;
using testsupport::writeFile;
using Strings = std::vector<std::string>;
using OptString = std::optional<std::string>;

// Each test writes its files below a temporary directory and reads them through a Launcher.
// GoogleTest builds a new fixture for each test, so options starts empty and launcher has read
// nothing. Within one test both accumulate, so tests clear options between reads and construct
// another Launcher where the bounds on files and bytes must start afresh.
class OptionsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        configtest::enableDiagnostics();
        ::setenv("VTL_CFG_VAR", "value", 1);
        ::setenv("VTL_CFG_DIRECTIVE", "-classpath/a ", 1);
        ::unsetenv("VTL_CFG_UNSET");
        // The bundle lies in a directory of its own below dir, so that Apps/ can hold files beside
        // it. PredefinedOptions needs this, as its relative includes start from the directory that
        // contains the bundle.
        bundle = dir / "Apps/App.app";
        testsupport::makeDirs(bundle);
    }

    // Appends to the fixture's options and returns the class path that results. Without a second
    // argument there is no class path at all, which is not the same as an empty one.
    OptString read(const std::string& path, OptString classPath = std::nullopt) {
        return launcher.readOptionsFile(path, options, std::move(classPath), bundle);
    }

    // Names the variables that SetUp and the tests change. As a member it is constructed before
    // SetUp runs, so before the first setenv, and as the first member it is destroyed after the
    // others.
    configtest::ProcessStateGuard state{{"LANG", "HOME", "VTL_CFG_VAR", "VTL_CFG_DIRECTIVE", "VTL_CFG_UNSET"}};
    TempDir dir;
    std::string bundle;
    Launcher launcher;
    Strings options;
};

// One options file with the class path before and after it. An absent class path and an empty one
// are different inputs: "-classpath/p x" gives "x" for the first and "x:" for the second, since
// the separator is added whenever a class path exists.
struct LineCase {
    const char* name;
    std::string text;
    OptString classPathBefore;
    Strings expectedOptions;
    OptString expectedClassPath;
};

TEST_F(OptionsFileTest, LineKindsAndClassPathDirectives) {
    // In the sequence row the class path goes from "a" to "a:b", then "c:a:b", then "c:a:b:d". In
    // the variables row VTL_CFG_DIRECTIVE holds "-classpath/a " with its blank, so the line
    // becomes a directive only because replacement comes first; the unset variable stays as
    // written.
    const std::vector<LineCase> cases = {
        {"comment, empty line and append",
         "-Xmx512m\n#-Xms1g\n\n-classpath/a extra.jar\n",
         "lib/app.jar",
         {"-Xmx512m"},
         "lib/app.jar:extra.jar"},
        {"CR LF line ends",
         "-Xmx512m\r\n#-Xms1g\r\n\r\n-classpath/a extra.jar\r\n",
         "lib/app.jar",
         {"-Xmx512m"},
         "lib/app.jar:extra.jar"},
        {"CR line ends, no final line end", "-Da=1\r-Db=2", std::nullopt, {"-Da=1", "-Db=2"}, std::nullopt},
        {"blanks at both ends are kept",
         "  -Xss2m\n-Dx=end \t\n\t-Dy\n",
         std::nullopt,
         {"  -Xss2m", "-Dx=end \t", "\t-Dy"},
         std::nullopt},
        {"# after blanks is no comment", "  #-Dz\n#\n", std::nullopt, {"  #-Dz"}, std::nullopt},
        {"-classpath replaces", "-classpath a.jar:b.jar\n", "old.jar", {}, "a.jar:b.jar"},
        {"-classpath with empty rest", "-classpath \n", "old.jar", {}, ""},
        {"prepend", "-classpath/p first.jar\n", "lib/app.jar", {}, "first.jar:lib/app.jar"},
        {"prepend without class path", "-classpath/p first.jar\n", std::nullopt, {}, "first.jar"},
        {"append without class path", "-classpath/a last.jar\n", std::nullopt, {}, "last.jar"},
        {"prepend to empty class path", "-classpath/p x\n", "", {}, "x:"},
        {"append to empty class path", "-classpath/a x\n", "", {}, ":x"},
        {"directives in sequence",
         "-classpath a\n-classpath/a b\n-classpath/p c\n-classpath/a d\n",
         std::nullopt,
         {},
         "c:a:b:d"},
        {"prefixes need their blank",
         "-classpath\n-classpath/a\n-classpathx y\n-include-options\n",
         "cp",
         {"-classpath", "-classpath/a", "-classpathx y", "-include-options"},
         "cp"},
        {"variables replaced before classifying",
         "-Dv=${VTL_CFG_VAR}\n-classpath/a ${VTL_CFG_VAR}.jar\n${VTL_CFG_DIRECTIVE}z.jar\n-Du=${VTL_CFG_UNSET}\n",
         "cp",
         {"-Dv=value", "-Du=${VTL_CFG_UNSET}"},
         "cp:value.jar:z.jar"},
        {"quotes are not special in options", "-Dq=\"a b\"\n", std::nullopt, {"-Dq=\"a b\""}, std::nullopt},
        {"valid multi-byte text",
         "-Dname=Z\xC3\xBCrich\xE2\x82\xAC\xF0\x9D\x84\x9E\n",
         std::nullopt,
         {"-Dname=Z\xC3\xBCrich\xE2\x82\xAC\xF0\x9D\x84\x9E"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reading appends, so the options of the previous row would otherwise show up in this one.
        options.clear();
        writeFile(dir / "case.vmoptions", c.text);
        // The read inside this check also fills options, so it has to come before the comparison
        // of the options.
        EXPECT_EQ(read(dir / "case.vmoptions", c.classPathBefore), c.expectedClassPath);
        EXPECT_EQ(options, c.expectedOptions);
    }
}

// CR and LF each end a piece, so the text gives four: "#c", an empty one, "-Dx" and another empty
// one. Comments and empty pieces are logged although they add no option.
TEST_F(OptionsFileTest, EveryPieceIsLoggedBeforeItIsClassified) {
    writeFile(dir / "a.vmoptions", "#c\r\n-Dx\n");
    testsupport::StderrCapture log;
    read(dir / "a.vmoptions");
    std::string text = log.text();
    EXPECT_NE(text.find("readOptionsFile [Line "), std::string::npos);
    EXPECT_NE(text.find("] option file " + (dir / "a.vmoptions")), std::string::npos) << text;
    // The line end in the pattern makes it match a whole piece. Without it, the search for an
    // empty piece below would count every logged option.
    EXPECT_EQ(testsupport::countOf(text, "] option #c\n"), 1u) << text;
    EXPECT_EQ(testsupport::countOf(text, "] option \n"), 2u) << text;  // between CR and LF, and after the end
    EXPECT_EQ(testsupport::countOf(text, "] option -Dx\n"), 1u) << text;
}

TEST_F(OptionsFileTest, AbsentPathLeavesEverythingAsItWas) {
    options = {"-Dkeep"};
    // Called directly because read() takes a path that is always present. Without a path the class
    // path comes back as given, whether set or absent.
    EXPECT_EQ(launcher.readOptionsFile(std::nullopt, options, "cp", bundle), OptString("cp"));
    EXPECT_EQ(launcher.readOptionsFile(std::nullopt, options, std::nullopt, bundle), std::nullopt);
    EXPECT_EQ(options, Strings{"-Dkeep"});
}

// Files that cannot contribute add nothing, and the including file goes on.
TEST_F(OptionsFileTest, BadFilesContributeNothing) {
    // 0xFF occurs nowhere in UTF-8, so the very first byte is already invalid.
    writeFile(dir / "bad/not-utf8-lead.vmoptions", "\xFF\xFE-Dbad\n");
    // C0 AF is a two-byte form of "/", which UTF-8 allows only as one byte. The valid "-Dbad" line
    // before it must not come through either: a file is rejected as a whole, not from the bad byte
    // on.
    writeFile(dir / "bad/not-utf8-overlong.vmoptions", "-Dbad\n\xC0\xAF\n");
    // ED A0 80 would encode U+D800, a surrogate, which UTF-8 excludes.
    writeFile(dir / "bad/not-utf8-surrogate.vmoptions", "-Dbad=\xED\xA0\x80\n");
    // F4 90 80 80 would encode U+110000, one past the last code point, U+10FFFF.
    writeFile(dir / "bad/not-utf8-too-high.vmoptions", "-Dbad=\xF4\x90\x80\x80\n");
    // E2 announces three bytes, but the file ends after two.
    writeFile(dir / "bad/not-utf8-truncated.vmoptions", "-Dbad=\xE2\x82");
    writeFile(dir / "bad/not-utf8-stray.vmoptions", "-Dbad=\x80\n");
    writeFile(dir / "bad/empty.vmoptions", "");
    testsupport::makeDirs(dir / "bad/directory.vmoptions");
    ASSERT_EQ(::mkfifo((dir / "bad/fifo.vmoptions").c_str(), 0644), 0);  // opening it would wait for a writer
    std::string main;
    // Each include is followed by a marker option of its own, so an include that stopped the
    // including file, or let "-Dbad" through, shows up by name in the list of options. The
    // directive at the end shows that the class path also survives all ten includes.
    for (auto name : {"missing", "not-utf8-lead", "not-utf8-overlong", "not-utf8-surrogate", "not-utf8-too-high",
                      "not-utf8-truncated", "not-utf8-stray", "empty", "directory", "fifo"}) {
        main += "-include-options bad/" + std::string(name) + ".vmoptions\n-Dafter." + name + "\n";
    }
    writeFile(dir / "main.vmoptions", main + "-classpath/a tail.jar\n");
    EXPECT_EQ(read(dir / "main.vmoptions", "cp"), OptString("cp:tail.jar"));
    EXPECT_EQ(options, (Strings{"-Dafter.missing", "-Dafter.not-utf8-lead", "-Dafter.not-utf8-overlong",
                                "-Dafter.not-utf8-surrogate", "-Dafter.not-utf8-too-high", "-Dafter.not-utf8-truncated",
                                "-Dafter.not-utf8-stray", "-Dafter.empty", "-Dafter.directory", "-Dafter.fifo"}));
    // The bad files as the top-level file: the class path comes back unchanged.
    for (auto name : {"missing", "not-utf8-lead", "empty", "directory", "fifo"}) {
        options.clear();
        EXPECT_EQ(read(dir / ("bad/" + std::string(name) + ".vmoptions"), "cp"), OptString("cp")) << name;
        EXPECT_TRUE(options.empty()) << name;
    }
}

TEST_F(OptionsFileTest, UnreadableFileContributesNothing) {
    // Mode 0000 denies reading to the owner too. Both lines of the file would be visible if it
    // were read: one as an option, the other by replacing the class path.
    writeFile(dir / "secret.vmoptions", "-Dsecret\n-classpath x\n", 0000);
    writeFile(dir / "main.vmoptions", "-include-options secret.vmoptions\n-Dafter\n");
    ::chmod(dir.path().c_str(), 0755);
    // Root reads any file; take another identity for the read itself.
    bool dropped = false;
    if (::geteuid() == 0) {
        // Only the effective user changes. The real user ID stays 0, which is what permits the
        // switch back after the read.
        ASSERT_EQ(::seteuid(65534), 0);
        dropped = true;
    }
    // The result is kept and compared later, so that nothing but the read runs under the other
    // identity.
    OptString cp = read(dir / "main.vmoptions", "cp");
    if (dropped) {
        ASSERT_EQ(::seteuid(0), 0);
    }
    EXPECT_EQ(cp, OptString("cp"));
    EXPECT_EQ(options, Strings{"-Dafter"});
}

// An include acts as if its lines stood in place of the directive: its options land between those
// around it, and the class path goes into the included file and comes back changed.
TEST_F(OptionsFileTest, IncludesLandAtTheirPlaceAndCarryTheClassPath) {
    std::string conf = dir / "etc/app";
    writeFile(conf + "/main.vmoptions",
              "-Dbefore\n-include-options \"sub dir/inc.vmoptions\"\n-Dmiddle\n-include-options " + dir.path() +
                  "/abs.vmoptions\n-Dafter\n-classpath/a main.jar\n");
    writeFile(conf + "/sub dir/inc.vmoptions", "-Dinc\n-classpath/p inc.jar\n-include-options deeper.vmoptions\n");
    writeFile(conf + "/sub dir/deeper.vmoptions", "-Ddeeper\n");  // relative to the including file's directory
    writeFile(dir / "abs.vmoptions", "-Dabs\n-classpath abs.jar\n");
    // The class path goes from "start.jar" to "inc.jar:start.jar" in the first include, is
    // replaced by "abs.jar" in the second, and gets "main.jar" at the end.
    EXPECT_EQ(read(conf + "/main.vmoptions", "start.jar"), OptString("abs.jar:main.jar"));
    EXPECT_EQ(options, (Strings{"-Dbefore", "-Dinc", "-Ddeeper", "-Dmiddle", "-Dabs", "-Dafter"}));

    // Without the absolute include the prepended entry survives.
    options.clear();
    writeFile(conf + "/two.vmoptions", "-include-options \"sub dir/inc.vmoptions\"\n-classpath/a two.jar\n");
    EXPECT_EQ(read(conf + "/two.vmoptions", "start.jar"), OptString("inc.jar:start.jar:two.jar"));
}

// The bundle marker and a leading "~" are expanded both in the path handed to the launcher and in
// the path of an include. HOME points into dir, so the real home directory plays no part.
TEST_F(OptionsFileTest, PathsExpandBundleAndHome) {
    ::setenv("HOME", (dir / "home").c_str(), 1);
    writeFile(dir / "home/user.vmoptions", "-Duser\n");
    writeFile(dir / "Apps/App.app/Contents/bundle.vmoptions", "-Dbundle\n-include-options ~/user.vmoptions\n");
    // No line in these files touches the class path, so it stays absent rather than becoming
    // empty.
    EXPECT_EQ(read("$APP_PACKAGE/Contents/bundle.vmoptions"), std::nullopt);
    EXPECT_EQ(options, (Strings{"-Dbundle", "-Duser"}));
    options.clear();
    read("~/user.vmoptions");
    EXPECT_EQ(options, Strings{"-Duser"});
}

// Quotes are removed only as a pair. With an opening quote alone, the quote is part of the file
// name, which is why a file of that odd name is created. A single quote character does not count
// as both ends; it names a file that does not exist and adds nothing.
TEST_F(OptionsFileTest, QuotesNeedBothEnds) {
    writeFile(dir / "\"half.vmoptions", "-Dhalf\n");
    writeFile(dir / "plain.vmoptions", "-Dplain\n");
    writeFile(dir / "main.vmoptions",
              "-include-options \"half.vmoptions\n-include-options \"plain.vmoptions\"\n-include-options \"\n");
    read(dir / "main.vmoptions");
    EXPECT_EQ(options, (Strings{"-Dhalf", "-Dplain"}));
}

// The file is still open when its own include line comes up, so that include is passed over and
// the lines after it still count. The class path gets "x.jar" once, not twice.
TEST_F(OptionsFileTest, FileIncludingItselfIsReadOnce) {
    writeFile(dir / "self.vmoptions", "-Done\n-include-options self.vmoptions\n-classpath/a x.jar\n-Dtwo\n");
    testsupport::StderrCapture log;
    EXPECT_EQ(read(dir / "self.vmoptions", "cp"), OptString("cp:x.jar"));
    std::string text = log.text();
    EXPECT_EQ(options, (Strings{"-Done", "-Dtwo"}));
    EXPECT_EQ(testsupport::countOf(text, "options file " + (dir / "self.vmoptions") + " is already being read"), 1u)
        << text;
}

// The link makes b reachable by a second path, so comparing path texts would not notice that it is
// already open. After both refusals in c the files finish from the inside out, which gives "-Dc2",
// "-Db2", "-Da2".
TEST_F(OptionsFileTest, RingOfIncludesIsCutWhereItCloses) {
    // a -> b -> c -> a, with c also reaching b under another name (a link).
    std::filesystem::create_directory_symlink(dir.path(), dir / "alias");
    writeFile(dir / "a.vmoptions", "-Da1\n-include-options b.vmoptions\n-Da2\n");
    writeFile(dir / "b.vmoptions", "-Db1\n-include-options c.vmoptions\n-Db2\n");
    writeFile(dir / "c.vmoptions", "-Dc1\n-include-options a.vmoptions\n-include-options alias/b.vmoptions\n-Dc2\n");
    testsupport::StderrCapture log;
    read(dir / "a.vmoptions");
    std::string text = log.text();
    EXPECT_EQ(options, (Strings{"-Da1", "-Db1", "-Dc1", "-Dc2", "-Db2", "-Da2"}));
    EXPECT_EQ(testsupport::countOf(text, (dir / "a.vmoptions") + " is already being read"), 1u) << text;
    // The message names the path by which the file was reached this time, not the one under which
    // it was opened.
    EXPECT_EQ(testsupport::countOf(text, (dir / "alias/b.vmoptions") + " is already being read"), 1u) << text;
}

// Only files still open count as a cycle. The first include has ended when the second begins, so
// its options and its class-path entry are added again, without removing duplicates.
TEST_F(OptionsFileTest, SameFileTwiceInSequenceIsNoCycle) {
    writeFile(dir / "common.vmoptions", "-Dcommon\n-classpath/a c.jar\n");
    writeFile(dir / "main.vmoptions", "-include-options common.vmoptions\n-include-options common.vmoptions\n");
    EXPECT_EQ(read(dir / "main.vmoptions", "cp"), OptString("cp:c.jar:c.jar"));
    EXPECT_EQ(options, (Strings{"-Dcommon", "-Dcommon"}));
}

// Includes are followed without recursion, up to 1000 files in a launch; the
// files already open still give their remaining lines.
TEST_F(OptionsFileTest, ChainOfIncludesIsReadUpToTheLaunchBound) {
    // A chain of 1001 is the file read directly plus exactly 1000 includes, so it just fits. With
    // 1002, the last file is refused.
    for (int depth : {1001, 1002}) {
        SCOPED_TRACE(depth);
        for (int i = 0; i < depth; ++i) {
            // One option stands before the include and one after it, so the result shows both how
            // deep the reading went and that each open file was finished.
            std::string body = "-Db" + std::to_string(i) + "\n";
            if (i + 1 < depth) body += "-include-options f" + std::to_string(i + 1) + "\n";
            body += "-Da" + std::to_string(i) + "\n";
            writeFile(dir / ("chain" + std::to_string(depth) + "/f" + std::to_string(i)), body);
        }
        logStatus.store(2);  // thousands of diagnostic lines would only slow this down
        // The includes are counted per Launcher; the first chain alone uses up the 1000.
        Launcher fresh;
        options.clear();
        testsupport::StderrCapture log;
        fresh.readOptionsFile(dir / ("chain" + std::to_string(depth) + "/f0"), options, std::nullopt, bundle);
        const std::string text = log.text();
        constexpr int read = 1001;
        // Stops the test here on a wrong size, because the loop below indexes up to 2 * read - 1.
        ASSERT_EQ(options.size(), size_t(2 * read));
        for (int i = 0; i < read; ++i) {
            ASSERT_EQ(options[i], "-Db" + std::to_string(i));
            // The options after the includes come in reverse order: "-Da0" is last, at index 2001,
            // and "-Da1000" is at index 1001, right after "-Db1000".
            ASSERT_EQ(options[2 * read - 1 - i], "-Da" + std::to_string(i));
        }
        EXPECT_EQ(testsupport::countOf(text, "more than 1000 options files through -include-options"),
                  depth > read ? 1u : 0u)
            << text;
    }
}

// Files including the next one twice: 2^24 reads without the bound.
TEST_F(OptionsFileTest, DoublingIncludesStopAtTheFileBound) {
    constexpr int files = 25;
    // Each file has exactly one option, so the number of options equals the number of files read.
    for (int i = 0; i < files; ++i) {
        std::string body = "-D" + std::to_string(i) + "\n";
        if (i + 1 < files)
            body +=
                "-include-options d" + std::to_string(i + 1) + "\n-include-options d" + std::to_string(i + 1) + "\n";
        writeFile(dir / ("doubling/d" + std::to_string(i)), body);
    }
    logStatus.store(2);
    testsupport::StderrCapture log;
    read(dir / "doubling/d0");
    const std::string text = log.text();
    EXPECT_EQ(options.size(), 1001u);  // the file read directly and the 1000 included ones
    // The files still open go on to meet further includes after the bound is reached, yet the
    // message appears just once.
    EXPECT_EQ(testsupport::countOf(text, "more than 1000 options files through -include-options"), 1u) << text;
}

// The bounds hold for the whole launch: the files read directly are not
// counted, the files they include are, across all of them; a later launch
// starts afresh.
TEST_F(OptionsFileTest, BoundsCountTheWholeLaunch) {
    writeFile(dir / "leaf.vmoptions", "-Dleaf\n");
    std::string many;
    // 600 includes fit one launch, but two reads ask for 1200. The second read gets 400 of its
    // leaves and then still reaches its own "-Dlast".
    for (int i = 0; i < 600; ++i) many += "-include-options leaf.vmoptions\n";
    writeFile(dir / "many.vmoptions", many + "-Dlast\n");
    logStatus.store(2);
    testsupport::StderrCapture log;
    read(dir / "many.vmoptions");
    read(dir / "many.vmoptions");
    const std::string text = log.text();
    EXPECT_EQ(std::count(options.begin(), options.end(), "-Dleaf"), 1000);
    EXPECT_EQ(std::count(options.begin(), options.end(), "-Dlast"), 2);
    EXPECT_EQ(testsupport::countOf(text, "more than 1000 options files"), 1u) << text;
    options.clear();
    Launcher later;
    later.readOptionsFile(dir / "many.vmoptions", options, std::nullopt, bundle);
    // 600 leaves and one "-Dlast": the new Launcher has the full count again, although it runs in
    // the same process.
    EXPECT_EQ(options.size(), 601u);
}

// 16 MiB in all, comments included; a file read twice counts twice.
TEST_F(OptionsFileTest, BytesReadAreBoundedInAll) {
    const std::string comments = [] {
        // "#", 1022 filler characters and the line end make 1024 bytes, so 9 * 1024 lines are 9
        // MiB.
        std::string line = "#" + std::string(1022, 'x') + "\n";
        std::string out;
        for (int i = 0; i < 9 * 1024; ++i) out += line;
        return out;  // 9 MiB
    }();
    writeFile(dir / "nine.vmoptions", comments + "-Dnine\n");
    // 18 MiB, which passes the bound in a single file. The option stands at the end, after the
    // comments.
    writeFile(dir / "huge.vmoptions", comments + comments + "-Dhuge\n");
    writeFile(dir / "small.vmoptions", "-Dsmall\n");
    struct Case {
        const char* name;
        std::string text;
        Strings expected;
    };
    // In the first row small.vmoptions is not read either: once the bound is passed, later
    // includes add nothing, however short. In the second row 9 MiB fit, and the second reading
    // would make 18.
    const Case cases[] = {
        {"one huge file",
         "-Da\n-include-options huge.vmoptions\n-Db\n-include-options small.vmoptions\n",
         {"-Da", "-Db"}},
        {"one file twice",
         "-include-options nine.vmoptions\n-include-options nine.vmoptions\n-Dz\n",
         {"-Dnine", "-Dz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "main.vmoptions", c.text);
        // The bytes are counted per Launcher, so each row needs its own.
        Launcher fresh;
        options.clear();
        testsupport::StderrCapture log;
        fresh.readOptionsFile(dir / "main.vmoptions", options, std::nullopt, bundle);
        const std::string text = log.text();
        EXPECT_EQ(options, c.expected);
        EXPECT_EQ(testsupport::countOf(text, "more than 16 MiB read from options files"), 1u) << text;
    }
    // The bound is on the launch, not on one file: a file read directly is bounded too.
    options.clear();
    // The fixture's launcher has read nothing so far, so this file alone passes the bound.
    read(dir / "huge.vmoptions");
    EXPECT_TRUE(options.empty());
}

// In the descriptor's list only "-include-options" is a directive; "-classpath/a goes.jar" stays
// an ordinary option. Within an included file the class-path directives do work, so "beside.jar"
// reaches the class path and "goes.jar" does not.
TEST_F(OptionsFileTest, PredefinedOptions) {
    ::setenv("HOME", (dir / "home").c_str(), 1);
    writeFile(dir / "Apps/beside.vmoptions", "-Dbeside\n-classpath/a beside.jar\n");
    writeFile(dir / "abs.vmoptions", "-Dabs\n");
    writeFile(dir / "home/home.vmoptions", "-Dhome\n");
    writeFile(dir / "Apps/App.app/Contents/in-bundle.vmoptions", "-Din-bundle\n");
    // The include's rest is not passed through variable replacement: this is a
    // directory literally named so.
    writeFile(dir / "Apps/${VTL_CFG_VAR}/literal.vmoptions", "-Dliteral\n");
    // Entries that are not strings and includes that cannot be read are passed over, and the rest
    // keep their order. Blanks around an option are kept.
    PlistValue list = PlistValue::array({
        testsupport::str("-Xmx1g"),
        testsupport::str("-include-options \"beside.vmoptions\""),
        PlistValue::integer(42),
        testsupport::str("-classpath/a goes.jar"),
        PlistValue::dictionary({}),
        testsupport::str("-Dv=${VTL_CFG_VAR}"),
        testsupport::str("-include-options " + (dir / "abs.vmoptions")),
        testsupport::str("-include-options ~/home.vmoptions"),
        testsupport::str("-include-options $APP_PACKAGE/Contents/in-bundle.vmoptions"),
        testsupport::str("-include-options ${VTL_CFG_VAR}/literal.vmoptions"),
        testsupport::str("-include-options missing.vmoptions"),
        testsupport::str("  -Dspaced "),
    });
    testsupport::StderrCapture log;
    OptString cp = launcher.addPredefinedOptions(list, options, bundle, "cp");
    std::string text = log.text();
    EXPECT_EQ(cp, OptString("cp:beside.jar"));
    EXPECT_EQ(options, (Strings{"-Xmx1g", "-Dbeside", "-classpath/a goes.jar", "-Dv=value", "-Dabs", "-Dhome",
                                "-Din-bundle", "-Dliteral", "  -Dspaced "}));
    EXPECT_NE(text.find("option 42 is not a string; passed over"), std::string::npos) << text;
}

// An empty value, a lone string and an empty list all add nothing. The class path comes back as
// given, with absent and empty still told apart.
TEST_F(OptionsFileTest, PredefinedOptionsThatAreNoList) {
    options = {"-Dkeep"};
    EXPECT_EQ(launcher.addPredefinedOptions(PlistValue(), options, bundle, "cp"), OptString("cp"));
    EXPECT_EQ(launcher.addPredefinedOptions(testsupport::str("-Xmx1g"), options, bundle, std::nullopt), std::nullopt);
    EXPECT_EQ(launcher.addPredefinedOptions(PlistValue::array({}), options, bundle, ""), OptString(""));
    EXPECT_EQ(options, Strings{"-Dkeep"});
}

}  // namespace
