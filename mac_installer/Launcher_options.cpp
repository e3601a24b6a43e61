// VM options files and the option lists of the launch descriptor.
#include <sys/stat.h>
#include <utf8.h>

#include <set>
#include <string_view>
#include <utility>

#include "mac_installer/Launcher.h"
#include "mac_installer/TextUtil.h"
#include "mac_installer/global.h"

namespace {

constexpr std::string_view kClassPath = "-classpath ";
constexpr std::string_view kClassPathPrepend = "-classpath/p ";
constexpr std::string_view kClassPathAppend = "-classpath/a ";
constexpr std::string_view kIncludeOptions = "-include-options ";

// Bounds of one launch: files that include each other several times would
// otherwise be read an exponential number of times, and a huge file whole.
constexpr size_t kMaxIncludedFiles = 1000;
constexpr size_t kMaxOptionsBytes = size_t(16) << 20;

// "name" with its surrounding double quotes removed; a lone quote stays.
std::string unquoted(std::string_view rest) {
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
    return std::string(rest);
}

// A file's identity, so that a file reached under another name (a link, "./",
// "..") still counts as the one being read.
using FileId = std::pair<dev_t, ino_t>;

struct FileKind {
    std::optional<FileId> id;  // nullopt: nothing there
    bool regular = false;
};

FileKind fileKind(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {FileId(st.st_dev, st.st_ino), S_ISREG(st.st_mode)};
}

// One file being read. Includes are followed with an explicit stack of these
// rather than by recursion, so that a long chain of distinct files costs heap,
// not call stack.
struct OpenFile {
    std::string path;       // after "$APP_PACKAGE" and "~" replacement
    std::string directory;  // where relative includes are found
    std::string text;
    size_t next = 0;  // start of the next piece
    bool finished = false;
    std::optional<FileId> id;

    // The next piece between CR or LF separators; false when none is left.
    bool nextPiece(std::string& piece) {
        if (finished) return false;
        size_t end = text.find_first_of("\r\n", next);
        if (end == std::string::npos) {
            piece.assign(text, next, std::string::npos);
            finished = true;
        } else {
            piece.assign(text, next, end - next);
            next = end + 1;
        }
        return true;
    }
};

// "~" at the start is replaced by the home directory, so such a name is as
// absolute as one that begins with "/".
bool anchored(const std::string& path) { return platform::isAbsolutePath(path) || path.starts_with('~'); }

void exhaust(Launcher::OptionsFileBudget& budget, const char* bound) {
    budget.exhausted = true;
    logAlwaysAs("readOptionsFile", "%s; the remaining options files of this launch are skipped", bound);
}

// Reads the file at path, and the files it includes, into options;
// throughInclude when path itself was named by an "-include-options" item.
std::optional<std::string> readOptions(Launcher& launcher, const std::string& path, std::vector<std::string>& options,
                                       std::optional<std::string> classPath, const std::string& bundlePath,
                                       bool throughInclude) {
    Launcher::OptionsFileBudget& budget = launcher.optionsFileBudget;
    platform::FileManager fileManager;
    std::vector<OpenFile> stack;
    std::set<FileId> beingRead;

    // Opens a file and puts it on top of the stack, unless it is already being
    // read, has nothing to contribute or a bound of the launch is reached.
    auto open = [&](const std::string& given, bool viaInclude) {
        if (budget.exhausted) return;
        if (viaInclude && budget.includedFiles++ >= kMaxIncludedFiles)
            return exhaust(budget, "more than 1000 options files through -include-options");
        OpenFile file;
        file.path = withBundlePath(given, bundlePath);
        replaceAll(file.path, "~", platform::homeDirectory());
        _DLogAs("readOptionsFile", "option file %@", file.path);
        FileKind kind = fileKind(file.path);
        file.id = kind.id;
        if (file.id && beingRead.count(*file.id)) {
            logAlwaysAs("readOptionsFile", "options file %@ is already being read; it is not read again", file.path);
            return;
        }
        // Opening a FIFO or a device could block the launch for good.
        if (file.id && !kind.regular) {
            _DLogAs("readOptionsFile", "options file %@ is not a regular file; ignored", file.path);
            return;
        }
        auto text = fileManager.contentsAtPath(file.path, kMaxOptionsBytes - budget.bytes);
        if (!text) {
            _DLogAs("readOptionsFile", "cannot read options file %@", file.path);
            return;
        }
        if (text->size() > kMaxOptionsBytes - budget.bytes)
            return exhaust(budget, "more than 16 MiB read from options files");
        budget.bytes += text->size();
        // Strict: overlong forms, surrogates and values above U+10FFFF are refused.
        if (!utf8::is_valid(text->begin(), text->end())) {
            _DLogAs("readOptionsFile", "options file %@ is not UTF-8; ignored", file.path);
            return;
        }
        file.text = std::move(*text);
        file.directory = platform::stringByDeletingLastPathComponent(file.path);
        if (file.id) beingRead.insert(*file.id);
        stack.push_back(std::move(file));
    };

    open(path, throughInclude);
    std::string piece;
    while (!stack.empty()) {
        OpenFile& file = stack.back();
        if (!file.nextPiece(piece)) {
            if (file.id) beingRead.erase(*file.id);
            stack.pop_back();
            continue;
        }
        _DLogAs("readOptionsFile", "option %@", piece);
        if (piece.empty() || piece[0] == '#') continue;

        std::string line = *launcher.replaceVariables(piece);
        std::string_view view = line;
        if (view.starts_with(kClassPath)) {
            classPath = std::string(view.substr(kClassPath.size()));
        } else if (view.starts_with(kClassPathPrepend)) {
            std::string rest(view.substr(kClassPathPrepend.size()));
            classPath = classPath ? rest + ":" + *classPath : rest;
        } else if (view.starts_with(kClassPathAppend)) {
            std::string rest(view.substr(kClassPathAppend.size()));
            classPath = classPath ? *classPath + ":" + rest : rest;
        } else if (view.starts_with(kIncludeOptions)) {
            std::string included = unquoted(view.substr(kIncludeOptions.size()));
            if (!anchored(included)) included = platform::stringByAppendingPathComponent(file.directory, included);
            open(included, true);  // may grow the stack: `file` is not used after this
        } else {
            options.push_back(std::move(line));
        }
    }
    return classPath;
}

}  // namespace

std::optional<std::string> Launcher::readOptionsFile(const std::optional<std::string>& path,
                                                     std::vector<std::string>& options,
                                                     std::optional<std::string> classPath,
                                                     const std::string& bundlePath) {
    if (!path) return classPath;
    return readOptions(*this, *path, options, std::move(classPath), bundlePath, false);
}

std::optional<std::string> Launcher::addPredefinedOptions(const platform::PlistValue& list,
                                                          std::vector<std::string>& options,
                                                          const std::string& bundlePath,
                                                          std::optional<std::string> classPath) {
    if (list.isNone()) return classPath;
    const platform::PlistValue::Array* items = list.arrayValue();
    if (!items) {
        _DLog("option list %@ is not an array; passed over", list);
        return classPath;
    }
    for (const auto& item : *items) {
        const std::string* option = item.stringValue();
        if (!option) {
            _DLog("option %@ is not a string; passed over", item);
            continue;
        }
        if (option->starts_with(kIncludeOptions)) {
            std::string included = unquoted(std::string_view(*option).substr(kIncludeOptions.size()));
            // "$APP_PACKAGE" names an absolute place; it must not be taken as
            // relative to the bundle's directory.
            included = withBundlePath(std::move(included), bundlePath);
            if (!anchored(included))
                included = platform::stringByAppendingPathComponent(
                    platform::stringByDeletingLastPathComponent(bundlePath), included);
            classPath = readOptions(*this, included, options, std::move(classPath), bundlePath, true);
        } else {
            options.push_back(*replaceVariables(*option));
        }
    }
    return classPath;
}
