// The key reference and the check command's key list are one list, and that
// list is what the launcher's sources read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "bundle_tool/Keys.h"
#include "mac_installer/BuiltinTexts.h"
#include "tests/support/TestSupport.h"

namespace {

using Row = std::tuple<std::string, std::string, std::string>;  // section, key, type

// The first two cells of every table row under a "## " heading, the key in backticks.
std::set<Row> referenceRows() {
    std::ifstream in(std::string(VTL_SOURCE_DIR) + "/docs/INFO-PLIST.md");
    std::set<Row> rows;
    std::string line, section;
    static const std::regex row(R"(^\| `([^`]+)` \| ([^|]*?) \|)");
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) section = line.substr(3);
        std::smatch m;
        if (std::regex_search(line, m, row)) rows.emplace(section, m[1], m[2]);
    }
    return rows;
}

std::string sectionOf(const bundle::KeyInfo& key) {
    if (!key.readByLauncher) return "For the author's records";
    return key.dictionary == bundle::kJavaVM ? "Inside JavaVM" : "Top level";
}

std::string launcherSources() {
    std::string all;
    for (const char* dir : {"mac_installer", "platform"})
        for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(VTL_SOURCE_DIR) + "/" + dir))
            if (e.path().extension() == ".cpp" || e.path().extension() == ".h")
                all += testsupport::readFile(e.path().string());
    return all;
}

TEST(KeyReference, DocumentsExactlyTheKeysCheckKnows) {
    const std::set<Row> documented = referenceRows();
    std::set<Row> known, documentedKeys;
    for (const bundle::KeyInfo& key : bundle::knownKeys())
        known.emplace(sectionOf(key), std::string(key.name), std::string(bundle::typeName(key.type)));
    for (const Row& r : documented)
        if (std::get<0>(r) == "Top level" || std::get<0>(r) == "Inside JavaVM" ||
            std::get<0>(r) == "For the author's records")
            documentedKeys.insert(r);
    EXPECT_EQ(documentedKeys, known);

    std::set<std::string> catalogue, documentedCatalogue;
    for (const bundle::CatalogueKey& key : bundle::catalogueKeys()) catalogue.emplace(key.key);
    for (const Row& r : documented)
        if (std::get<0>(r) == "Catalogue keys") documentedCatalogue.insert(std::get<1>(r));
    EXPECT_EQ(documentedCatalogue, catalogue);
}

TEST(KeyReference, EveryListedKeyIsReadByTheLauncherAndEveryReadKeyIsListed) {
    const std::string sources = launcherSources();
    for (const bundle::KeyInfo& key : bundle::knownKeys())
        if (key.readByLauncher) {
            EXPECT_NE(sources.find("\"" + std::string(key.name) + "\""), std::string::npos) << key.name;
        }
    for (const bundle::CatalogueKey& key : bundle::catalogueKeys())
        EXPECT_NE(sources.find("\"" + std::string(key.key) + "\""), std::string::npos) << key.key;

    // Every top-level vtl. key and every JavaVM key the launcher's sources name.
    static const std::regex vtlKey(R"re("(vtl\.[A-Za-z0-9]+)")re");
    for (std::sregex_iterator it(sources.begin(), sources.end(), vtlKey), end; it != end; ++it)
        EXPECT_NE(bundle::findKey(bundle::kTopLevel, (*it)[1].str()), nullptr) << (*it)[1].str();
}

// Every text key the launcher asks for (localizedText, displayError, alertOf, an alertKey)
// has its built-in English text and a row in the reference, and every text of
// the catalogue is one the launcher asks for.
TEST(KeyReference, EveryTextTheLauncherShowsIsInTheCatalogueAndTheReference) {
    const std::string sources = launcherSources();
    static const std::regex asked(
        R"re((?:localizedText\([^;"]*|displayError\(|alertOf\(|alertKey = |\bfail\((?="[A-Z]))"([A-Za-z.]+)")re");
    std::set<std::string> used, catalogue, documented;
    for (std::sregex_iterator it(sources.begin(), sources.end(), asked), end; it != end; ++it) used.insert((*it)[1]);
    for (const texts::BuiltinText& t : texts::builtinTexts()) {
        catalogue.emplace(t.key);
        EXPECT_FALSE(t.text.empty()) << t.key;
    }
    for (const Row& r : referenceRows())
        if (std::get<0>(r) == "Catalogue keys") documented.insert(std::get<1>(r));
    EXPECT_EQ(used, catalogue);
    for (const std::string& key : used) EXPECT_TRUE(documented.count(key)) << key << " is not in docs/INFO-PLIST.md";
}

TEST(KeyReference, NearestKeySuggestsTheIntendedKey) {
    struct Case {
        std::string_view dictionary, misspelt;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {bundle::kJavaVM, "MainClas", "JavaVM.MainClass"},
        {bundle::kTopLevel, "JavaVm", "JavaVM"},
        {bundle::kTopLevel, "vtl.jreLocaton", "vtl.jreLocation"},
        {bundle::kTopLevel, "MainClass", "JavaVM.MainClass"},  // a JavaVM key at the top level
        {bundle::kJavaVM, "classpath", "JavaVM.ClassPath"},
        {bundle::kTopLevel, "SomethingElseEntirely", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(bundle::nearestKey(c.dictionary, c.misspelt), c.expected) << c.misspelt;
}

}  // namespace
