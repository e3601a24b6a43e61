// Desktop entries: the one `create --desktop` writes beside a bundle, and the
// menu entry `vtl-bundle desktop install` puts where the desktop finds it.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "bundle_tool/Tool.h"
#include "platform/PlistValue.h"

extern char** environ;

namespace bundle {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDesktopHelp = R"(usage: vtl-bundle desktop install|remove DIR.app

install  writes the bundle's menu entry into $XDG_DATA_HOME/applications (default
         ~/.local/share/applications), pointing at the bundle where it is now, and
         its icon (Contents/Resources/app.png) into the hicolor theme there
remove   takes both away again
update-desktop-database runs afterwards when it is installed.
)";

// A string value: backslash and the control characters escaped.
std::string value(const std::string& s) {
    std::string out;
    // A single pass, so a backslash added here is not escaped again. A real line break becomes the
    // two characters \n, which keeps the value on its one line.
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// One Exec argument: quoted when it holds a reserved character, with ", `, $
// and \ escaped inside the quotes, and every % doubled (a lone one would be a
// field code); then escaped as a string value.
std::string execArgument(const std::string& argument) {
    // An empty argument needs quotes too, or it would vanish from the command line.
    const bool quote = argument.empty() || argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
    std::string out = quote ? "\"" : "";
    for (char c : argument) {
        // With /a b/$5% the loop and quotes give "/a b/\$5%%", and value() then doubles the
        // backslash: "/a b/\\$5%%".
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
        if (c == '%') out += '%';
    }
    if (quote) out += "\"";
    return value(out);
}

// The desktop's name for a bundle's entry and icon: its identifier, or its
// name, in the characters a desktop file ID may hold.
std::string entryId(const platform::PlistValue& info, const std::string& name) {
    std::string id = info.stringForKey("CFBundleIdentifier").value_or("vtl-" + name);
    // Works byte by byte: without an identifier, My App gives vtl-My_App. A slash is replaced as
    // well, so the id stays a single file name.
    for (char& c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    return id;
}

std::string dataHome() {
    // A relative XDG_DATA_HOME is ignored, as the base directory specification asks; an empty HOME
    // counts as unset.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw WorkError("neither XDG_DATA_HOME nor HOME is set");
    return std::string(home) + "/.local/share";
}

// The square size a PNG's header gives, as the hicolor theme names its
// directories; 256 for anything else.
std::string iconSize(const std::string& png) {
    unsigned char header[24] = {};
    std::ifstream in(png, std::ios::binary);
    in.read(reinterpret_cast<char*>(header), sizeof header);
    // The 24 bytes are signature (8), chunk length (4), chunk type (4), width (4) and height (4).
    // A missing or shorter file fails the count test and gets the default.
    if (in.gcount() == sizeof header && std::memcmp(header, "\x89PNG\r\n\x1a\n", 8) == 0 &&
        std::memcmp(header + 12, "IHDR", 4) == 0) {
        auto be = [&](int at) {
            return uint32_t(header[at]) << 24 | uint32_t(header[at + 1]) << 16 | uint32_t(header[at + 2]) << 8 |
                   uint32_t(header[at + 3]);
        };
        const uint32_t w = be(16), h = be(20);
        // Both sides must equal the same listed size: 128 by 128 gives 128x128, while 128 by 64 or
        // 100 by 100 falls through to 256x256.
        for (uint32_t size : {16u, 22u, 24u, 32u, 48u, 64u, 96u, 128u, 256u, 512u})
            if (w == size && h == size) return std::to_string(size) + "x" + std::to_string(size);
    }
    return "256x256";
}

// Writes beside the target and renames over it, so a reader sees either the old file or the whole
// new one. An error from create_directories is not looked at, because a missing directory makes
// the stream fail and throw.
void writeFile(const std::string& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushing brings out a write error, such as a full disk, before the rename can replace
        // the old file.
        if (!out.flush()) throw WorkError(path + ": cannot be written");
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) throw WorkError(path + ": cannot be written");
}

// Runs the first update-desktop-database found on PATH and waits for it. If there is none, or it
// cannot be started, nothing is said; if it ends with a failure, only a warning is printed.
void updateDatabase(const std::string& applications) {
    std::string program;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // For /a::/b the parts are /a, an empty one that is skipped, and /b. The last part moves start
    // one past the size, which ends the loop.
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/update-desktop-database";
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) {
            program = candidate;
            break;
        }
        start = end + 1;
    }
    if (program.empty()) return;
    std::vector<std::string> argv{program, "-q", applications};
    std::vector<char*> raw;
    // These pointers lead into the strings of argv, which must stay unchanged until the spawn.
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, raw.data(), environ) != 0) return;
    int status = 0;
    // A signal handler running during the wait can make waitpid fail with EINTR, so it is asked
    // again. After any other failure status is still 0 and no warning appears.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "vtl-bundle: warning: update-desktop-database failed for %s\n", applications.c_str());
}

}  // namespace

std::string desktopEntryText(const DesktopEntry& e) {
    // The %F is added outside execArgument, which would double its percent sign.
    std::string text = "[Desktop Entry]\nType=Application\nName=" + value(e.name) +
                       "\nExec=" + execArgument(e.executable) + (e.mimeTypes.empty() ? "" : " %F") + "\n";
    if (!e.icon.empty()) text += "Icon=" + value(e.icon) + "\n";
    text += std::string("Terminal=") + (e.terminal ? "true" : "false") + "\n";
    // Each type ends with a semicolon, the last too: text/plain and image/png give
    // text/plain;image/png;
    if (!e.mimeTypes.empty()) {
        text += "MimeType=";
        for (const std::string& t : e.mimeTypes) text += value(t) + ";";
        text += "\n";
    }
    text += e.terminal ? "Categories=Utility;ConsoleOnly;\n" : "Categories=Utility;\n";
    return text;
}

int runDesktop(const std::vector<std::string>& args) {
    if (std::find(args.begin(), args.end(), "--help") != args.end() ||
        std::find(args.begin(), args.end(), "-h") != args.end()) {
        std::fputs(kDesktopHelp, stdout);
        return 0;
    }
    if (args.size() != 2 || (args[0] != "install" && args[0] != "remove"))
        throw UsageError("desktop takes install or remove and one bundle directory");
    std::error_code ec;
    const fs::path bundle = fs::absolute(args[1], ec).lexically_normal();
    // lexically_normal keeps a trailing slash, so /a/X.app/ is cut to /a/X.app here.
    std::string bundlePath = bundle.string();
    while (bundlePath.size() > 1 && bundlePath.back() == '/') bundlePath.pop_back();
    std::string why;
    std::optional<platform::PlistValue> info =
        platform::PlistValue::readFile(bundlePath + "/Contents/Info.plist", &why);
    if (!info || !info->isDictionary())
        throw WorkError(bundlePath + ": not a bundle (Contents/Info.plist " +
                        (isFile(bundlePath + "/Contents/Info.plist") ? "is damaged" : "is missing") + ")");
    const std::string name = info->stringForKey("CFBundleName").value_or(bundle.stem().string());
    const std::string executable = info->stringForKey("CFBundleExecutable").value_or(name);
    const std::string id = entryId(*info, name);
    const std::string data = dataHome(), applications = data + "/applications";
    const std::string entryPath = applications + "/" + id + ".desktop";
    const std::string icons = data + "/icons/hicolor";

    if (args[0] == "remove") {
        bool removed = fs::remove(entryPath, ec);
        // The size chosen at install is not recorded and app.png may have changed since, so each
        // size directory is tried.
        for (const auto& size : fs::directory_iterator(icons, ec))
            removed |= fs::remove(size.path() / "apps" / (id + ".png"), ec);
        if (!removed) std::fprintf(stderr, "vtl-bundle: warning: %s had no menu entry\n", bundlePath.c_str());
        updateDatabase(applications);
        return 0;
    }

    if (name.find_first_of("\n\r") != std::string::npos) throw WorkError(bundlePath + ": its name holds a line break");
    DesktopEntry entry;
    entry.name = name;
    entry.executable = bundlePath + "/Contents/MacOS/" + executable;
    // Tested before anything is written, so a bundle that cannot be started gets neither icon nor
    // entry.
    if (::access(entry.executable.c_str(), X_OK) != 0)
        throw WorkError(entry.executable + ": missing or not executable");
    const platform::PlistValue* console = info->get("vtl.console");
    entry.terminal = console && console->truthValue();
    // Items that are not strings are dropped. If none remain, the entry has neither %F nor a
    // MimeType line.
    if (const platform::PlistValue* types = info->get("vtl.mimeTypes"); types && types->arrayValue())
        for (const platform::PlistValue& t : *types->arrayValue())
            if (t.stringValue()) entry.mimeTypes.push_back(*t.stringValue());
    const std::string png = bundlePath + "/Contents/Resources/app.png";
    if (isFile(png)) {
        const std::string iconPath = icons + "/" + iconSize(png) + "/apps/" + id + ".png";
        fs::create_directories(fs::path(iconPath).parent_path(), ec);
        // This overwrites the ec of create_directories, but a directory that could not be made
        // fails the copy as well.
        fs::copy_file(png, iconPath, fs::copy_options::overwrite_existing, ec);
        if (ec) throw WorkError(iconPath + ": cannot be written (" + ec.message() + ")");
        // The bare id, without directory or .png, makes the desktop look the icon up in its theme.
        entry.icon = id;
    }
    writeFile(entryPath, desktopEntryText(entry));
    updateDatabase(applications);
    std::printf("%s\n", entryPath.c_str());
    return 0;
}

}  // namespace bundle
