/*
 * Follows one UserDefaults object while the preference files under XDG_CONFIG_HOME appear, change
 * and break. Lookups must reflect the file as it is at that moment, a suite counts only once it is
 * added, and a damaged file answers like a missing one. The steps build on each other, so their
 * order matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/UserDefaults.h"
#include "tests/platform/BinaryPlistMaker.h"
#include "tests/support/TestSupport.h"

using platform::PlistValue;
using platform::UserDefaults;
using namespace testsupport;

TEST(UserDefaults, DomainsAreFilesUnderTheConfigDirectory) {
    TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    auto& defaults = UserDefaults::standardUserDefaults();
    EXPECT_EQ(UserDefaults::domainPath("com.vantorell.installations"), dir / "com.vantorell.installations.plist");
    EXPECT_FALSE(defaults.objectForKey("AppleLocale"));

    // The file appears after a lookup has already failed, so the absence must not have been
    // remembered.
    dict({{"AppleLocale", str("de_DE")}}).writeBinaryFile(dir / ".GlobalPreferences.plist");
    EXPECT_EQ(defaults.stringForKey("AppleLocale"), "de_DE");

    // A suite is searched after the global domain, once added.
    dict({{"/com/vantorell/installations/", dict({{"allinstdirsA1", str("/opt/a1")}})}, {"notADict", str("x")}})
        .writeXmlFile(dir / "com.vantorell.installations.plist");
    // The file exists by now, but its suite has not been added yet.
    EXPECT_FALSE(defaults.dictionaryForKey("/com/vantorell/installations/"));
    defaults.addSuiteNamed("com.vantorell.installations");
    auto registry = defaults.dictionaryForKey("/com/vantorell/installations/");
    ASSERT_TRUE(registry);
    EXPECT_EQ(registry->stringForKey("allinstdirsA1"), "/opt/a1");
    // The key is present with a string as its value, which must not pass for a dictionary.
    EXPECT_FALSE(defaults.dictionaryForKey("notADict"));

    // A damaged file is no domain at all.
    writeFile(dir / "com.vantorell.installations.plist", "<plist><dict>");
    EXPECT_FALSE(defaults.dictionaryForKey("/com/vantorell/installations/"));
    // So is one nested too deep for libplist's recursion, with an error line.
    writeFile(dir / "com.vantorell.installations.plist", deepBinaryPlist(100000, "/com/vantorell/installations/"));
    // Capturing starts right before the lookup, so the error line found must come from it.
    StderrCapture log;
    EXPECT_FALSE(defaults.dictionaryForKey("/com/vantorell/installations/"));
    EXPECT_NE(log.text().find("damaged preferences file " + dir / "com.vantorell.installations.plist"),
              std::string::npos);
    ::unsetenv("XDG_CONFIG_HOME");
}
