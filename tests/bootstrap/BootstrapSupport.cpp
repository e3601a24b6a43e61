/*
 * Builds what the bootstrap tests run against and reads back what a run left. The server
 * constructor and makeTestCa start outside programs and throw when those fail, so a broken setup
 * stops a test before it checks the launcher. makeApp lays out a complete bundle on disk from
 * AppOptions and returns the executable to start. After the run, valueOf picks single values out
 * of the captured output, and leftovers shows what remains in the temporary directory.
 */
#include "tests/bootstrap/BootstrapSupport.h"

#include <filesystem>
#include <stdexcept>

#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace bootstrap_test {

LoopbackServer::LoopbackServer(const std::string& root, std::optional<Tls> tls, double stall) {
    std::vector<std::string> argv = {"python3", std::string(VTL_SOURCE_DIR) + "/tests/bootstrap/http_server.py",
                                     "--root",  root,
                                     "--stall", std::to_string(stall)};
    if (tls) {
        // Both files must exist before the server starts, so makeTestCa runs first. The flag only
        // selects the scheme that url() puts in front.
        argv.insert(argv.end(), {"--cert", tls->cert, "--key", tls->key});
        tls_ = true;
    }
    child_.emplace(argv, Child::Options{});
    std::string line;
    // Output can arrive in pieces, so this waits for the newline: parsing after "PORT 40" of "PORT
    // 40123\n" would give a wrong port.
    if (!child_->waitFor([](const std::string& out, const std::string&) { return out.find('\n') != std::string::npos; },
                         std::chrono::seconds(20)))
        throw std::runtime_error("the loopback server did not start: " + child_->err());
    std::string out = child_->out();
    if (out.rfind("PORT ", 0) != 0) throw std::runtime_error("unexpected server output: " + out);
    // Skips the five characters of "PORT "; stoi stops at the newline, so "PORT 40123\n" gives
    // 40123.
    port_ = std::stoi(out.substr(5));
}

// The path must begin with a slash, because it follows the port number directly.
std::string LoopbackServer::url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

TestCa makeTestCa(const std::string& dir) {
    TestCa ca{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
    // After the cd all names are relative to dir, which sits in single quotes: spaces are fine, a
    // single quote is not. The CA comes first because its key signs the server's request, and set
    // -e ends the script at the first failing step.
    std::string script =
        "set -e; cd '" + dir +
        "';"
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=vtl test CA' "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null;"
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' 2>/dev/null;"
        "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' > ext;"
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext 2>/dev/null";
    auto r = testsupport::run({"/bin/sh", "-c", script});
    if (r.status != 0) throw std::runtime_error("openssl failed: " + r.err);
    return ca;
}

std::string jreArchive() { return std::string(VTL_TEST_BINARY_DIR) + "/bootstrap/jre.tar.gz"; }
std::string vendorJreArchive() { return std::string(VTL_TEST_BINARY_DIR) + "/bootstrap/jre-vendor.tar.gz"; }

void writeIcon(const std::string& path) {
    auto r = testsupport::run(
        {"/usr/bin/env", "python3", std::string(VTL_SOURCE_DIR) + "/tests/bootstrap/make_icns.py", path});
    if (r.status != 0) throw std::runtime_error("cannot make the icon: " + r.err);
}

std::string sha256Hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    // High four bits first, so byte 0x3f becomes "3f"; the 32 bytes of SHA-256 give 64 lower-case
    // digits.
    for (unsigned i = 0; i < len; ++i) {
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
    }
    return hex;
}

std::string sha256OfFile(const std::string& path) { return sha256Hex(testsupport::readFile(path)); }

std::string makeApp(const std::string& dir, const AppOptions& o) {
    using platform::PlistValue;
    PlistValue::Dictionary info = o.topLevel;
    // emplace leaves an existing key alone, so a value the test put in topLevel wins over these
    // defaults.
    info.emplace("CFBundleName", PlistValue::string(o.name));
    info.emplace("CFBundleExecutable", PlistValue::string(o.name));
    info.emplace("CFBundleIdentifier", PlistValue::string("com.example.probe"));
    PlistValue::Dictionary vm = o.javaVM;
    // Turning withMainClass off only drops the default; a MainClass already in javaVM stays.
    if (o.withMainClass) vm.emplace("MainClass", PlistValue::string("BootstrapProbe"));
    vm.emplace("ClassPath", PlistValue::string(testsupport::javaClassesDir()));
    // Assignment, unlike emplace, replaces any JavaVM dictionary given in topLevel.
    info["JavaVM"] = PlistValue::dictionary(vm);
    std::string app = dir + "/" + o.name + ".app";
    // Like testsupport::makeAppBundle, but only the files the program needs
    // (build/bin also collects other areas' test programs).
    std::string macos = app + "/Contents/MacOS";
    std::string resources = app + "/Contents/Resources";
    fs::create_directories(macos);
    fs::create_directories(resources);
    std::string exe = macos + "/" + o.name;
    fs::copy_file(testsupport::launcherPath(), exe, fs::copy_options::overwrite_existing);
    for (auto& e : fs::directory_iterator(testsupport::binDir())) {
        std::string file = e.path().filename().string();
        if (file.rfind("libvtl-", 0) == 0 && e.path().extension() == ".so")
            fs::copy_file(e.path(), macos + "/" + file, fs::copy_options::overwrite_existing);
    }
    PlistValue::dictionary(info).writeXmlFile(app + "/Contents/Info.plist");
    if (o.withStrings) {
        // The ALERT- words are markers that tests look for in standard error, to tell which alert
        // appeared or that none did. The caption goes in unescaped, so it must hold no quote or
        // backslash.
        testsupport::writeFile(resources + "/en.lproj/Localizable.strings",
                               "\"WizardCaption\" = \"" + o.caption +
                                   "\";\n"
                                   "\"PrepareInstaller\" = \"Preparing %@\";\n"
                                   "\"ButtonCancel\" = \"Cancel\";\n"
                                   "\"DownloadingJre\" = \"Downloading Java for %@\";\n"
                                   "\"DownloadProgress\" = \"%@ MB of %@ MB (%@%%, %@ KB/s)\";\n"
                                   "\"AppleJavaMinVersionError\" = \"ALERT-MINVERSION %@ for %@\";\n"
                                   "\"DownloadJreError\" = \"ALERT-DOWNLOAD\";\n"
                                   "\"lumox.InternalError\" = \"ALERT-INTERNAL %@\";\n"
                                   "\"NonWritablePackDir\" = \"ALERT-NONWRITABLE\";\n"
                                   "\"JavaStartError\" = \"ALERT-JAVASTART %@|%@|END\";\n");
    }
    if (o.withIcon) writeIcon(resources + "/app.icns");
    if (o.withArchive) {
        fs::create_directories(resources + "/app");
        // Without overwrite_existing this throws if the archive is already there, so remove the
        // bundle before building it again with an archive.
        fs::copy_file(jreArchive(), resources + "/app/jre.tar.gz");
    }
    return exe;
}

// Creates the bundle on disk as well as naming it: "/t/jdk.bundle" returns "R/t/jdk.bundle".
std::string runtimeEntry(const std::string& path) {
    testsupport::makeRuntimeBundle(path);
    return "R" + path;
}

std::map<std::string, std::optional<std::string>> bootstrapEnv(const std::string& dir) {
    return testsupport::childEnvironment(dir, {{"VANTORELL_LOG", "yes"}, {"LANG", "C"}});
}

std::vector<std::string> leftovers(const std::string& tmpDir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With ec, a directory that cannot be opened yields an empty list instead of an exception.
    for (auto& e : fs::directory_iterator(tmpDir, ec)) {
        std::string name = e.path().filename().string();
        // ThreadSanitizer keeps a file of its own in TMPDIR.
        if (name.rfind("tsan.", 0) != 0) names.push_back(name);
    }
    return names;
}

// Returns the first line that starts with key and "=". An empty value gives an empty string, a
// missing key nullopt. For "a=1\nb=2" and key "b", the second pass has pos 4 and end 7, and
// returns "2".
std::optional<std::string> valueOf(const std::string& text, const std::string& key) {
    std::string prefix = key + "=";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a newline ends at the text's end. Left at npos, end + 1 would wrap
        // to 0 and the loop would start over forever.
        if (end == std::string::npos) end = text.size();
        if (text.compare(pos, prefix.size(), prefix) == 0)
            return text.substr(pos + prefix.size(), end - pos - prefix.size());
        pos = end + 1;
    }
    return std::nullopt;
}

}  // namespace bootstrap_test
