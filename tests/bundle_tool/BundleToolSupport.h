// Running vtl-bundle and editing the bundles it makes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/PlistValue.h"
#include "tests/support/TestSupport.h"

namespace bundletest {

// The options of a vtl-bundle run: o with the test support's child
// environment in dir (o's own entries win), so that the tool never sees the
// user's real home, cache or data directories.
inline testsupport::ProcessOptions toolOptions(const std::string& dir, testsupport::ProcessOptions o = {}) {
    o.env = testsupport::childEnvironment(dir, o.env);
    return o;
}

// Runs vtl-bundle with these arguments, in a private environment of its own.
inline testsupport::ProcessResult vtlBundle(std::vector<std::string> args, const testsupport::ProcessOptions& o = {}) {
    args.insert(args.begin(), VTL_BUNDLE_PATH);
    testsupport::TempDir dir;
    return testsupport::run(args, toolOptions(dir.path(), o));
}

// A directory that passes for a runtime home: bin/java and a release file.
inline void makeFakeRuntime(const std::string& home) {
    testsupport::PlainHomeOptions o;
    o.modules = true;
    testsupport::makePlainHome(home, o);
}

// A jar (a zip archive) at path holding the named entries, each holding its name.
inline void writeJar(const std::string& path, const std::vector<std::string>& entries) {
    std::vector<std::string> argv = {"/usr/bin/env", "python3", "-c",
                                     "import sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                     "    for n in sys.argv[2:]: z.writestr(n, n)\n",
                                     path};
    argv.insert(argv.end(), entries.begin(), entries.end());
    testsupport::makeDirs(path.substr(0, path.rfind('/')));
    auto r = testsupport::run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
}

using Dictionary = platform::PlistValue::Dictionary;

// Rewrites the bundle's Info.plist through `edit` (top level, JavaVM).
inline void editInfo(const std::string& app, const std::function<void(Dictionary&, Dictionary&)>& edit) {
    const std::string path = app + "/Contents/Info.plist";
    Dictionary top = *platform::PlistValue::readFile(path)->dictionaryValue();
    Dictionary javaVM;
    if (auto it = top.find("JavaVM"); it != top.end() && it->second.dictionaryValue())
        javaVM = *it->second.dictionaryValue();
    edit(top, javaVM);
    if (top.count("JavaVM") && top["JavaVM"].isDictionary()) top["JavaVM"] = platform::PlistValue::dictionary(javaVM);
    ASSERT_TRUE(platform::PlistValue::dictionary(top).writeXmlFile(path));
}

}  // namespace bundletest
