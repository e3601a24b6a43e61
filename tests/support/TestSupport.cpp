/*
 * Provides the ground the tests stand on: throwaway directories, guards for the environment and
 * stderr, small file and text helpers, and builders that lay out Java runtimes and app bundles on
 * disk. The guards change state of the whole process and give it back in their destructors, so
 * they belong in nested scopes. The builders rest on the helpers here, such as writeFile(), dict()
 * and jdkHome().
 */
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "mac_installer/TextUtil.h"

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
    std::string tmpl = fs::temp_directory_path().string() + "/vtl-test-XXXXXX";
    // mkdtemp writes the final name over the X's in place, so tmpl holds the result and must
    // outlive made.
    char* made = ::mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    // Symbolic links are resolved, so that paths below it compare equal to those the system
    // reports, such as the current directory.
    path_ = fs::canonical(made).string();
}

// Works with error codes throughout, since an exception leaving a destructor would end the test
// program.
TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only directories behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Both is_directory and chmod follow links, so without the second check a link could
        // change the mode of a directory outside. The mode changes before the iterator moves on,
        // which lets it enter a directory that was locked.
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    fs::remove_all(path_, ec);
}

// The mode is set after the contents are written, so a read-only file can be made this way and the
// umask has no say in the result.
void writeFile(const std::string& path, const std::string& contents, unsigned mode) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    out.close();
    ::chmod(path.c_str(), mode);
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a link whose target is missing still exists here.
    return ::lstat(path.c_str(), &st) == 0;
}

void makeDirs(const std::string& path) { fs::create_directories(path); }

// Naming variables up front protects those that are changed by other means than set().
EnvGuard::EnvGuard(const std::vector<std::string>& names) {
    for (const auto& name : names) remember(name);
}

EnvGuard::~EnvGuard() {
    for (const auto& [name, value] : saved_) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
}

// Only the first call for a name counts. A test that sets TMPDIR three times still gets back the
// value from before the first change, and nullopt records that there was none.
void EnvGuard::remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

void EnvGuard::set(const std::string& name, const std::optional<std::string>& value) {
    remember(name);
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}

// Redirects the descriptor itself, so output that bypasses the stdio buffer is caught as well. The
// file loses its name at once and lives on through file_ alone.
StderrCapture::StderrCapture() {
    std::string name = (fs::temp_directory_path() / "vtl-stderr-XXXXXX").string();
    file_ = ::mkstemp(name.data());
    if (file_ < 0) throw std::runtime_error("mkstemp failed");
    ::unlink(name.c_str());
    // Text buffered before the capture must still go to the old stderr.
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(file_, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
    stop();
    ::close(file_);
}

// May be called repeatedly: text() and the destructor both come here, and saved_ at -1 marks that
// stderr is already back.
void StderrCapture::stop() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
}

// Ends the capture, so later output is not collected. Reading at explicit offsets from 0 lets a
// second call return the same text.
std::string StderrCapture::text() {
    stop();
    std::string out;
    char buf[4096];
    for (off_t off = 0;;) {
        const ssize_t n = ::pread(file_, buf, sizeof buf, off);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        off += n;
    }
    return out;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". An empty part would match
// without moving forward and loop for ever, hence the early return.
size_t countOf(const std::string& text, const std::string& part) {
    if (part.empty()) return 0;
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::string replaced(std::string text, const std::string& pattern, const std::string& value) {
    replaceAll(text, pattern, value);
    return text;
}

std::vector<std::string> entriesBelow(const std::string& dir) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(fs::relative(it->path(), dir).string());
    // Directory order is unspecified; sorting lets tests compare the list directly.
    std::sort(out.begin(), out.end());
    return out;
}

// Searched once per process. The two fixed names come first, then a real directory that has
// lib/libjli.so; links are passed over, and an empty string means that no JDK was found.
std::string jdkHome() {
    static const std::string home = [] {
        for (const char* candidate : {"/usr/lib/jvm/java-17-openjdk-amd64", "/usr/lib/jvm/java-17-openjdk-arm64"}) {
            std::error_code ec;
            if (fs::is_directory(candidate, ec) && !fs::is_symlink(candidate, ec)) return std::string(candidate);
        }
        std::error_code ec;
        for (auto& e : fs::directory_iterator("/usr/lib/jvm", ec))
            if (e.is_directory() && !e.is_symlink() && fs::exists(e.path() / "lib/libjli.so")) return e.path().string();
        return std::string();
    }();
    return home;
}

std::string javaClassesDir() { return std::string(VTL_TEST_BINARY_DIR) + "/java-classes"; }
std::string binDir() { return VTL_BIN_DIR; }
std::string launcherPath() { return binDir() + "/vtl-launcher"; }

// The JVM handles SIGSEGV itself as part of normal work, so AddressSanitizer must leave that
// signal alone.
const char* const kJvmAsanOptions = "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0";

// Points the child's home, configuration, cache and temporary files below dir, and removes
// variables of the host that could change its language, its Java or its options. The cache and
// data directories are only named, not created.
EnvChanges childEnvironment(const std::string& dir, const EnvChanges& overrides) {
    for (const char* sub : {"/home", "/config", "/tmp"}) fs::create_directories(dir + sub);
    EnvChanges env = {{"HOME", dir + "/home"},
                      {"XDG_CACHE_HOME", dir + "/cache"},
                      {"XDG_CONFIG_HOME", dir + "/config"},
                      {"XDG_DATA_HOME", dir + "/data"},
                      {"TMPDIR", dir + "/tmp"}};
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "VANTORELL_LOG",
          "VANTORELL_RUNTIME_CACHE", "LD_LIBRARY_PATH", "VTL_INPROCESS_LAUNCH", "JDK_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS",
          "_JAVA_OPTIONS", "JAVA_HOME", "SDKMAN_DIR", "CURL_CA_BUNDLE", "SSL_CERT_FILE"})
        env[name] = std::nullopt;
    // Applied last, so a caller can replace a default or bring back a variable removed above.
    for (const auto& [name, value] : overrides) env[name] = value;
    return env;
}

platform::PlistValue dict(std::initializer_list<std::pair<const std::string, platform::PlistValue>> entries) {
    return platform::PlistValue::dictionary(platform::PlistValue::Dictionary(entries));
}
platform::PlistValue str(const std::string& s) { return platform::PlistValue::string(s); }
platform::PlistValue strings(const std::vector<std::string>& items) {
    platform::PlistValue::Array a;
    for (const auto& s : items) a.push_back(str(s));
    return platform::PlistValue::array(std::move(a));
}

void makeRuntimeBundle(const std::string& path, const RuntimeBundleOptions& o) {
    fs::create_directories(path + "/Contents/MacOS");
    std::string home = o.javaHome.value_or(jdkHome());
    std::error_code ec;
    // Removes only the link, never the JDK behind it. Creating a link fails where one exists, so
    // this allows a second call on the same path.
    fs::remove(path + "/Contents/Home", ec);
    fs::create_directory_symlink(home, path + "/Contents/Home");
    fs::remove(path + "/Contents/MacOS/libjli.so", ec);
    // The target is relative to the link's own directory and passes through Contents/Home, so it
    // follows whatever home was chosen.
    fs::create_symlink("../Home/lib/libjli.so", path + "/Contents/MacOS/libjli.so");
    platform::PlistValue::Dictionary info;
    info["CFBundleExecutable"] = str("libjli.so");
    if (o.identifier) info["CFBundleIdentifier"] = str(*o.identifier);
    if (o.infoString) info["CFBundleGetInfoString"] = str(*o.infoString);
    if (o.withJavaVM) info["JavaVM"] = dict({{"JVMVersion", str(o.jvmVersion)}});
    platform::PlistValue::dictionary(info).writeXmlFile(path + "/Contents/Info.plist");
}

void makePlainHome(const std::string& path, const PlainHomeOptions& o) {
    // The running test program lends its first 64 bytes, the size of a 64-bit ELF header, so the
    // fake files carry the format and machine of this host without being programs that run.
    const std::string header = readFile("/proc/self/exe").substr(0, 64);
    std::string release = "JAVA_VERSION=\"" + o.version + "\"\n";
    if (o.implementor) release = "IMPLEMENTOR=\"" + *o.implementor + "\"\n" + release + "OS_NAME=\"Linux\"\n";
    writeFile(path + "/release", release);
    writeFile(path + "/bin/java", o.elfJava ? header : o.java, 0755);
    // Versions in the old style, such as 1.8.0, also get a java below jre; 17.0.1 does not.
    if (o.elfJava && o.version.rfind("1.", 0) == 0) writeFile(path + "/jre/bin/java", header, 0755);
    writeFile(path + "/lib/libjli.so", o.elfLibrary ? header : std::string());
    if (o.modules) writeFile(path + "/lib/modules", std::string(4096, 'm'));
}

// Returns the path of the launcher's copy, which carries the given name inside the bundle.
std::string makeAppBundle(const std::string& path, const std::string& name, const platform::PlistValue& info) {
    std::string macos = path + "/Contents/MacOS";
    fs::create_directories(macos);
    fs::create_directories(path + "/Contents/Resources");
    // What the program needs at run time: the executable and the platform modules.
    for (auto& e : fs::directory_iterator(binDir())) {
        if (!e.is_regular_file()) continue;
        std::string file = e.path().filename().string();
        // A module starts with "libvtl-" and ends in ".so". The size check keeps the subtraction
        // from going below zero.
        bool module = file.rfind("libvtl-", 0) == 0 && file.size() > 3 && file.compare(file.size() - 3, 3, ".so") == 0;
        if (file != "vtl-launcher" && !module) continue;
        fs::copy_file(e.path(), macos + "/" + (module ? file : name), fs::copy_options::overwrite_existing);
    }
    info.writeXmlFile(path + "/Contents/Info.plist");
    return macos + "/" + name;
}

}  // namespace testsupport
