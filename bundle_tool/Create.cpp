#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "bundle_tool/Keys.h"
#include "bundle_tool/RuntimeArchive.h"
#include "bundle_tool/Tool.h"
#include "platform/PlistValue.h"

extern char** environ;

namespace bundle {

namespace {

namespace fs = std::filesystem;
using platform::PlistValue;

constexpr const char* kCreateHelp = R"(usage: vtl-bundle create --name NAME --main-class CLASS --jar FILE... [options]

Makes the application bundle NAME.app: Contents/Info.plist, the launcher as
Contents/MacOS/NAME with everything it needs, the jars in
Contents/Resources/app/, and English texts in Contents/Resources/en.lproj/.

  --out DIR.app          where to make the bundle (default ./NAME.app)
  --force                replace an existing bundle
  --identifier ID        CFBundleIdentifier
  --app-version V        CFBundleVersion
  --java-option OPT      a JVM option (repeatable, kept in order; JavaVM.VMOptionArray)
  --argument ARG         a leading program argument (repeatable; JavaVM.ArgumentArray)
  --min-java V           lowest acceptable Java version (vtl.minVersion)
  --max-java V           highest acceptable Java version (vtl.maxVersion)
  --vendor-prefix P      required start of a runtime's identifier (vtl.vmIdPrefix)
  --allow-beta           pre-release runtimes are acceptable (vtl.allowBeta)
  --icon FILE.png        the window's icon, copied unchanged (CFBundleIconFile)
  --search R:PATH|E:VAR|Y  a place to search for a runtime (repeatable; JavaVM.SearchSequence)
  --app-id ID            the key in the installations registry (vtl.appId)
  --strings DIR          copy the .lproj folders of DIR instead of the English texts
  --desktop              also write NAME.desktop beside the bundle
  --launcher-dir DIR     take the launcher from DIR (default: found beside vtl-bundle)

Runtime, at most one of:
  --runtime DIR          pack a JDK home or jlink image as Contents/Resources/app/jre.tar.gz
  --jlink MODULES --jdk DIR   make a minimal runtime with DIR/bin/jlink and pack it
  --download-url URL --download-file FILE
                         download FILE's copy from URL at run time (vtl.jreLocation,
                         vtl.jreSha256 computed from FILE)
Without one, the launcher searches the machine for a runtime.
)";

struct CreateOptions {
    std::string name, mainClass;
    std::vector<std::string> jars;
    std::optional<std::string> out, identifier, appVersion, minJava, maxJava, vendorPrefix, icon, appId, strings,
        launcherDir;
    std::vector<std::string> javaOptions, arguments, search;
    bool force = false, allowBeta = false, desktop = false;
    std::optional<std::string> runtime, jlinkModules, jdk, downloadUrl, downloadFile;
};

std::string searchEntry(const std::string& spec) {
    if (spec == "Y") return "Y";
    if (spec.size() > 2 && (spec[0] == 'R' || spec[0] == 'E') && spec[1] == ':')
        return spec.substr(0, 1) + spec.substr(2);
    throw UsageError("--search takes R:PATH, E:VARIABLE or Y, not \"" + spec + "\"");
}

CreateOptions parse(const std::vector<std::string>& args) {
    CreateOptions o;
    size_t i = 0;
    auto value = [&](const std::string& option, const std::optional<std::string>& inline_) -> std::string {
        if (inline_) return *inline_;
        if (i + 1 >= args.size()) throw UsageError(option + " needs a value");
        return args[++i];
    };
    int runtimes = 0;
    for (; i < args.size(); ++i) {
        std::string option = args[i];
        std::optional<std::string> inline_;
        if (option.rfind("--", 0) == 0) {
            if (auto eq = option.find('='); eq != std::string::npos) {
                inline_ = option.substr(eq + 1);
                option.resize(eq);
            }
        }
        auto flag = [&](bool& f) {
            if (inline_) throw UsageError(option + " takes no value");
            f = true;
        };
        if (option == "--name") o.name = value(option, inline_);
        else if (option == "--main-class") o.mainClass = value(option, inline_);
        else if (option == "--jar") {
            o.jars.push_back(value(option, inline_));
            while (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') o.jars.push_back(args[++i]);
        } else if (option == "--out") o.out = value(option, inline_);
        else if (option == "--force") flag(o.force);
        else if (option == "--identifier") o.identifier = value(option, inline_);
        else if (option == "--app-version") o.appVersion = value(option, inline_);
        else if (option == "--java-option") o.javaOptions.push_back(value(option, inline_));
        else if (option == "--argument") o.arguments.push_back(value(option, inline_));
        else if (option == "--min-java") o.minJava = value(option, inline_);
        else if (option == "--max-java") o.maxJava = value(option, inline_);
        else if (option == "--vendor-prefix") o.vendorPrefix = value(option, inline_);
        else if (option == "--allow-beta") flag(o.allowBeta);
        else if (option == "--icon") o.icon = value(option, inline_);
        else if (option == "--search") o.search.push_back(searchEntry(value(option, inline_)));
        else if (option == "--app-id") o.appId = value(option, inline_);
        else if (option == "--strings") o.strings = value(option, inline_);
        else if (option == "--desktop") flag(o.desktop);
        else if (option == "--launcher-dir") o.launcherDir = value(option, inline_);
        else if (option == "--runtime") o.runtime = value(option, inline_), ++runtimes;
        else if (option == "--jlink") o.jlinkModules = value(option, inline_), ++runtimes;
        else if (option == "--jdk") o.jdk = value(option, inline_);
        else if (option == "--download-url") o.downloadUrl = value(option, inline_), ++runtimes;
        else if (option == "--download-file") o.downloadFile = value(option, inline_);
        else throw UsageError("unknown option \"" + args[i] + "\"");
    }
    if (o.name.empty()) throw UsageError("--name is required");
    if (o.name.find('/') != std::string::npos || o.name == "." || o.name == "..")
        throw UsageError("--name must be a file name, not \"" + o.name + "\"");
    if (o.mainClass.empty()) throw UsageError("--main-class is required");
    if (o.jars.empty()) throw UsageError("--jar is required");
    if (runtimes > 1) throw UsageError("give at most one of --runtime, --jlink and --download-url");
    if (o.jlinkModules.has_value() != o.jdk.has_value()) throw UsageError("--jlink and --jdk go together");
    if (o.downloadUrl.has_value() != o.downloadFile.has_value())
        throw UsageError("--download-url and --download-file go together");
    return o;
}

std::string selfDirectory() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

}  // namespace

std::string launcherDirectory(const std::optional<std::string>& given, const std::string& program) {
    std::vector<std::string> candidates;
    if (given) candidates.push_back(*given);
    else candidates = {selfDirectory() + "/../lib/vtl-launcher", selfDirectory()};
    for (const std::string& c : candidates)
        if (::access((c + "/" + program).c_str(), X_OK) == 0) return c;
    throw WorkError(candidates.front() + ": no " + program + " there");
}

namespace {

// The temporary directory beside the target; removed unless the bundle was
// moved into place.
class Staging {
  public:
    explicit Staging(const std::string& parent, const std::string& base) {
        std::string pattern = parent + "/." + base + ".tmp-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw WorkError(parent + ": cannot write there (" + strerror(errno) + ")");
        path_ = pattern;
    }
    ~Staging() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

void copyFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) throw WorkError(from + ": cannot be copied (" + ec.message() + ")");
}

void makeDirectories(const std::string& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) throw WorkError(p + ": cannot be made (" + ec.message() + ")");
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) throw WorkError(path + ": cannot be written");
}

std::string stringsLiteral(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string englishStrings(bool hasMinimum) {
    std::string out = "/* Texts of the launcher's window and alerts. */\n";
    for (const CatalogueKey& k : catalogueKeys()) {
        std::string_view text = k.english;
        if (k.key == "AppleJavaMinVersionError" && !hasMinimum) text = kNoVersionBoundText;
        out += stringsLiteral(k.key) + " = " + stringsLiteral(text) + ";\n";
    }
    return out;
}

void runJlink(const std::string& jdk, const std::string& modules, const std::string& output) {
    const std::string jlink = jdk + "/bin/jlink";
    if (::access(jlink.c_str(), X_OK) != 0) throw WorkError(jlink + ": no jlink in this JDK");
    std::vector<std::string> argv{
        jlink, "--add-modules", modules, "--strip-debug", "--no-header-files", "--no-man-pages", "--output", output};
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = 0;
    if (int e = ::posix_spawn(&pid, jlink.c_str(), nullptr, nullptr, raw.data(), environ); e != 0)
        throw WorkError(jlink + ": cannot be started (" + strerror(e) + ")");
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw WorkError(jlink + ": failed for the modules " + modules);
}

// Quoted as a Desktop Entry's Exec argument, then escaped as its string value.
std::string desktopExec(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += "\"";
    std::string out;
    for (char c : quoted) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string desktopValue(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

int create(const CreateOptions& o) {
    std::error_code ec;
    const fs::path outPath = fs::absolute(o.out.value_or(o.name + ".app"), ec).lexically_normal();
    const std::string out = outPath.string();
    const std::string parent = outPath.parent_path().string();
    const std::string base = outPath.filename().string();
    if (base.empty()) throw UsageError("--out must name the bundle, not \"" + *o.out + "\"");

    // Everything the user named must be there before anything is made.
    for (const std::string& jar : o.jars)
        if (!isFile(jar)) throw WorkError(jar + ": no such file");
    if (o.runtime && !isDirectory(*o.runtime)) throw WorkError(*o.runtime + ": no such directory");
    if (o.runtime && !isFile(*o.runtime + "/bin/java"))
        throw WorkError(*o.runtime + ": not a Java runtime (no bin/java)");
    if (o.jdk && !isDirectory(*o.jdk)) throw WorkError(*o.jdk + ": no such directory");
    if (o.jdk && ::access((*o.jdk + "/bin/jlink").c_str(), X_OK) != 0)
        throw WorkError(*o.jdk + "/bin/jlink: no jlink in this JDK");
    if (o.icon && !isFile(*o.icon)) throw WorkError(*o.icon + ": no such file");
    if (o.strings && !isDirectory(*o.strings)) throw WorkError(*o.strings + ": no such directory");
    if (o.downloadFile && !isFile(*o.downloadFile)) throw WorkError(*o.downloadFile + ": no such file");
    if (!isDirectory(parent)) throw WorkError(parent + ": no such directory");
    if (fs::exists(fs::symlink_status(outPath)) && !o.force)
        throw WorkError(out + ": exists already (--force replaces it)");
    const std::string desktopPath = parent + "/" + o.name + ".desktop";
    const std::string launcherDir = launcherDirectory(o.launcherDir, "vtl-launcher");

    ArchiveReport download;
    if (o.downloadFile) {
        download = inspectRuntimeArchive(*o.downloadFile);
        if (download.problem != ArchiveProblem::None) throw WorkError(*o.downloadFile + ": " + download.message);
    }

    Staging staging(parent, base);
    const std::string app = staging.path() + "/" + base;
    const std::string macos = app + "/Contents/MacOS", resources = app + "/Contents/Resources";
    makeDirectories(macos);
    makeDirectories(resources + "/app");

    // The launcher under the application's name, its modules and the libraries it carries.
    copyFile(launcherDir + "/vtl-launcher", macos + "/" + o.name);
    for (const auto& entry : fs::directory_iterator(launcherDir, ec)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind("libvtl-", 0) == 0 && entry.path().extension() == ".so")
            copyFile(entry.path().string(), macos + "/" + file);
    }
    if (ec) throw WorkError(launcherDir + ": cannot be listed (" + ec.message() + ")");
    const std::string carried = VTL_CARRIED_LIBRARIES;
    for (size_t start = 0; start < carried.size();) {
        size_t end = carried.find(':', start);
        if (end == std::string::npos) end = carried.size();
        const std::string lib = carried.substr(start, end - start);
        if (!lib.empty()) copyFile(launcherDir + "/" + lib, macos + "/" + lib);
        start = end + 1;
    }

    std::string classPath;
    std::vector<std::string> jarNames;
    for (const std::string& jar : o.jars) {
        const std::string file = fs::path(jar).filename().string();
        if (file.find(':') != std::string::npos)
            throw WorkError(jar + ": a jar name with \":\" cannot be on a class path");
        for (const std::string& seen : jarNames)
            if (seen == file) throw WorkError(jar + ": a second jar named " + file);
        jarNames.push_back(file);
        copyFile(jar, resources + "/app/" + file);
        classPath += (classPath.empty() ? "" : ":") + std::string("$APP_PACKAGE/Contents/Resources/app/") + file;
    }

    if (o.strings) {
        bool any = false;
        for (const auto& entry : fs::directory_iterator(*o.strings, ec)) {
            if (entry.path().extension() != ".lproj" || !entry.is_directory()) continue;
            fs::copy(entry.path(), resources + "/" + entry.path().filename().string(), fs::copy_options::recursive, ec);
            if (ec) throw WorkError(entry.path().string() + ": cannot be copied (" + ec.message() + ")");
            any = true;
        }
        if (!any) throw WorkError(*o.strings + ": holds no .lproj folder");
    } else {
        makeDirectories(resources + "/en.lproj");
        writeText(resources + "/en.lproj/Localizable.strings", englishStrings(o.minJava.has_value()));
    }

    PlistValue::Dictionary info{
        {"CFBundleName", PlistValue::string(o.name)},
        {"CFBundleExecutable", PlistValue::string(o.name)},
        {"CFBundleDevelopmentRegion", PlistValue::string("en")},
    };
    if (o.identifier) info["CFBundleIdentifier"] = PlistValue::string(*o.identifier);
    if (o.appVersion) info["CFBundleVersion"] = PlistValue::string(*o.appVersion);
    if (o.minJava) info["vtl.minVersion"] = PlistValue::string(*o.minJava);
    if (o.maxJava) info["vtl.maxVersion"] = PlistValue::string(*o.maxJava);
    if (o.vendorPrefix) info["vtl.vmIdPrefix"] = PlistValue::string(*o.vendorPrefix);
    if (o.allowBeta) info["vtl.allowBeta"] = PlistValue::boolean(true);
    if (o.appId) info["vtl.appId"] = PlistValue::string(*o.appId);
    if (o.icon) {
        // The window takes the resource app.icns whatever its format; the
        // desktop entry wants a name it recognises as an image.
        copyFile(*o.icon, resources + "/app.icns");
        copyFile(*o.icon, resources + "/app.png");
        info["CFBundleIconFile"] = PlistValue::string("app.icns");
    }

    auto setSize = [&](uint64_t size) {
        info["vtl.jreUncompressedSize"] =
            PlistValue::integer(static_cast<int64_t>(std::min<uint64_t>(size, INT32_MAX)));
    };
    if (o.runtime || o.jlinkModules) {
        std::string home = o.runtime.value_or("");
        if (o.jlinkModules) {
            home = staging.path() + "/jlink-image";
            runJlink(*o.jdk, *o.jlinkModules, home);
        }
        PackResult packed = packRuntime(home, resources + "/app/jre.tar.gz");
        if (!packed.ok) throw WorkError(packed.error);
        setSize(packed.uncompressedSize);
        if (o.jlinkModules) fs::remove_all(home, ec);
    }
    if (o.downloadUrl) {
        info["vtl.jreLocation"] = PlistValue::string(*o.downloadUrl);
        info["vtl.jreSha256"] = PlistValue::string(download.sha256);
        setSize(download.uncompressedSize);
    }

    auto strings = [](const std::vector<std::string>& v) {
        PlistValue::Array a;
        for (const std::string& s : v) a.push_back(PlistValue::string(s));
        return PlistValue::array(std::move(a));
    };
    PlistValue::Dictionary javaVM{
        {"MainClass", PlistValue::string(o.mainClass)},
        {"ClassPath", PlistValue::string(classPath)},
    };
    if (!o.javaOptions.empty()) javaVM["VMOptionArray"] = strings(o.javaOptions);
    if (!o.arguments.empty()) javaVM["ArgumentArray"] = strings(o.arguments);
    if (!o.search.empty()) javaVM["SearchSequence"] = strings(o.search);
    info["JavaVM"] = PlistValue::dictionary(std::move(javaVM));
    if (!PlistValue::dictionary(std::move(info)).writeXmlFile(app + "/Contents/Info.plist"))
        throw WorkError(app + "/Contents/Info.plist: cannot be written");

    std::string stagedDesktop;
    if (o.desktop) {
        stagedDesktop = staging.path() + "/" + o.name + ".desktop";
        std::string text = "[Desktop Entry]\nType=Application\nName=" + desktopValue(o.name) +
                           "\nExec=" + desktopExec(out + "/Contents/MacOS/" + o.name) + "\n";
        if (o.icon) text += "Icon=" + desktopValue(out + "/Contents/Resources/app.png") + "\n";
        text += "Terminal=false\nCategories=Utility;\n";
        writeText(stagedDesktop, text);
    }

    // Into place: an old bundle (with --force) goes only once the new one is whole.
    std::string old;
    if (fs::exists(fs::symlink_status(outPath))) {
        old = staging.path() + "/replaced";
        fs::rename(outPath, old, ec);
        if (ec) throw WorkError(out + ": cannot be replaced (" + ec.message() + ")");
    }
    fs::rename(app, outPath, ec);
    if (ec) {
        std::error_code back;
        if (!old.empty()) fs::rename(old, outPath, back);
        throw WorkError(out + ": cannot be made (" + ec.message() + ")");
    }
    if (!stagedDesktop.empty()) {
        fs::rename(stagedDesktop, desktopPath, ec);
        if (ec) {
            std::error_code undo;
            fs::remove_all(outPath, undo);
            if (!old.empty()) fs::rename(old, outPath, undo);
            throw WorkError(desktopPath + ": cannot be written (" + ec.message() + ")");
        }
    }
    std::printf("%s\n", out.c_str());
    return 0;
}

}  // namespace

int runCreate(const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (a == "--help" || a == "-h") {
            std::fputs(kCreateHelp, stdout);
            return 0;
        }
    return create(parse(args));
}

}  // namespace bundle
