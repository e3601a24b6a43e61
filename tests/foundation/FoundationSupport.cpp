#include "tests/foundation/FoundationSupport.h"

#include <filesystem>

namespace foundation {

const char* const kJvmAsanOptions = "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0";
const char* const kMinVersionText = "Demo needs Java %@ (%@).";
const char* const kNoMinVersionText = "No suitable Java runtime was found on this computer.";
const char* const kInternalErrorText = "Internal error: %@";

testsupport::ProcessOptions launcherOptions() {
    testsupport::ProcessOptions o;
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "VANTORELL_LOG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "LD_LIBRARY_PATH",
          "VTL_INPROCESS_LAUNCH", "JDK_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS"})
        o.env[name] = std::nullopt;
    o.env["ASAN_OPTIONS"] = std::string(kJvmAsanOptions);
    return o;
}

std::string fakeJli(const std::string& variant) { return std::string(VTL_FAKE_JLI_DIR) + "/libjli_" + variant + ".so"; }

void makeRuntimeAround(const std::string& bundle, const std::string& library) {
    testsupport::makeDirs(bundle + "/Contents/MacOS");
    std::filesystem::copy_file(library, bundle + "/Contents/MacOS/libjli.so",
                               std::filesystem::copy_options::overwrite_existing);
    testsupport::dict({{"CFBundleExecutable", testsupport::str("libjli.so")},
                       {"JavaVM", testsupport::dict({{"JVMVersion", testsupport::str("17.0.15")}})}})
        .writeXmlFile(bundle + "/Contents/Info.plist");
}

void writeStrings(const std::string& path, const std::map<std::string, std::string>& entries) {
    std::string text = "/* catalogue */\n";
    for (const auto& [k, v] : entries) text += "\"" + k + "\" = \"" + v + "\";\n";
    testsupport::writeFile(path, text);
}

AppFixture::AppFixture(const InfoKeys& extraKeys, bool withCatalogue) {
    app = dir / "Demo.app";
    platform::PlistValue::Dictionary info;
    info["CFBundleName"] = testsupport::str("Demo");
    info["CFBundleExecutable"] = testsupport::str("Demo");
    info["CFBundleIdentifier"] = testsupport::str("com.example.demo");
    for (const auto& [k, v] : extraKeys) info[k] = testsupport::str(v);
    exe = testsupport::makeAppBundle(app, "Demo", platform::PlistValue::dictionary(info));
    if (withCatalogue)
        writeStrings(app + "/Contents/Resources/en.lproj/Localizable.strings",
                     {{"AppleJavaMinVersionError", kMinVersionText}, {"lumox.InternalError", kInternalErrorText}});
}

std::string AppFixture::argumentFile(const std::string& text, const std::string& name) {
    std::string path = dir / name;
    testsupport::writeFile(path, text);
    return path;
}

testsupport::ProcessResult AppFixture::launch(const std::string& argumentFile,
                                              testsupport::ProcessOptions options) const {
    return testsupport::run({exe, "__vtl_invoke_other", argumentFile}, options);
}

std::string lines(const std::vector<std::string>& pieces) {
    std::string text;
    for (const auto& p : pieces) text += p + "\n";
    return text;
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string text = lines(pieces);
    if (!text.empty()) text.pop_back();
    return text;
}

}  // namespace foundation
