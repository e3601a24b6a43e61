/*
 * Carries out the create command: it turns command-line words into an application bundle with
 * launcher, jars, texts, Info.plist and, on request, a packed Java runtime. runCreate() has
 * parse() fill one CreateOptions, which validate() checks as a whole, and hands it to create().
 * That function first checks sources, target, launcher and input tree without writing, then builds
 * the bundle inside a Staging directory beside the target and swaps it into place with one rename.
 * Errors travel as UsageError or WorkError, an interrupt as Interrupted; on the way out the
 * Staging destructor removes whatever was half made.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "bundle_tool/Keys.h"
#include "bundle_tool/RuntimeArchive.h"
#include "bundle_tool/Tool.h"
#include "mac_installer/BuiltinTexts.h"
#include "mac_installer/Launcher_versions.h"
#include "platform/PlistValue.h"
#include "platform/ScreenText.h"
#include "platform/UniqueFd.h"

// POSIX leaves this declaration to the program. runJlink() passes it on, so that jlink runs with
// the caller's environment.
extern char** environ;

namespace bundle {

namespace {

namespace fs = std::filesystem;
using platform::PlistValue;

// The text is not tied to the parser: an option added to valuedOptions() or flagOptions(), or a
// rule changed in validate(), needs its line changed here by hand.
constexpr const char* kCreateHelp =
    R"(usage: vtl-bundle create --name NAME --main-class CLASS (--jar FILE... | --input DIR) [options]

Makes the application bundle NAME.app: Contents/Info.plist, the launcher as
Contents/MacOS/NAME with everything it needs, the jars in
Contents/Resources/app/, and English texts in Contents/Resources/en.lproj/.

  --out DIR.app          where to make the bundle (default ./NAME.app)
  --force                replace an existing bundle (only a bundle: a directory
                         holding Contents/Info.plist), atomically
  --input DIR            copy DIR's tree into Contents/Resources/app/; every .jar
                         directly in DIR goes on the class path, in name order
  --kind application|installer
                         the English texts of the window (default application:
                         "Starting NAME…"; installer: "Preparing NAME…")
  --working-directory DIR  the Java program's working directory (JavaVM.WorkingDirectory;
                         $APP_PACKAGE allowed, "." keeps the caller's)
  --console              a command-line program: the caller's directory, no progress
                         window, and Terminal=true in the desktop entry
  --mime-type TYPE       a type of file the program opens (repeatable; the desktop
                         entry's MimeType, its Exec then takes the files)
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
        launcherDir, input, workingDirectory;
    std::vector<std::string> javaOptions, arguments, search, mimeTypes;
    bool force = false, allowBeta = false, desktop = false, console = false;
    texts::ProgramKind kind = texts::ProgramKind::application;
    // validate() lets through at most one of runtime, jlinkModules and downloadUrl, and ties jdk
    // to jlinkModules and downloadFile to downloadUrl. addRuntime() dereferences jdk and
    // downloadFile on the strength of that, without testing them again.
    std::optional<std::string> runtime, jlinkModules, jdk, downloadUrl, downloadFile;
};

// Called from the --kind setter, so a wrong word is refused while parsing, before validate() runs.
texts::ProgramKind programKind(const std::string& kind) {
    if (kind == "application") return texts::ProgramKind::application;
    if (kind == "installer") return texts::ProgramKind::installer;
    throw UsageError("--kind takes application or installer, not \"" + kind + "\"");
}

// A version bound the launcher reads as the author meant it, and a pair of
// bounds some version meets.
void checkBounds(const CreateOptions& o) {
    // Each bound is tested alone first, so that the comparison of the two below works on readable
    // versions only and a misspelt one is named with its own option.
    for (const auto& [option, bound] : {std::pair{"--min-java", o.minJava}, std::pair{"--max-java", o.maxJava}})
        if (bound && !versions::readsAsBound(*bound))
            throw UsageError(std::string(option) + " takes a version such as 17 or 1.8.0_291, not \"" + *bound + "\"");
    if (o.minJava && o.maxJava && !versions::boundsMeet(*o.minJava, *o.maxJava))
        throw UsageError("--min-java " + *o.minJava + " is above --max-java " + *o.maxJava +
                         ": no runtime could be accepted");
}

// The cast matters where char is signed: the bytes of a UTF-8 letter such as "é" (0xC3 0xA9) would
// be negative, hence below 0x20, and a name with accents would be refused.
bool hasControlCharacter(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Turns the option's spelling into the entry stored in JavaVM.SearchSequence by dropping the
// colon: "R:/opt/java" becomes "R/opt/java" and "E:JAVA_HOME" becomes "EJAVA_HOME". The size test
// refuses "R:" and "E:" with nothing behind them.
std::string searchEntry(const std::string& spec) {
    if (spec == "Y") return "Y";
    if (spec.size() > 2 && (spec[0] == 'R' || spec[0] == 'E') && spec[1] == ':')
        return spec.substr(0, 1) + spec.substr(2);
    throw UsageError("--search takes R:PATH, E:VARIABLE or Y, not \"" + spec + "\"");
}

using Setter = void (*)(CreateOptions&, std::string);

// The options that take a value, and what each does with it.
const std::map<std::string_view, Setter>& valuedOptions() {
    // The lambdas capture nothing, which is what lets them convert to the plain function pointer
    // Setter. The string_view keys point at literals and so stay valid as long as the table.
    // Setters that assign let the last use of a repeated option win; those that push_back collect
    // the values in order.
    static const std::map<std::string_view, Setter> table = {
        {"--name", [](CreateOptions& o, std::string v) { o.name = std::move(v); }},
        {"--main-class", [](CreateOptions& o, std::string v) { o.mainClass = std::move(v); }},
        {"--jar", [](CreateOptions& o, std::string v) { o.jars.push_back(std::move(v)); }},
        {"--out", [](CreateOptions& o, std::string v) { o.out = std::move(v); }},
        {"--identifier", [](CreateOptions& o, std::string v) { o.identifier = std::move(v); }},
        {"--app-version", [](CreateOptions& o, std::string v) { o.appVersion = std::move(v); }},
        {"--java-option", [](CreateOptions& o, std::string v) { o.javaOptions.push_back(std::move(v)); }},
        {"--argument", [](CreateOptions& o, std::string v) { o.arguments.push_back(std::move(v)); }},
        {"--min-java", [](CreateOptions& o, std::string v) { o.minJava = std::move(v); }},
        {"--max-java", [](CreateOptions& o, std::string v) { o.maxJava = std::move(v); }},
        {"--vendor-prefix", [](CreateOptions& o, std::string v) { o.vendorPrefix = std::move(v); }},
        {"--icon", [](CreateOptions& o, std::string v) { o.icon = std::move(v); }},
        {"--search", [](CreateOptions& o, std::string v) { o.search.push_back(searchEntry(v)); }},
        {"--app-id", [](CreateOptions& o, std::string v) { o.appId = std::move(v); }},
        {"--strings", [](CreateOptions& o, std::string v) { o.strings = std::move(v); }},
        {"--input", [](CreateOptions& o, std::string v) { o.input = std::move(v); }},
        {"--kind", [](CreateOptions& o, std::string v) { o.kind = programKind(v); }},
        {"--working-directory", [](CreateOptions& o, std::string v) { o.workingDirectory = std::move(v); }},
        {"--mime-type", [](CreateOptions& o, std::string v) { o.mimeTypes.push_back(std::move(v)); }},
        {"--launcher-dir", [](CreateOptions& o, std::string v) { o.launcherDir = std::move(v); }},
        {"--runtime", [](CreateOptions& o, std::string v) { o.runtime = std::move(v); }},
        {"--jlink", [](CreateOptions& o, std::string v) { o.jlinkModules = std::move(v); }},
        {"--jdk", [](CreateOptions& o, std::string v) { o.jdk = std::move(v); }},
        {"--download-url", [](CreateOptions& o, std::string v) { o.downloadUrl = std::move(v); }},
        {"--download-file", [](CreateOptions& o, std::string v) { o.downloadFile = std::move(v); }},
    };
    return table;
}

const std::map<std::string_view, bool CreateOptions::*>& flagOptions() {
    // Maps a flag to the member it switches on, so parse() can set any of them through one
    // pointer-to-member expression. A flag can only be turned on, which is why the members start
    // as false.
    static const std::map<std::string_view, bool CreateOptions::*> table = {
        {"--force", &CreateOptions::force},
        {"--allow-beta", &CreateOptions::allowBeta},
        {"--desktop", &CreateOptions::desktop},
        {"--console", &CreateOptions::console},
    };
    return table;
}

// What the options say together, checked before anything is looked at on disk
// but --input's kind.
void validate(const CreateOptions& o) {
    // An empty value counts as missing here: "--name=" reaches this test with an empty string and
    // gets the same message as no --name at all.
    if (o.name.empty()) throw UsageError("--name is required");
    // The name becomes a file name in Contents/MacOS, NAME.desktop and by default NAME.app. A
    // slash would put those files in another directory, and "." or ".." already name directories.
    if (o.name.find('/') != std::string::npos || o.name == "." || o.name == "..")
        throw UsageError("--name must be a file name, not \"" + o.name + "\"");
    // A line break would end the desktop entry's Name and the strings' lines.
    if (hasControlCharacter(o.name)) throw UsageError("--name must not hold a line break or other control character");
    if (o.mainClass.empty()) throw UsageError("--main-class is required");
    if (o.jars.empty() && !o.input) throw UsageError("--jar or --input is required");
    // A semicolon separates the types in a desktop entry's MimeType list, so one inside a type
    // would split it in two.
    for (const std::string& type : o.mimeTypes)
        if (type.find('/') == std::string::npos || type.find_first_of("; \t\n") != std::string::npos ||
            hasControlCharacter(type))
            throw UsageError("--mime-type takes a type such as text/plain, not \"" + type + "\"");
    if (o.workingDirectory && (o.workingDirectory->empty() || hasControlCharacter(*o.workingDirectory)))
        throw UsageError("--working-directory takes a directory");
    // The link itself is looked at for the wording, so a dangling link is reported as not being a
    // directory rather than as missing.
    if (o.input && !isDirectory(*o.input))
        throw UsageError("--input takes a directory; " + *o.input +
                         (fs::exists(fs::symlink_status(*o.input)) ? " is none" : " does not exist"));
    checkBounds(o);
    // Each has_value() adds 0 or 1, so a sum above 1 means that at least two sources of a runtime
    // were given.
    if (o.runtime.has_value() + o.jlinkModules.has_value() + o.downloadUrl.has_value() > 1)
        throw UsageError("give at most one of --runtime, --jlink and --download-url");
    // The two sides differ exactly when one option of the pair was given without the other.
    if (o.jlinkModules.has_value() != o.jdk.has_value()) throw UsageError("--jlink and --jdk go together");
    if (o.downloadUrl.has_value() != o.downloadFile.has_value())
        throw UsageError("--download-url and --download-file go together");
}

CreateOptions parse(const std::vector<std::string>& args) {
    CreateOptions o;
    // One turn handles one option. The index also moves inside the body, past a value taken from
    // the next word and past the extra words of --jar.
    for (size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i];
        std::optional<std::string> inline_;
        // Only the first "=" splits the word, so a value may hold more of them:
        // "--java-option=-Da=b" gives the option "--java-option" and the value "-Da=b". A word
        // that does not start with "--" is left whole.
        if (auto eq = option.find('='); option.rfind("--", 0) == 0 && eq != std::string::npos) {
            inline_ = option.substr(eq + 1);
            option.resize(eq);
        }
        if (auto flag = flagOptions().find(option); flag != flagOptions().end()) {
            if (inline_) throw UsageError(option + " takes no value");
            o.*(flag->second) = true;
            continue;
        }
        auto valued = valuedOptions().find(option);
        // Words that belong to no option end here too, since create takes no positional arguments.
        // The message shows the word as typed, with its "=value".
        if (valued == valuedOptions().end()) throw UsageError("unknown option \"" + args[i] + "\"");
        if (!inline_ && i + 1 >= args.size()) throw UsageError(option + " needs a value");
        // The next word is taken whatever it looks like, so "--java-option -Xmx1g" works although
        // the value starts with a dash.
        valued->second(o, inline_ ? *inline_ : args[++i]);
        // --jar takes every further word up to the next option.
        if (option == "--jar")
            while (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') o.jars.push_back(args[++i]);
    }
    validate(o);
    return o;
}

// Reads the link the kernel keeps to the running executable, so the result depends neither on
// argv[0] nor on PATH. If the link cannot be read, the current directory stands in.
std::string selfDirectory() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

}  // namespace

std::string launcherDirectory(const std::optional<std::string>& given, const std::string& program) {
    std::vector<std::string> candidates;
    // A directory given by the user is the only candidate, so a mistake in it is reported instead
    // of being hidden by a launcher found elsewhere. Without one, a tool at /opt/bin looks in
    // /opt/bin/../lib/vtl-launcher and then in /opt/bin itself.
    if (given) candidates.push_back(*given);
    else candidates = {selfDirectory() + "/../lib/vtl-launcher", selfDirectory()};
    for (const std::string& c : candidates)
        if (::access((c + "/" + program).c_str(), X_OK) == 0) return c;
    // When both default places fail, only the first is named.
    throw WorkError(candidates.front() + ": no " + program + " there");
}

namespace {

// The temporary directory beside the target; removed unless the bundle was
// moved into place.
class Staging {
  public:
    // The directory lies beside the target because a rename cannot cross file systems. For the
    // target /opt/Foo.app it is /opt/.Foo.app.tmp- and six characters that mkdtemp writes over the
    // X's, which is why the pattern must be a modifiable string. mkdtemp gives it mode 0700; the
    // bundle is built one level below, so it does not inherit that mode.
    explicit Staging(const std::string& parent, const std::string& base) {
        std::string pattern = parent + "/." + base + ".tmp-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw WorkError(parent + ": cannot write there (" + strerror(errno) + ")");
        path_ = pattern;
    }
    // Runs on success as well: after an exchange the directory holds the old bundle, which is
    // deleted here. A failure to remove is dropped, since a destructor running during another
    // exception must not throw.
    ~Staging() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // A copy would delete the same directory a second time, possibly while the first object still
    // works in it.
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

// Missing parents are made too, and a directory that exists already is no error, so callers may
// ask for overlapping paths.
void makeDirectories(const std::string& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) throw WorkError(p + ": cannot be made (" + ec.message() + ")");
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // One test covers opening, writing and flushing, since a stream that has failed stays failed.
    // The flush is explicit because the destructor would swallow the error of a full disk.
    if (!out.flush()) throw WorkError(path + ": cannot be written");
}

// Quotes a text for a .strings file: say "hi" becomes "say \"hi\"". Line breaks pass through
// unescaped; the program name, the one text here that comes from the user, has been checked for
// them by validate().
std::string stringsLiteral(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Builds Localizable.strings with one line per key of the catalogue. A key for which textFor() has
// no text falls back to the catalogue's own.
std::string englishStrings(const CreateOptions& o) {
    std::string out = "/* Texts of the launcher's window and alerts. */\n";
    for (const CatalogueKey& k : catalogueKeys()) {
        // Without a lower bound the version alert has no value to show.
        const bool withValues = k.key != "AppleJavaMinVersionError" || o.minJava.has_value();
        std::string text(texts::textFor(k.key, o.kind, withValues).value_or(k.text));
        // An application's window is titled with its name, not "Installer".
        if (k.key == "WizardCaption" && o.kind == texts::ProgramKind::application) text = o.name;
        out += stringsLiteral(k.key) + " = " + stringsLiteral(text) + ";\n";
    }
    return out;
}

// The first line jlink wrote, for the error line: its Java stack trace says
// nothing more to the user.
std::string firstLine(const std::string& output) {
    // Leading blank lines and spaces are skipped, so "\n Error: x\n at y" gives "Error: x", and
    // output of blanks alone gives an empty string. Without a line break the count stays huge and
    // substr() cuts it to the end of the text.
    size_t start = output.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return "";
    return output.substr(start, output.find('\n', start) - start);
}

// Runs jlink to completion with stdout and stderr joined in one pipe, keeping the output only for
// the error message. Returns normally only on exit status 0; otherwise it throws Interrupted or
// WorkError.
void runJlink(const std::string& jdk, const std::string& modules, const std::string& output) {
    const std::string jlink = jdk + "/bin/jlink";
    if (::access(jlink.c_str(), X_OK) != 0) throw WorkError(jlink + ": no jlink in this JDK");
    // jlink is a short Java program: its first compiler tier alone ends it sooner.
    std::vector<std::string> argv{jlink,           "-J-XX:TieredStopAtLevel=1", "--add-modules",  modules,
                                  "--strip-debug", "--no-header-files",         "--no-man-pages", "--output",
                                  output};
    std::vector<char*> raw;
    // raw points into the strings of argv, so argv must not change or go away before posix_spawn()
    // has been called.
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    int pipeFds[2];
    // O_CLOEXEC keeps both original descriptors out of jlink. The copies made by adddup2 as its
    // stdout and stderr do not inherit the flag and stay open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw WorkError(jlink + ": cannot be started (" + strerror(errno) + ")");
    platform::UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    pid_t pid = 0;
    const int e = ::posix_spawn(&pid, jlink.c_str(), &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn() returns the error number instead of setting errno, hence strerror(e).
    if (e != 0) throw WorkError(jlink + ": cannot be started (" + strerror(e) + ")");
    // The parent's writing end has to go before the loop: as long as any writing end is open,
    // read() reports no end of file and the loop would wait after jlink has finished.
    writeEnd = platform::UniqueFd();
    std::string said;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        // Past 1 MiB the output is still read but no longer kept. Stopping to read instead would
        // fill the pipe and block jlink.
        if (n > 0 && said.size() < (1 << 20)) said.append(buffer, static_cast<size_t>(n));
        if (n == 0 || (n < 0 && errno != EINTR)) break;
        // Reached after data and after a read() broken off by a signal (EINTR), which the test
        // above lets through for this purpose.
        if (interruptingSignal() != 0) {
            // What jlink left running may hold the pipe: its end is enough.
            ::kill(pid, SIGTERM);
            break;
        }
    }
    int status = 0;
    // jlink is waited for even after an interrupt, so that it is no longer writing into the
    // staging directory when the exception removes that directory. An EINTR only repeats the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Comes before the status is judged: a jlink ended by the SIGTERM above would otherwise be
    // reported as a failure of its modules.
    throwIfInterrupted();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                              : "signal " + std::to_string(WTERMSIG(status));
    const std::string line = firstLine(said);
    throw WorkError(jlink + ": failed for the modules " + modules + " (" + how + ")" +
                    (line.empty() ? std::string() : ": " + platform::terminalText(line)));
}

// A name made from the bundle's must fit the file system: the staging
// directory ".BASE.tmp-XXXXXX", NAME.desktop with --desktop, NAME itself.
void checkNameLengths(const std::string& parent, const std::string& base, const std::string& name, bool desktop) {
    // pathconf() gives -1 when it fails or knows no limit; the system's constant is used then.
    long limit = ::pathconf(parent.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    const size_t max = static_cast<size_t>(limit);
    struct Made {
        const char* what;
        size_t length, added;  // the name's bytes, and what the made name adds to them
    };
    // The staging name adds 12 bytes to the bundle's: the leading dot and the 11 of ".tmp-XXXXXX".
    // With a limit of 255 the bundle's name may therefore have 243 bytes, and with --desktop,
    // which adds 8, the program's name 247.
    const std::string stagingName = "." + base + ".tmp-XXXXXX";
    for (const Made& m : {Made{"the bundle's name", base.size(), stagingName.size() - base.size()},
                          Made{"the name", name.size(), desktop ? sizeof(".desktop") - 1 : 0}})
        if (m.length + m.added > max)
            throw UsageError(std::string(m.what) + " is too long: " + std::to_string(m.length) + " bytes, of which " +
                             std::to_string(max > m.added ? max - m.added : 0) + " fit, since " + parent +
                             " takes at most " + std::to_string(max) + " bytes in one file name");
}

// What is at the bundle's path may be replaced only when it is a bundle.
bool isBundle(const fs::path& p) {
    std::error_code ec;
    // The link status is used so that a symbolic link to a bundle does not count as one; --force
    // would otherwise swap out the link instead of the directory behind it.
    return fs::is_directory(fs::symlink_status(p, ec)) && isFile((p / "Contents/Info.plist").string());
}

// --input: DIR's tree as it is, its links kept when they stay inside it.
class InputCopy {
  public:
    // from_ stays as the user typed it, for messages and for opening files, while root_ is the
    // same directory with its links resolved, against which linkLeaves() compares. Only copy()
    // uses to_, so inspect() can run with an empty one.
    InputCopy(const std::string& from, const std::string& to) : from_(from), to_(to) {
        std::error_code ec;
        root_ = fs::canonical(from, ec);
        if (ec) throw UsageError("--input " + from + ": cannot be read (" + ec.message() + ")");
    }

    // Refuses what cannot be copied before anything is; the jars directly in
    // DIR in name order.
    std::vector<std::string> inspect() const {
        std::vector<std::string> jars;
        walk(fs::path(), [&](const fs::path& rel, const fs::file_status& st) {
            const std::string shown = (fs::path(from_) / rel).string();
            // Links are tested first and judged by where they lead, not by what kind of thing they
            // point at. Reading a FIFO could block forever, so such entries are refused before
            // copy() sees them.
            if (fs::is_symlink(st)) {
                if (auto why = linkLeaves(rel))
                    throw UsageError("--input: " + shown + " is a link " + *why + "; it cannot be copied");
            } else if (!fs::is_directory(st) && !fs::is_regular_file(st)) {
                throw UsageError("--input: " + shown + " is not a file, directory or link (a FIFO, socket or device)");
            }
            // No parent path means directly in DIR: "a.jar" goes on the class path, "lib/a.jar" is
            // copied but stays off it. The status follows links, so a link to a jar counts as one
            // while a directory named x.jar does not.
            if (!rel.has_parent_path() && rel.extension() == ".jar" && !fs::is_directory(fs::status(from_ / rel))) {
                // A colon separates class path entries, so a jar named "a:b.jar" would be read as
                // two.
                if (rel.string().find(':') != std::string::npos)
                    throw UsageError("--input: " + shown + ": a jar name with \":\" cannot be on a class path");
                jars.push_back(rel.string());
            }
        });
        // The order is by byte value: "B.jar" comes before "a.jar", and "a-10.jar" before
        // "a-9.jar". It matters because Java takes a class from the first entry that holds it.
        std::sort(jars.begin(), jars.end());
        return jars;
    }

    // Relies on inspect() having accepted the tree: whatever is neither link nor directory is
    // copied as a regular file. walk() reports a directory before its contents, so the parent of a
    // target already exists.
    void copy() const {
        walk(fs::path(), [&](const fs::path& rel, const fs::file_status& st) {
            throwIfInterrupted();
            const fs::path source = fs::path(from_) / rel, target = fs::path(to_) / rel;
            std::error_code ec;
            if (fs::is_symlink(st)) {
                // The link is made anew with the same text, not replaced by what it points at;
                // being relative and inside the tree, it then leads to the copied counterpart.
                fs::copy_symlink(source, target, ec);
            } else if (fs::is_directory(st)) {
                fs::create_directory(target, ec);
                // The owner gets full rights on top of the source's: a read-only 0555 becomes
                // 0755. Without that, nothing could be put into the copied directory, nor could
                // Staging remove it later.
                if (!ec) fs::permissions(target, st.permissions() | fs::perms::owner_all, ec);
            } else {
                fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
            }
            if (ec) throw WorkError(source.string() + ": cannot be copied (" + ec.message() + ")");
        });
    }

  private:
    // Each entry below `rel`, a directory before what it holds; links not followed.
    template <class Visit>
    void walk(const fs::path& rel, const Visit& visit) const {
        std::error_code ec;
        std::vector<fs::path> names;
        // The names are gathered before any is visited, which gives a fixed order and closes the
        // listing before the recursion, so deep trees do not hold one open directory per level.
        for (const auto& e : fs::directory_iterator(fs::path(from_) / rel, ec)) names.push_back(e.path().filename());
        if (ec) throw WorkError((fs::path(from_) / rel).string() + ": cannot be listed (" + ec.message() + ")");
        std::sort(names.begin(), names.end());
        for (const fs::path& name : names) {
            const fs::path child = rel / name;
            const fs::file_status st = fs::symlink_status(fs::path(from_) / child, ec);
            if (ec) throw WorkError((fs::path(from_) / child).string() + ": cannot be read (" + ec.message() + ")");
            visit(child, st);
            // st describes the link itself, so a link to a directory is not entered. That keeps a
            // link to a parent directory from causing endless recursion.
            if (fs::is_directory(st)) walk(child, visit);
        }
    }

    // Why the link at `rel` would lead out of the copy; nothing when it stays inside.
    std::optional<std::string> linkLeaves(const fs::path& rel) const {
        std::error_code ec;
        const fs::path target = fs::read_symlink(fs::path(from_) / rel, ec);
        if (ec) return "that cannot be read";
        if (target.is_absolute()) return "to the absolute path " + target.string();
        // Resolves the target on paper, from the link's own directory: at "lib/x" the target
        // "../y" gives "y" and stays inside, while "../../y" gives "../y" and is refused.
        const fs::path lexical = (rel.parent_path() / target).lexically_normal();
        if (lexical.empty() || *lexical.begin() == "..") return "to " + target.string() + ", outside " + from_;
        // Through other links it may still lead out.
        const fs::path real = fs::weakly_canonical(fs::path(from_) / rel, ec);
        // The paper test misses links on the way. Let p/q/b point to ../../c, and p/q/a to
        // b/../../x: on paper that is p/x, but through b it climbs from c to above the root. So
        // the resolved path is compared with the resolved root_. weakly_canonical() also accepts a
        // target that does not exist.
        const fs::path inside = real.lexically_relative(root_);
        if (ec || inside.empty() || *inside.begin() == "..")
            return "to " + target.string() + ", which resolves to " + real.string() + " outside " + from_;
        return std::nullopt;
    }

    std::string from_, to_;
    fs::path root_;
};

// Into place: the new bundle and the old one change places in one step, so
// that PATH never holds nothing; the old one then goes with the staging
// directory.
void moveIntoPlace(const std::string& staged, const std::string& out, bool replace) {
    // With RENAME_EXCHANGE the staged path holds the old bundle afterwards. RENAME_NOREPLACE fails
    // if something has appeared at the path since target() looked, so nothing is overwritten
    // without --force.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, out.c_str(), replace ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0)
        return;
    const int e = errno;
    if (e == EEXIST) throw WorkError(out + ": exists already (--force replaces it)");
    // File systems that do not support the rename flags answer with EINVAL.
    if (e == EINVAL) throw WorkError(out + ": this file system cannot replace a directory in one step");
    throw WorkError(out + ": cannot be " + (replace ? "replaced" : "made") + " (" + strerror(e) + ")");
}

// Where the bundle goes, checked before anything is made.
struct Target {
    // For --out /opt/Foo.app these are "/opt/Foo.app", "/opt" and "Foo.app".
    std::string out, parent, base;
    bool replacing = false;  // a bundle is there, and --force replaces it
};

Target target(const CreateOptions& o) {
    std::error_code ec;
    // The path is made absolute because it also goes into the desktop entry, which must work from
    // any directory. It is normalised without looking at the disk, so links in it stay as written.
    const fs::path outPath = fs::absolute(o.out.value_or(o.name + ".app"), ec).lexically_normal();
    Target t{outPath.string(), outPath.parent_path().string(), outPath.filename().string()};
    // A trailing slash, as in "Foo.app/", or "." leaves no file name. This cannot happen with the
    // default, a name validate() found non-empty plus ".app", so o.out holds a value here.
    if (t.base.empty()) throw UsageError("--out must name the bundle, not \"" + *o.out + "\"");
    if (!isDirectory(t.parent)) throw WorkError(t.parent + ": no such directory");
    checkNameLengths(t.parent, t.base, o.name, o.desktop);
    // A link counts as something being there, even a dangling one; isBundle() then refuses it,
    // with or without --force.
    t.replacing = fs::exists(fs::symlink_status(outPath));
    if (t.replacing && !o.force) throw WorkError(t.out + ": exists already (--force replaces it)");
    if (t.replacing && !isBundle(outPath))
        throw WorkError(t.out + ": not a bundle (no Contents/Info.plist); --force replaces only a bundle");
    return t;
}

// Throws unless a regular file is there, and tells a missing path from one that holds something
// else, such as a directory.
void requireFile(const std::string& path) {
    if (isFile(path)) return;
    std::error_code ec;
    throw WorkError(path + (fs::exists(path, ec) ? ": not a regular file" : ": no such file"));
}

// Everything the user named must be there before anything is made.
void checkSources(const CreateOptions& o) {
    for (const std::string& jar : o.jars) requireFile(jar);
    // The directory is tested before its bin/java, so that a mistyped path is reported as such and
    // not as a directory without Java.
    if (o.runtime && !isDirectory(*o.runtime)) throw WorkError(*o.runtime + ": no such directory");
    if (o.runtime && !isFile(*o.runtime + "/bin/java"))
        throw WorkError(*o.runtime + ": not a Java runtime (no bin/java)");
    if (o.jdk && !isDirectory(*o.jdk)) throw WorkError(*o.jdk + ": no such directory");
    if (o.jdk && ::access((*o.jdk + "/bin/jlink").c_str(), X_OK) != 0)
        throw WorkError(*o.jdk + "/bin/jlink: no jlink in this JDK");
    if (o.icon) requireFile(*o.icon);
    if (o.strings && !isDirectory(*o.strings)) throw WorkError(*o.strings + ": no such directory");
    if (o.downloadFile) requireFile(*o.downloadFile);
}

// The launcher under the application's name, its modules and the libraries it carries.
void copyLauncher(const std::string& launcherDir, const std::string& macos, const std::string& name) {
    std::error_code ec;
    // Only the launcher itself is renamed. Its modules and libraries keep their file names.
    copyFile(launcherDir + "/vtl-launcher", macos + "/" + name);
    for (const auto& entry : fs::directory_iterator(launcherDir, ec)) {
        const std::string file = entry.path().filename().string();
        // Takes modules by pattern, so a new libvtl-*.so in the launcher's directory is bundled
        // without a change here. The carried libraries below are listed by name, and a missing one
        // is an error.
        if (file.rfind("libvtl-", 0) == 0 && entry.path().extension() == ".so")
            copyFile(entry.path().string(), macos + "/" + file);
    }
    if (ec) throw WorkError(launcherDir + ": cannot be listed (" + ec.message() + ")");
    // A list fixed at build time and separated by colons: "a.so:b.so" copies two files. Empty
    // pieces, as from a colon at the end, are skipped.
    const std::string carried = VTL_CARRIED_LIBRARIES;
    for (size_t start = 0; start < carried.size();) {
        size_t end = carried.find(':', start);
        if (end == std::string::npos) end = carried.size();
        const std::string lib = carried.substr(start, end - start);
        if (!lib.empty()) copyFile(launcherDir + "/" + lib, macos + "/" + lib);
        start = end + 1;
    }
}

// The jars and --input's tree into Contents/Resources/app; the class path:
// the --jar ones in their order, then --input's in name order.
std::string copyProgram(const CreateOptions& o, const std::vector<std::string>& inputJars, const std::string& app) {
    // The tree is copied before the jars, so that the test in the loop below can find a jar whose
    // name the tree has taken already.
    if (o.input) InputCopy(*o.input, app).copy();
    std::string classPath;
    // $APP_PACKAGE is written literally, so the class path does not depend on where the bundle
    // lies. Two jars give
    // "$APP_PACKAGE/Contents/Resources/app/a.jar:$APP_PACKAGE/Contents/Resources/app/b.jar".
    auto onClassPath = [&](const std::string& file) {
        classPath += (classPath.empty() ? "" : ":") + std::string("$APP_PACKAGE/Contents/Resources/app/") + file;
    };
    std::vector<std::string> jarNames;
    for (const std::string& jar : o.jars) {
        throwIfInterrupted();
        const std::string file = fs::path(jar).filename().string();
        if (file.find(':') != std::string::npos)
            throw WorkError(jar + ": a jar name with \":\" cannot be on a class path");
        // The jars all land in one directory, so x/util.jar and y/util.jar would overwrite one
        // another. This test comes before the one on disk so that the message blames the right
        // option.
        if (std::find(jarNames.begin(), jarNames.end(), file) != jarNames.end())
            throw WorkError(jar + ": a second jar named " + file);
        if (fs::exists(fs::symlink_status(app + "/" + file)))
            throw WorkError(jar + ": --input holds a " + file + " already");
        jarNames.push_back(file);
        copyFile(jar, app + "/" + file);
        onClassPath(file);
    }
    for (const std::string& file : inputJars) onClassPath(file);
    return classPath;
}

void writeTexts(const CreateOptions& o, const std::string& resources) {
    if (!o.strings) {
        makeDirectories(resources + "/en.lproj");
        writeText(resources + "/en.lproj/Localizable.strings", englishStrings(o));
        return;
    }
    std::error_code ec;
    bool any = false;
    for (const auto& entry : fs::directory_iterator(*o.strings, ec)) {
        // Other files and folders in the directory are passed over silently; only finding no
        // .lproj folder at all is an error.
        if (entry.path().extension() != ".lproj" || !entry.is_directory()) continue;
        fs::copy(entry.path(), resources + "/" + entry.path().filename().string(), fs::copy_options::recursive, ec);
        if (ec) throw WorkError(entry.path().string() + ": cannot be copied (" + ec.message() + ")");
        any = true;
    }
    if (!any) throw WorkError(*o.strings + ": holds no .lproj folder");
}

PlistValue strings(const std::vector<std::string>& v) {
    PlistValue::Array a;
    for (const std::string& s : v) a.push_back(PlistValue::string(s));
    return PlistValue::array(std::move(a));
}

// The keys that come straight from the options.
PlistValue::Dictionary infoFromOptions(const CreateOptions& o, const std::string& classPath) {
    PlistValue::Dictionary info{
        {"CFBundleName", PlistValue::string(o.name)},
        {"CFBundleExecutable", PlistValue::string(o.name)},
        {"CFBundleDevelopmentRegion", PlistValue::string("en")},
    };
    // Writes a key only when its option was given, so that an absent key and an empty value stay
    // distinct in Info.plist.
    auto set = [&](const char* key, const std::optional<std::string>& value) {
        if (value) info[key] = PlistValue::string(*value);
    };
    set("CFBundleIdentifier", o.identifier);
    set("CFBundleVersion", o.appVersion);
    set("vtl.minVersion", o.minJava);
    set("vtl.maxVersion", o.maxJava);
    set("vtl.vmIdPrefix", o.vendorPrefix);
    set("vtl.appId", o.appId);
    if (o.allowBeta) info["vtl.allowBeta"] = PlistValue::boolean(true);
    if (o.console) {
        info["vtl.initialProgress"] = PlistValue::boolean(false);
        info["vtl.console"] = PlistValue::boolean(true);
    }
    // The name is fixed whatever the user's file is called, and must match the copy create() makes
    // in Contents/Resources.
    if (o.icon) info["CFBundleIconFile"] = PlistValue::string("app.icns");
    if (!o.mimeTypes.empty()) info["vtl.mimeTypes"] = strings(o.mimeTypes);

    PlistValue::Dictionary javaVM{
        {"MainClass", PlistValue::string(o.mainClass)},
        {"ClassPath", PlistValue::string(classPath)},
    };
    if (!o.javaOptions.empty()) javaVM["VMOptionArray"] = strings(o.javaOptions);
    if (!o.arguments.empty()) javaVM["ArgumentArray"] = strings(o.arguments);
    if (!o.search.empty()) javaVM["SearchSequence"] = strings(o.search);
    // An explicit --working-directory wins over the "." that --console implies.
    if (o.workingDirectory) javaVM["WorkingDirectory"] = PlistValue::string(*o.workingDirectory);
    else if (o.console) javaVM["WorkingDirectory"] = PlistValue::string(".");
    info["JavaVM"] = PlistValue::dictionary(std::move(javaVM));
    return info;
}

// The runtime's keys, and the archive packed into the bundle when it carries one.
void addRuntime(const CreateOptions& o, const ArchiveReport& download, const std::string& staging,
                const std::string& resources, PlistValue::Dictionary& info) {
    // The uncompressed size is capped at INT32_MAX: a runtime of 3 GiB (3221225472 bytes) is
    // recorded as 2147483647. The archive's size is taken from the file itself and not capped.
    auto setSizes = [&](uint64_t uncompressed, const std::string& archive) {
        info["vtl.jreUncompressedSize"] =
            PlistValue::integer(static_cast<int64_t>(std::min<uint64_t>(uncompressed, INT32_MAX)));
        std::error_code ec;
        const auto size = fs::file_size(archive, ec);
        if (ec) throw WorkError(archive + ": cannot be read (" + ec.message() + ")");
        info["vtl.jreArchiveSize"] = PlistValue::integer(static_cast<int64_t>(size));
    };
    // Both ways end in packing a directory: the user's own, or the image jlink makes first. After
    // validate() this branch and the download branch below cannot both run.
    if (o.runtime || o.jlinkModules) {
        std::string home = o.runtime.value_or("");
        if (o.jlinkModules) {
            // The image lies in the staging directory but beside the bundle, so it is not moved
            // into place and goes with the staging directory if anything fails.
            home = staging + "/jlink-image";
            runJlink(*o.jdk, *o.jlinkModules, home);
        }
        const std::string archive = resources + "/app/jre.tar.gz";
        // copyProgram() has run by now, so a file of the user's may have this name; packing over
        // it would lose it.
        if (fs::exists(fs::symlink_status(archive)))
            throw WorkError(archive + ": --input or --jar holds a jre.tar.gz already");
        PackResult packed = packRuntime(home, archive);
        // Asked before the result is looked at, so that packing cut short by a signal ends as an
        // interrupt and not as an error.
        throwIfInterrupted();
        if (!packed.ok) throw WorkError(packed.error);
        setSizes(packed.uncompressedSize, archive);
        std::error_code ec;
        // Frees the image's space early. The error is ignored because the Staging destructor would
        // remove the image anyway.
        if (o.jlinkModules) fs::remove_all(home, ec);
    }
    // The file is not put into the bundle: only its address, hash and sizes are recorded, from the
    // report create() obtained before staging began.
    if (o.downloadUrl) {
        info["vtl.jreLocation"] = PlistValue::string(*o.downloadUrl);
        info["vtl.jreSha256"] = PlistValue::string(download.sha256);
        setSizes(download.uncompressedSize, *o.downloadFile);
    }
}

// The order is the contract: whatever can be refused by looking is refused before Staging is
// constructed, and the target changes only in moveIntoPlace(). Calls to throwIfInterrupted()
// between the steps turn a signal into an exception, so that the stack unwinds and Staging cleans
// up.
int create(const CreateOptions& o) {
    checkSources(o);
    const Target t = target(o);
    const std::string desktopPath = t.parent + "/" + o.name + ".desktop";
    const std::string launcherDir = launcherDirectory(o.launcherDir, "vtl-launcher");
    // Inspecting needs no destination, hence the empty one. The jar names are kept for
    // copyProgram(), which makes its own InputCopy for the copying.
    const std::vector<std::string> inputJars = o.input ? InputCopy(*o.input, "").inspect() : std::vector<std::string>();
    ArchiveReport download;
    if (o.downloadFile) {
        download = inspectRuntimeArchive(*o.downloadFile);
        if (download.problem != ArchiveProblem::None) throw WorkError(*o.downloadFile + ": " + download.message);
    }

    Staging staging(t.parent, t.base);
    const std::string app = staging.path() + "/" + t.base;
    const std::string macos = app + "/Contents/MacOS", resources = app + "/Contents/Resources";
    makeDirectories(macos);
    makeDirectories(resources + "/app");
    copyLauncher(launcherDir, macos, o.name);
    throwIfInterrupted();
    const std::string classPath = copyProgram(o, inputJars, resources + "/app");
    throwIfInterrupted();
    writeTexts(o, resources);
    if (o.icon) {
        // The window takes the resource app.icns whatever its format; the
        // desktop entry wants a name it recognises as an image.
        if (fs::exists(fs::symlink_status(resources + "/app.icns")))
            throw WorkError(*o.icon + ": --input holds an app.icns already");
        copyFile(*o.icon, resources + "/app.icns");
        copyFile(*o.icon, resources + "/app.png");
    }
    // The Info.plist is written after the files it describes, because the class path and the
    // archive's size are known only once they are in place.
    PlistValue::Dictionary info = infoFromOptions(o, classPath);
    addRuntime(o, download, staging.path(), resources, info);
    if (!PlistValue::dictionary(std::move(info)).writeXmlFile(app + "/Contents/Info.plist"))
        throw WorkError(app + "/Contents/Info.plist: cannot be written");

    // Stays empty without --desktop, which is how the step after the move knows whether there is
    // an entry to place.
    std::string stagedDesktop;
    if (o.desktop) {
        stagedDesktop = staging.path() + "/" + o.name + ".desktop";
        // The paths in the entry use t.out, where the bundle will be, and not the staging
        // directory where it lies now.
        DesktopEntry entry{o.name, t.out + "/Contents/MacOS/" + o.name,
                           o.icon ? t.out + "/Contents/Resources/app.png" : std::string(), o.console, o.mimeTypes};
        writeText(stagedDesktop, desktopEntryText(entry));
    }
    // The last look for a signal. Once the bundle is moved, the remaining steps run to their end,
    // so an interrupt does not leave a new bundle without its desktop entry.
    throwIfInterrupted();

    moveIntoPlace(app, t.out, t.replacing);
    // rename() replaces an existing entry in one step. The entry is named after --name and the
    // bundle after --out, so "--name Foo --out X.app" gives Foo.desktop beside X.app.
    if (!stagedDesktop.empty() && ::rename(stagedDesktop.c_str(), desktopPath.c_str()) != 0) {
        // Kept before the renames below, which may set errno themselves.
        const std::string why = strerror(errno);
        // Back as it was: the old bundle (now at `app`) returns, or the new one goes.
        if (t.replacing) ::renameat2(AT_FDCWD, app.c_str(), AT_FDCWD, t.out.c_str(), RENAME_EXCHANGE);
        else ::rename(t.out.c_str(), app.c_str());
        throw WorkError(desktopPath + ": cannot be written (" + why + ")");
    }
    // On success stdout gets the bundle's absolute path and nothing else from this function, so a
    // script can read it.
    std::printf("%s\n", t.out.c_str());
    return 0;
}

}  // namespace

int runCreate(const std::vector<std::string>& args) {
    // Help is looked for before anything is parsed, so it is shown even when required options are
    // missing or others are wrong.
    for (const std::string& a : args)
        if (a == "--help" || a == "-h") {
            std::fputs(kCreateHelp, stdout);
            return 0;
        }
    // Parsed outside the try block and before the handlers exist: a UsageError goes straight to
    // the caller.
    const CreateOptions options = parse(args);
    // Declared outside the try block so that it outlives the unwinding of create(): the handlers
    // are still there while the staging directory is being removed and when the catch block runs.
    InterruptHandlers handlers;
    try {
        return create(options);
    } catch (const Interrupted&) {
        // The staging directory is gone with the stack; now the signal's own end.
        InterruptHandlers::endByTheSignal();
        // Reached only if endByTheSignal() returns; the caller then still learns of the interrupt.
        throw;
    }
}

}  // namespace bundle
