// VM options files and the option lists of the launch descriptor.
#include <sys/stat.h>
#include <utf8.h>

#include <set>
#include <string_view>
#include <utility>

#include "mac_installer/Launcher.h"
#include "mac_installer/Launcher_descriptor.h"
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
constexpr size_t kMaxOptionsBytes = kMaxConfigurationText;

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

// A leading "~" is replaced by the home directory, so such a name is as
// absolute as one that begins with "/".
bool anchored(const std::string& path) {
    return platform::isAbsolutePath(path) || path == "~" || path.starts_with("~/");
}

void exhaust(OptionsContext& context, const char* bound) {
    context.budget.exhausted = true;
    if (context.logErrors)
        logAlwaysAs("readOptionsFile", "%s; the remaining options files of this launch are skipped", bound);
    if (context.diagnostics)
        context.diagnostics->push_back({ConfigDiagnostic::Severity::warning, "options files",
                                        std::string(bound) + "; the remaining options files are skipped"});
}

// Reads one options file, and the files it includes, into options.
class OptionsReader {
  public:
    OptionsReader(OptionsContext& context, std::vector<std::string>& options, std::optional<std::string> classPath)
        : context_(context), budget_(context.budget), options_(options), classPath_(std::move(classPath)) {}

    // throughInclude when path itself was named by an "-include-options" item.
    std::optional<std::string> read(const std::string& path, bool throughInclude) {
        open(path, throughInclude, context_.origin);
        std::string piece;
        while (!stack_.empty()) {
            OpenFile& file = stack_.back();
            if (!file.nextPiece(piece)) {
                if (file.id) beingRead_.erase(*file.id);
                stack_.pop_back();
                continue;
            }
            _DLogAs("readOptionsFile", "option %@", piece);
            if (piece.empty() || piece[0] == '#') continue;
            take(context_.expander.expand(piece), file.directory, file.path);  // may grow the stack
        }
        return std::move(classPath_);
    }

  private:
    // Opens a file and puts it on top of the stack, unless it is already being
    // read, has nothing to contribute or a bound of the launch is reached.
    // key: what names the file, for a diagnostic.
    void open(const std::string& given, bool viaInclude, const std::string& key) {
        if (budget_.exhausted) return;
        if (viaInclude && budget_.includedFiles++ >= kMaxIncludedFiles)
            return exhaust(context_, "more than 1000 options files through -include-options");
        OpenFile file;
        file.path = withHomeDirectory(withBundlePath(given, context_.bundlePath), context_.homeDirectory);
        // A relative name starts from the working directory of the launch.
        if (!platform::isAbsolutePath(file.path) && !context_.directory.empty())
            file.path = platform::stringByAppendingPathComponent(context_.directory, file.path);
        _DLogAs("readOptionsFile", "option file %@", file.path);
        FileKind kind = fileKind(file.path);
        file.id = kind.id;
        if (file.id && beingRead_.count(*file.id)) {
            if (context_.logErrors)
                logAlwaysAs("readOptionsFile", "options file %@ is already being read; it is not read again",
                            file.path);
            return;
        }
        // Opening a FIFO or a device could block the launch for good.
        if (file.id && !kind.regular) {
            _DLogAs("readOptionsFile", "options file %@ is not a regular file; ignored", file.path);
            return;
        }
        std::optional<std::string> text = readText(file.path, viaInclude, key);
        if (!text) return;
        file.text = std::move(*text);
        file.directory = platform::stringByDeletingLastPathComponent(file.path);
        if (file.id) beingRead_.insert(*file.id);
        stack_.push_back(std::move(file));
    }

    // The file's text within the launch's bound on bytes, when it is UTF-8.
    std::optional<std::string> readText(const std::string& path, bool viaInclude, const std::string& key) {
        auto text = fileManager_.contentsAtPath(path, kMaxOptionsBytes - budget_.bytes);
        if (!text) {
            _DLogAs("readOptionsFile", "cannot read options file %@", path);
            if (context_.diagnostics && (viaInclude || context_.reportMissing))
                context_.diagnostics->push_back({ConfigDiagnostic::Severity::warning, key,
                                                 "the options file " + path + " does not exist or cannot be read"});
            return std::nullopt;
        }
        if (text->size() > kMaxOptionsBytes - budget_.bytes) {
            exhaust(context_, "more than 16 MiB read from options files");
            return std::nullopt;
        }
        budget_.bytes += text->size();
        // Strict: overlong forms, surrogates and values above U+10FFFF are refused.
        if (!utf8::is_valid(text->begin(), text->end())) {
            _DLogAs("readOptionsFile", "options file %@ is not UTF-8; ignored", path);
            return std::nullopt;
        }
        return text;
    }

    // One line, its variables replaced, classified by its prefix.
    void take(std::string line, const std::string& directory, const std::string& filePath) {
        std::string_view view = line;
        if (view.starts_with(kClassPath)) {
            classPath_ = std::string(view.substr(kClassPath.size()));
        } else if (view.starts_with(kClassPathPrepend)) {
            std::string rest(view.substr(kClassPathPrepend.size()));
            classPath_ = classPath_ ? rest + ":" + *classPath_ : rest;
        } else if (view.starts_with(kClassPathAppend)) {
            std::string rest(view.substr(kClassPathAppend.size()));
            classPath_ = classPath_ ? *classPath_ + ":" + rest : rest;
        } else if (view.starts_with(kIncludeOptions)) {
            std::string included = unquoted(view.substr(kIncludeOptions.size()));
            if (!anchored(included)) included = platform::stringByAppendingPathComponent(directory, included);
            // Copied: opening may grow the stack that holds the file being read.
            const std::string key = filePath;
            open(included, true, key);
        } else if (budget_.options >= kMaxOptionsFromFiles) {
            // Further options are dropped; the class-path lines still count.
            if (!budget_.optionsCut) {
                budget_.optionsCut = true;
                exhaust(context_, "more than 262144 options from options files");
            }
        } else {
            ++budget_.options;
            options_.push_back(std::move(line));
        }
    }

    OptionsContext& context_;
    OptionsFileBudget& budget_;
    std::vector<std::string>& options_;
    std::optional<std::string> classPath_;
    platform::FileManager fileManager_;
    std::vector<OpenFile> stack_;
    std::set<FileId> beingRead_;
};

std::optional<std::string> readOptions(OptionsContext& context, const std::string& path,
                                       std::vector<std::string>& options, std::optional<std::string> classPath,
                                       bool throughInclude) {
    return OptionsReader(context, options, std::move(classPath)).read(path, throughInclude);
}

}  // namespace

std::string withHomeDirectory(std::string path, std::string_view home) {
    if (path == "~" || path.starts_with("~/")) path.replace(0, 1, home);
    return path;
}

std::optional<std::string> readOptionsFile(OptionsContext& context, const std::optional<std::string>& path,
                                           std::vector<std::string>& options, std::optional<std::string> classPath) {
    if (!path) return classPath;
    return readOptions(context, *path, options, std::move(classPath), false);
}

std::optional<std::string> addPredefinedOptions(OptionsContext& context, const platform::PlistValue& list,
                                                std::vector<std::string>& options,
                                                std::optional<std::string> classPath) {
    if (list.isNone()) return classPath;
    const platform::PlistValue::Array* items = list.arrayValue();
    if (!items) {
        _DLogAs("addPredefinedOptions", "option list %@ is not an array; passed over", list);
        return classPath;
    }
    for (const auto& item : *items) {
        const std::string* option = item.stringValue();
        if (!option) {
            _DLogAs("addPredefinedOptions", "option %@ is not a string; passed over", item);
            continue;
        }
        if (option->starts_with(kIncludeOptions)) {
            std::string included = unquoted(std::string_view(*option).substr(kIncludeOptions.size()));
            // "$APP_PACKAGE" names an absolute place; it must not be taken as
            // relative to the bundle's directory.
            included = withBundlePath(std::move(included), context.bundlePath);
            if (!anchored(included))
                included = platform::stringByAppendingPathComponent(
                    platform::stringByDeletingLastPathComponent(context.bundlePath), included);
            classPath = readOptions(context, included, options, std::move(classPath), true);
        } else {
            options.push_back(context.expander.expand(*option));
        }
    }
    return classPath;
}

namespace {

// The process's own inputs, for the operations that read one file or list.
struct ProcessOptionsContext {
    std::string bundlePath;
    std::string home = platform::homeDirectory();
    std::string directory;  // empty: the process's current directory
    EnvironmentList environment = processEnvironment();
    VariableExpander expander;
    OptionsContext context;

    ProcessOptionsContext(const Launcher& launcher, const std::string& bundle, OptionsFileBudget& budget)
        : bundlePath(bundle),
          expander(bundlePath, platform::temporaryDirectory(), launcher.javaBundlePath, environment),
          context{bundlePath, home, directory, expander, budget, nullptr, true, std::string(), true} {}
};

}  // namespace

std::optional<std::string> Launcher::readOptionsFile(const std::optional<std::string>& path,
                                                     std::vector<std::string>& options,
                                                     std::optional<std::string> classPath,
                                                     const std::string& bundlePath) {
    if (!path) return classPath;
    ProcessOptionsContext process(*this, bundlePath, optionsFileBudget);
    return ::readOptionsFile(process.context, path, options, std::move(classPath));
}

std::optional<std::string> Launcher::addPredefinedOptions(const platform::PlistValue& list,
                                                          std::vector<std::string>& options,
                                                          const std::string& bundlePath,
                                                          std::optional<std::string> classPath) {
    ProcessOptionsContext process(*this, bundlePath, optionsFileBudget);
    return ::addPredefinedOptions(process.context, list, options, std::move(classPath));
}
