#include "mac_installer/UnTar.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "mac_installer/GzipIndex.h"
#include "mac_installer/UnTarWriters.h"
#include "mac_installer/global.h"
#include "platform/FileManager.h"
#include "platform/ProcessInfo.h"
#include "platform/UniqueFd.h"
#include "platform/WriteAll.h"

namespace {

constexpr int kHeaderSize = 500;  // bytes of a header block that are looked at
constexpr int kBlockSize = 512;
constexpr int kCopyBufferSize = 32768;
// Long names, link targets and pax headers are held in memory until the entry
// they describe: bounded, as nothing of archive size is held.
constexpr int64_t kMaxExtendedHeader = 1 << 20;
// Longer names cannot name anything the system could open.
constexpr size_t kMaxNameLength = PATH_MAX - 1;

// One ustar header block.
struct TarHeader {
    char name[100];
    char mode[8];
    char uid[8];
    char gid[8];
    char size[12];
    char mtime[12];
    char checksum[8];
    char type;
    char linkName[100];
    char magic[6];
    char version[2];
    char userName[32];
    char groupName[32];
    char deviceMajor[8];
    char deviceMinor[8];
    char prefix[155];
    char padding[12];
};
static_assert(sizeof(TarHeader) == kBlockSize);
static_assert(offsetof(TarHeader, type) == 156 && offsetof(TarHeader, magic) == 257 &&
              offsetof(TarHeader, prefix) == 345);

template <size_t N>
std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Octal number of a header field: leading spaces and zeros skipped, ended by
// NUL, by a space after the first digit, or by the field's end.
template <size_t N>
int64_t readNumber(const char (&field)[N]) {
    int64_t value = 0;
    bool leading = true;
    for (size_t i = 0; i < N; ++i) {
        const auto c = static_cast<signed char>(field[i]);
        if (c == 0) break;
        if (leading && (c == ' ' || c == '0')) continue;
        if (!leading && c == ' ') break;
        value = value * 8 + (c - 48);
        leading = false;
    }
    return value;
}

bool hasMagic(const TarHeader& h) { return std::memcmp(h.magic, "ustar", 5) == 0; }

// POSIX ustar headers carry the leading part of a long name in the prefix
// field; the older GNU form uses that area for other fields.
std::string headerName(const TarHeader& h) {
    std::string name = fieldText(h.name);
    const bool posix = std::memcmp(h.magic, "ustar\0", 6) == 0 && std::memcmp(h.version, "00", 2) == 0;
    if (posix) {
        std::string prefix = fieldText(h.prefix);
        if (!prefix.empty()) return prefix + "/" + name;
    }
    return name;
}

// What long-name records and pax headers say about the entry that follows.
struct Extended {
    std::optional<std::string> path;
    std::optional<std::string> linkPath;
    std::optional<int64_t> size;
    const char* problem = nullptr;  // set: the next entry is passed over
};

std::string upToNul(std::string_view value) { return std::string(value.substr(0, value.find('\0'))); }

bool parseDecimal(std::string_view text, int64_t& out) {
    if (text.empty() || text.size() > 18) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// Records "<length> <key>=<value>\n"; a record with an empty value unsets the key.
bool parsePax(std::string_view data, Extended& ext) {
    while (!data.empty()) {
        size_t i = 0;
        while (i < data.size() && i < 18 && data[i] >= '0' && data[i] <= '9') ++i;
        int64_t length = 0;
        if (i == data.size() || data[i] != ' ' || !parseDecimal(data.substr(0, i), length)) return false;
        if (length <= static_cast<int64_t>(i) + 1 || length > static_cast<int64_t>(data.size())) return false;
        std::string_view record = data.substr(i + 1, static_cast<size_t>(length) - i - 1);
        data.remove_prefix(static_cast<size_t>(length));
        if (record.empty() || record.back() != '\n') return false;
        record.remove_suffix(1);
        const size_t eq = record.find('=');
        if (eq == std::string_view::npos || eq == 0) return false;
        const std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
        if (key == "path") {
            ext.path = value.empty() ? std::nullopt : std::optional(upToNul(value));
        } else if (key == "linkpath") {
            ext.linkPath = value.empty() ? std::nullopt : std::optional(upToNul(value));
        } else if (key == "size") {
            int64_t size = 0;
            if (value.empty()) ext.size.reset();
            else if (parseDecimal(value, size)) ext.size = size;
            else return false;
        }
    }
    return true;
}

// An entry's name as components below the destination: empty and "."
// components are dropped, so a leading "/" does not make it absolute.
struct EntryName {
    std::vector<std::string> parts;
    bool dotDot = false;
};

EntryName splitName(const std::string& name) {
    EntryName entry;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part == "..") entry.dotDot = true;
        if (!part.empty() && part != ".") entry.parts.push_back(std::move(part));
        start = end + 1;
    }
    return entry;
}

std::string joinedPath(const std::string& destination, const std::vector<std::string>& parts) {
    std::string path = destination;
    for (const auto& p : parts) {
        if (path.empty() || path.back() != '/') path += '/';
        path += p;
    }
    return path;
}

enum class Walk { ok, missing, throughLink, failed };

struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
};

// The directories of the last entry's path, kept open from the destination
// down, so that consecutive entries of one directory cost no walk. Before each
// use every kept level is checked to be still the directory at its name (not
// swapped for a link or moved away), and no component is ever opened through
// a symbolic link, even one that the archive made. A file handed to a writer
// is checked by the writer, just before it is created; the walk then only
// trusts what it kept. With writers, no name is looked at while a queued file
// of that name waits.
class DirectoryChain {
  public:
    DirectoryChain(int rootFd, untar::FileWriters* writers) : rootFd_(rootFd), writers_(writers) {
        struct stat st {};
        if (::fstat(rootFd, &st) == 0) rootKey_ = {st.st_dev, st.st_ino, {}};
    }

    // The descriptor of the directory parts[0, count), made on the way with
    // create. trustKept: levels kept by name are used unchecked, for a file
    // that its writer checks.
    Walk open(const std::vector<std::string>& parts, size_t count, bool create, int& fd, int& error,
              bool trustKept = false) {
        const Levels& levels = *levels_;
        size_t kept = 0;
        while (kept < levels.size() && kept < count && levels[kept].name == parts[kept]) ++kept;
        if (!trustKept || kept < count) kept = checkedLevels(parts, kept);
        if (kept < levels.size()) mutableLevels().resize(kept);
        for (size_t i = kept; i < count; ++i) {
            const Walk walk = descend(parts[i], i + 1 == count && create, create, error);
            if (walk != Walk::ok) return walk;
        }
        fd = at(count);
        return Walk::ok;
    }

    // Where the directory of the last open lies, for a file handed to a writer.
    untar::Place place() const { return {rootFd_, levels_}; }
    // The name leaf in the directory of the last open.
    untar::NameKey keyOf(const std::string& leaf) const {
        untar::NameKey key = parentKey(levels_->size());
        key.name = leaf;
        return key;
    }

    // Forgets the levels from depth on, before something there is replaced.
    void forget(size_t depth) {
        if (levels_->size() > depth) mutableLevels().resize(depth);
    }

  private:
    using Level = untar::Level;
    using Levels = untar::Levels;

    int at(size_t depth) const { return depth == 0 ? rootFd_ : (*levels_)[depth - 1].fd->get(); }

    untar::NameKey parentKey(size_t depth) const {
        if (depth == 0) return rootKey_;
        const Level& level = (*levels_)[depth - 1];
        return {level.device, level.inode, {}};
    }

    // Queued files may still hold the levels (and read them on their
    // writers): a change makes a copy, which costs a walk's step at most.
    Levels& mutableLevels() {
        levels_ = std::make_shared<Levels>(*levels_);
        return *levels_;
    }

    void waitForName(size_t depth, const std::string& name) const {
        if (!writers_) return;
        untar::NameKey key = parentKey(depth);
        key.name = name;
        writers_->waitFor(key);
    }

    // How many of the first kept levels are still in place.
    size_t checkedLevels(const std::vector<std::string>& parts, size_t kept) const {
        for (size_t i = 0; i < kept; ++i) {
            waitForName(i, parts[i]);
            if (!(*levels_)[i].inPlaceUnder(at(i))) return i;
        }
        return kept;
    }

    // Opens the next level, part, in the deepest one; made first when
    // makeFirst (a directory entry's own directory is usually new, the
    // others usually exist), made when missing with create.
    Walk descend(const std::string& name, bool makeFirst, bool create, int& error) {
        const size_t depth = levels_->size();
        const int parent = at(depth);
        const char* part = name.c_str();
        waitForName(depth, name);
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        if (makeFirst && ::mkdirat(parent, part, 0777) != 0 && errno != EEXIST) {
            error = errno;
            return classify(parent, part);
        }
        int opened = ::openat(parent, part, flags);
        if (opened < 0 && errno == ENOENT && create && !makeFirst) {
            if (::mkdirat(parent, part, 0777) != 0 && errno != EEXIST) {
                error = errno;
                return Walk::failed;
            }
            opened = ::openat(parent, part, flags);
        }
        if (opened < 0) {
            error = errno;
            return classify(parent, part);
        }
        auto fd = std::make_shared<const platform::UniqueFd>(opened);
        struct stat st {};
        if (::fstat(opened, &st) != 0) {
            error = errno;
            return Walk::failed;
        }
        mutableLevels().push_back(Level{name, std::move(fd), st.st_dev, st.st_ino});
        return Walk::ok;
    }

    Walk classify(int parent, const char* part) const {
        const int error = errno;
        struct stat st {};
        if (::fstatat(parent, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return Walk::throughLink;
        return error == ENOENT ? Walk::missing : Walk::failed;
    }

    int rootFd_;
    untar::FileWriters* writers_;
    untar::NameKey rootKey_;
    std::shared_ptr<Levels> levels_ = std::make_shared<Levels>();
};

// Removes whatever is at name in dirFd, a directory with all it holds, without
// following links.
void removeEntry(int dirFd, const char* name) {
    if (::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) return;
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    std::unique_ptr<DIR, DirClose> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return;
    }
    while (dirent* e = ::readdir(dir.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        removeEntry(::dirfd(dir.get()), e->d_name);
    }
    dir.reset();
    ::unlinkat(dirFd, name, AT_REMOVEDIR);
}

// The process's file-creation mask, read without changing it (umask() can
// only be read by setting it, which would race with other threads).
std::optional<mode_t> currentUmask() {
    FILE* f = std::fopen("/proc/self/status", "re");
    if (!f) return std::nullopt;
    std::optional<mode_t> mask;
    char line[128];
    while (std::fgets(line, sizeof line, f)) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value);
            break;
        }
    }
    std::fclose(f);
    return mask;
}

double percentOf(const GzipStream& file, int32_t uncompressedLength) {
    // Without a usable length there is no ratio to report until the final 100.
    if (uncompressedLength <= 0) return 0.0;
    return static_cast<double>(static_cast<float>(file.tell()) / static_cast<float>(uncompressedLength) * 100.0f);
}

// Writers beside the reader when the process may use more than one CPU.
// Three whatever the count: a writer spends much of its time waiting in the
// file system, so even two CPUs gain from three (0.81 s against 1.2 s on the
// small-files benchmark), while more than four lose to the file system's
// own locks (ext4: four 0.60 s, six 0.73 s, eight 0.74 s on eight CPUs).
constexpr unsigned kWriters = 3;

unsigned writerCount() { return platform::usableProcessorCount() > 1 ? kWriters : 0; }

// How a regular file's entry left the reading.
enum class FileEnd {
    next,    // written, queued or passed over: the next entry follows
    failed,  // reading stops with "extract file failed"
    stop,    // reading stops, its lines written
};

// One extraction: the stream, the open destination, and what the entries
// learn on the way. Each entry type has its own operation; their log lines
// name the extraction's operations, whose lines they have always been.
class Extraction {
  public:
    Extraction(GzipStream& stream, int destinationFd, const std::string& archive, const std::string& destination,
               int32_t uncompressedLength, const ProgressCallback& progress, unsigned writers,
               const FileBegins* fileBegins = nullptr)
        : stream_(stream),
          archive_(archive),
          destination_(destination),
          length_(uncompressedLength),
          progress_(progress),
          fileBegins_(fileBegins),
          umask_(currentUmask()),
          writers_(writers > 0 ? std::make_unique<untar::FileWriters>(writers, umask_) : nullptr),
          chain_(destinationFd, writers_.get()) {}

    void run();
    FileEnd regularFile(const std::string& name, int64_t size, unsigned permissions);
    const UnTarOutcome& outcome() const { return outcome_; }

  private:
    enum class Next { entry, stop };

    void readEntries();
    Next endOfStream();
    void finishStream();
    const char* notAnArchive() const;
    Next extendedHeader(char type, int64_t size);
    Next fileEntry(const std::string& name, int64_t size, unsigned permissions);
    Next directory(const EntryName& entry, const std::string& path);
    Next symbolicLink(const EntryName& entry, const std::string& path, const std::string& target);
    Next hardLink(int64_t size);
    Next passedOver(int64_t size);
    bool skipPadding(int64_t size);
    FileEnd queueFile(const std::string& leaf, const std::string& path, mode_t mode, int64_t fileLength);
    FileEnd cutFile(untar::FileJob& job, int64_t fileLength);
    // At most one report per chunk of a queued file.
    struct Reports {
        std::array<double, untar::FileWriters::kMaxQueued / kCopyBufferSize> percents;
        size_t count = 0;
        void push_back(double p) { percents[count++] = p; }
        const double* begin() const { return percents.data(); }
        const double* end() const { return percents.data() + count; }
    };
    int64_t readData(char* to, int64_t length, int& writeError, int fd, Reports* deferred);
    bool writersStopped();
    void takeProblems();
    void finishWriters();
    const mode_t* umask() const { return umask_ ? &*umask_ : nullptr; }

    // The first problem in archive order is the outcome's cause: writers
    // report theirs after the reader has gone on.
    void failed(UnTarOutcome::Kind kind, std::string cause, uint64_t entry) {
        if (!outcome_.ok() && failureEntry_ <= entry) return;
        outcome_.kind = kind;
        outcome_.cause = std::move(cause);
        failureEntry_ = entry;
    }
    void failed(UnTarOutcome::Kind kind, std::string cause) { failed(kind, std::move(cause), entry_); }
    // An entry that would have led outside the destination or through a link.
    void refused(const std::string& path, uint64_t entry) {
        if (!outcome_.refusedEntry.empty() && refusedAt_ <= entry) return;
        outcome_.refusedEntry = path;
        refusedAt_ = entry;
    }
    void refused(const std::string& path) { refused(path, entry_); }
    void failedAt(const std::string& path, int error, uint64_t entry) {
        failed(UnTarOutcome::Kind::failed, platform::format("%@: %s", path, std::strerror(error)), entry);
    }
    void failedAt(const std::string& path, int error) { failedAt(path, error, entry_); }
    void streamFailed() {
        if (!stream_.errorText().empty()) failed(UnTarOutcome::Kind::failed, archive_ + ": " + stream_.errorText());
        else endedEarly();
    }
    void endedEarly() { failed(UnTarOutcome::Kind::failed, archive_ + ": the archive ends before its last entry"); }

    GzipStream& stream_;
    const std::string& archive_;
    const std::string& destination_;
    int32_t length_;
    const ProgressCallback& progress_;
    const FileBegins* fileBegins_;
    std::optional<mode_t> umask_;
    std::unique_ptr<untar::FileWriters> writers_;  // none: every file is written as it is read
    DirectoryChain chain_;
    Extended ext_;
    bool regularFileMet_ = false;
    bool anyHeader_ = false;
    bool stopLogged_ = false;
    uint64_t entry_ = 0;  // the number of the entry being read
    uint64_t failureEntry_ = 0, refusedAt_ = 0;
    UnTarOutcome outcome_;
};

// The end of the stream before a header: the normal end once a regular file
// was met, unless the stream itself stopped early.
Extraction::Next Extraction::endOfStream() {
    if (!regularFileMet_ || stream_.endedEarly()) logAlwaysAs("untar", "ERROR: unexpected eof");
    if (stream_.endedEarly()) endedEarly();
    else if (!regularFileMet_) failed(UnTarOutcome::Kind::damaged, notAnArchive());
    return Next::stop;
}

// Why what was read before the end holds no runtime.
const char* Extraction::notAnArchive() const {
    if (anyHeader_) return "it holds no files";
    if (stream_.tell() == 0) return "it is empty";
    return stream_.direct() ? "it is neither gzip nor tar" : "its gzip data is not a tar archive";
}

void Extraction::run() {
    readEntries();
    finishWriters();
}

void Extraction::readEntries() {
    TarHeader header;
    for (;;) {
        ++entry_;
        if (writersStopped()) return;
        if (stream_.eof()) {
            endOfStream();
            return;
        }
        const int n = stream_.read(&header, kHeaderSize);
        if (n < 0) {
            logAlwaysAs("untar", "ERROR: gzread failed");
            streamFailed();
            return;
        }
        if (n < kHeaderSize) {
            // A short last block after the entries is the normal end too.
            endOfStream();
            return;
        }
        if (!hasMagic(header)) {
            if (!regularFileMet_) {
                logAlwaysAs("untar", "ERROR: no magic number");
                failed(UnTarOutcome::Kind::damaged, notAnArchive());
            } else {
                finishStream();
            }
            return;
        }
        anyHeader_ = true;
        if (!stream_.skip(kBlockSize - kHeaderSize)) {
            logAlwaysAs("untar", "ERROR: gzseek 1 failed");
            streamFailed();
            return;
        }
        const char type = header.type;
        const bool extended = type == 'L' || type == 'K' || type == 'x';
        // A pax size applies to the entry it describes, not to further extended headers.
        const int64_t headerSize = readNumber(header.size);
        const int64_t size = extended ? headerSize : ext_.size.value_or(headerSize);
        if (size < 0) {
            // Never a skip backwards: that would reread the stream from its start.
            logAlwaysAs("untar", "ERROR: bad size field");
            failed(UnTarOutcome::Kind::damaged, "an entry has a bad size field");
            return;
        }
        if (extended) {
            if (extendedHeader(type, size) == Next::stop) return;
            continue;
        }

        // An entry passed over for its extended header is named by its own header.
        const std::string name = ext_.path && !ext_.problem ? *ext_.path : headerName(header);
        const std::string linkTarget = ext_.linkPath ? *ext_.linkPath : fieldText(header.linkName);
        const char* problem = std::exchange(ext_, Extended{}).problem;
        _DLogAs("untar", "extracting %@", name);
        const EntryName entry = splitName(name);
        const std::string path = joinedPath(destination_, entry.parts);
        if (problem) logAlwaysAs("untar", "ERROR: %@ passed over: unusable extended header (%s)", path, problem);

        Next next = Next::entry;
        if (problem != nullptr || entry.dotDot) {
            refused(path);
            next = passedOver(size);
        } else if (type == '0') {
            next = fileEntry(name, size, static_cast<unsigned>(readNumber(header.mode)));
        } else if (type == '5') {
            next = directory(entry, path);
        } else if (type == '2') {
            next = symbolicLink(entry, path, linkTarget);
        } else if (type == '1') {
            next = hardLink(size);
        } else {
            next = passedOver(size);
        }
        if (next == Next::stop || !skipPadding(size)) return;
    }
}

Extraction::Next Extraction::fileEntry(const std::string& name, int64_t size, unsigned permissions) {
    if (progress_) progress_(std::nullopt, percentOf(stream_, length_));
    if (fileBegins_ && *fileBegins_) (*fileBegins_)(name);
    regularFileMet_ = true;
    const FileEnd end = regularFile(name, size, permissions);
    if (end == FileEnd::failed) logAlwaysAs("untar", "ERROR: extract file failed");
    return end == FileEnd::next ? Next::entry : Next::stop;
}

// The tar's end lies before the gzip data's: the rest is read too, so that
// every member's checksum and size are checked, also the last one's.
void Extraction::finishStream() {
    char buffer[kCopyBufferSize];
    int n = 0;
    while ((n = stream_.read(buffer, sizeof buffer)) > 0) {
    }
    if (n < 0) {
        logAlwaysAs("untar", "ERROR: gzread failed");
        streamFailed();
    } else if (stream_.endedEarly()) {
        logAlwaysAs("untar", "ERROR: unexpected eof");
        failed(UnTarOutcome::Kind::failed, archive_ + ": the gzip data ends before its checksum and size");
    }
}

bool Extraction::skipPadding(int64_t size) {
    const int64_t rest = size % kBlockSize;
    if (rest == 0 || UnTar::skip(stream_, kBlockSize - rest)) return true;
    streamFailed();
    return false;
}

// Long-name records ("L" name, "K" link target) and pax headers ("x"): read
// whole, for the entry that follows.
Extraction::Next Extraction::extendedHeader(char type, int64_t size) {
    if (size > kMaxExtendedHeader) {
        ext_.problem = "too large";
        if (!UnTar::skip(stream_, size) || !skipPadding(size)) return Next::stop;
        return Next::entry;
    }
    std::string data(static_cast<size_t>(size), '\0');
    const int n = size ? stream_.read(data.data(), static_cast<unsigned>(size)) : 0;
    if (n < 0 || n < size) {
        if (n >= 0) logAlwaysAs("untar", "ERROR: unexpected eof");
        else logAlwaysAs("untar", "ERROR: gzread failed");
        streamFailed();
        return Next::stop;
    }
    if (!skipPadding(size)) return Next::stop;
    if (type == 'x') {
        if (!parsePax(data, ext_)) ext_.problem = "damaged";
    } else {
        std::string value = upToNul(data);
        if (value.empty()) ext_.problem = "empty";
        (type == 'L' ? ext_.path : ext_.linkPath) = std::move(value);
    }
    if ((ext_.path && ext_.path->size() > kMaxNameLength) || (ext_.linkPath && ext_.linkPath->size() > kMaxNameLength))
        ext_.problem = "name too long";
    return Next::entry;
}

// Made with any missing parents; the mode field is not applied.
Extraction::Next Extraction::directory(const EntryName& entry, const std::string& path) {
    int fd = -1, error = 0;
    const Walk walk = chain_.open(entry.parts, entry.parts.size(), true, fd, error);
    if (walk == Walk::throughLink) {
        logAlwaysAs("untar", "ERROR: %@ passed over: it lies beyond a symbolic link", path);
        refused(path);
        return Next::entry;
    }
    if (walk != Walk::ok) {
        logAlwaysAs("untar", "ERROR: extract creating directory");
        failedAt(path, error);
        return Next::stop;
    }
    return Next::entry;
}

// Replaces whatever is at its place (a directory with all it holds); the
// target is stored verbatim.
Extraction::Next Extraction::symbolicLink(const EntryName& entry, const std::string& path, const std::string& target) {
    // The link may replace a directory that queued files are written in.
    if (writers_) {
        writers_->drain();
        if (writersStopped()) return Next::stop;
    }
    if (entry.parts.empty()) {
        logAlwaysAs("untar", "ERROR: %@ passed over: a link cannot replace the destination directory", path);
        refused(path);
        return Next::entry;
    }
    int parent = -1, error = 0;
    const size_t depth = entry.parts.size() - 1;
    const Walk walk = chain_.open(entry.parts, depth, true, parent, error);
    if (walk == Walk::throughLink) {
        logAlwaysAs("untar", "ERROR: %@ passed over: it lies beyond a symbolic link", path);
        refused(path);
        return Next::entry;
    }
    if (walk == Walk::ok) {
        const char* leaf = entry.parts.back().c_str();
        chain_.forget(depth);  // the link may replace a directory kept open
        removeEntry(parent, leaf);
        error = ::symlinkat(target.c_str(), parent, leaf) == 0 ? 0 : errno;
    }
    if (error != 0) {
        logAlwaysAs("untar", "ERROR: could not create symlink at %@ (%@)", path, std::strerror(error));
        failedAt(path, error);
    }
    return Next::entry;
}

// A runtime's archives need no hard links: passed over with their data, as
// every type that is not a file, a directory or a symbolic link.
Extraction::Next Extraction::hardLink(int64_t size) { return passedOver(size); }

Extraction::Next Extraction::passedOver(int64_t size) {
    if (size > 0 && !stream_.skip(size)) {
        logAlwaysAs("untar", "ERROR: gzseek 2 failed");
        streamFailed();
        return Next::stop;
    }
    return Next::entry;
}

FileEnd Extraction::regularFile(const std::string& name, int64_t fileLength, unsigned permissions) {
    const EntryName entry = splitName(name);
    const std::string path = joinedPath(destination_, entry.parts);
    auto passOver = [&] { return UnTar::skip(stream_, fileLength) ? FileEnd::next : FileEnd::failed; };
    if (entry.dotDot) return passOver();  // never above the destination
    for (const auto& part : entry.parts)
        if (part.starts_with("._")) return passOver();
    if (entry.parts.empty()) {
        logAlwaysAs("extractFile", "Could not create file %@ %d %s\n", path, EISDIR, std::strerror(EISDIR));
        failedAt(path, EISDIR);
        return passOver();
    }

    // A small file goes to a writer, which checks its directories itself.
    const bool queued = writers_ && fileLength <= static_cast<int64_t>(untar::FileWriters::kMaxQueued);
    int parent = -1, error = 0;
    // Parents that the archive lists later, or not at all, are made here.
    const Walk walk =
        chain_.open(entry.parts, entry.parts.size() - 1, true, parent, error, queued && !writers_->takePlaceChanged());
    if (walk == Walk::throughLink) {
        logAlwaysAs("extractFile", "ERROR: %@ passed over: it lies beyond a symbolic link", path);
        refused(path);
        return passOver();
    }
    const std::string& leaf = entry.parts.back();
    const mode_t mode = static_cast<mode_t>((permissions & 07777) | 0600);
    if (walk == Walk::ok && queued) return queueFile(leaf, path, mode, fileLength);
    platform::UniqueFd out;
    if (walk == Walk::ok) {
        if (writers_) writers_->waitFor(chain_.keyOf(leaf));
        out = untar::createFileAt(parent, leaf.c_str(), mode, umask(), error);
    }
    if (!out) {
        logAlwaysAs("extractFile", "Could not create file %@ %d %s\n", path, error, std::strerror(error));
        failedAt(path, error);
        return passOver();
    }

    int writeError = 0;
    const int64_t count = readData(nullptr, fileLength, writeError, out.get(), nullptr);
    if (::close(out.release()) != 0 && writeError == 0) writeError = errno;
    if (writeError != 0) {
        logAlwaysAs("extractFile", "ERROR: stream error");
        failedAt(path, writeError);
        return FileEnd::failed;
    }
    if (count < fileLength) {
        logAlwaysAs("extractFile", "ERROR: sizes don't match: %d, %d", count, fileLength);
        streamFailed();
        return FileEnd::failed;
    }
    return FileEnd::next;
}

// A file's data from the stream, in chunks of the copy buffer's size, with
// progress after each: into to, or (to null) written to fd as it comes.
// The count read; a read error or the stream's end ends it early. With
// deferred, the reports are kept there, to be made once the data is handed on.
int64_t Extraction::readData(char* to, int64_t length, int& writeError, int fd, Reports* deferred) {
    char buffer[kCopyBufferSize];
    int64_t count = 0;
    double lastPercent = 0.0;
    while (count < length) {
        const auto want = static_cast<unsigned>(std::min<int64_t>(length - count, kCopyBufferSize));
        char* chunk = to ? to + count : buffer;
        const int n = stream_.read(chunk, want);
        if (n <= 0) break;
        count += n;
        errno = 0;
        if (!to && !platform::writeAll(fd, std::string_view(chunk, static_cast<size_t>(n)))) {
            writeError = errno != 0 ? errno : EIO;
            break;
        }
        if (progress_) {
            const double p = percentOf(stream_, length_);
            if (p != lastPercent) {
                lastPercent = p;
                if (deferred) deferred->push_back(p);
                else progress_(std::nullopt, p);
            }
        }
    }
    return count;
}

FileEnd Extraction::queueFile(const std::string& leaf, const std::string& path, mode_t mode, int64_t fileLength) {
    const auto size = static_cast<size_t>(fileLength);
    untar::FileJob job{
        entry_, chain_.place(), chain_.keyOf(leaf), leaf, path, mode, std::make_unique_for_overwrite<char[]>(size),
        size};
    int unused = 0;
    Reports reports;
    const int64_t count = readData(job.data.get(), fileLength, unused, -1, &reports);
    // The reports come once the file is in hand: one that throws leaves it
    // written, as a copy interrupted after its chunk would.
    FileEnd end = FileEnd::next;
    if (count < fileLength) {
        job.size = static_cast<size_t>(count);
        end = cutFile(job, fileLength);
    } else {
        writers_->submit(std::move(job));
    }
    for (const double p : reports) progress_(std::nullopt, p);
    return end;
}

// A queued file whose data the stream cut short is written at once, with
// what came of it, and ends the reading as it would have: when it could not
// be created its data was passed over and the stream's end comes next.
FileEnd Extraction::cutFile(untar::FileJob& job, int64_t fileLength) {
    writers_->waitFor(job.key);
    const std::optional<untar::FileProblem> problem = untar::writeFile(job, umask(), true);
    if (!problem) {
        logAlwaysAs("extractFile", "ERROR: sizes don't match: %d, %d", int64_t(job.size), fileLength);
        streamFailed();
        return FileEnd::failed;
    }
    if (problem->kind == untar::FileProblem::Kind::notWritten) {
        failedAt(job.path, problem->error);
        return FileEnd::failed;
    }
    if (problem->kind == untar::FileProblem::Kind::refused) refused(job.path);
    else failedAt(job.path, problem->error);
    if (!stream_.errorText().empty()) {
        logAlwaysAs("untar", "ERROR: gzread failed");
        streamFailed();
    } else {
        logAlwaysAs("untar", "ERROR: unexpected eof");
        endedEarly();
    }
    return FileEnd::stop;
}

// A writer's failed write stops the reading, as the reader's own would.
bool Extraction::writersStopped() {
    if (!writers_ || !writers_->anyProblem()) return false;
    takeProblems();
    if (!writers_->stoppedAt()) return false;
    logAlwaysAs("untar", "ERROR: extract file failed");
    stopLogged_ = true;
    return true;
}

void Extraction::takeProblems() {
    for (untar::FileProblem& p : writers_->takeProblems()) {
        if (p.kind == untar::FileProblem::Kind::refused) refused(p.path, p.entry);
        else failedAt(p.path, p.error, p.entry);
    }
}

// Every queued file written; what came after a failed write is not the outcome's.
void Extraction::finishWriters() {
    if (!writers_) return;
    writers_->drain();
    takeProblems();
    const std::optional<uint64_t> stop = writers_->stoppedAt();
    if (!stop) return;
    if (!stopLogged_) logAlwaysAs("untar", "ERROR: extract file failed");
    if (!outcome_.refusedEntry.empty() && refusedAt_ > *stop) outcome_.refusedEntry.clear();
}

}  // namespace

bool UnTar::skip(GzipStream& file, int64_t fileLength) {
    if (!file.skip(fileLength)) {
        logAlways("ERROR: gzseek 3 failed");
        return false;
    }
    return true;
}

bool UnTar::extractFile(GzipStream& file, int destinationFd, const std::string& destinationPath,
                        const std::string& name, int64_t fileLength, unsigned permissions, int32_t uncompressedLength,
                        const ProgressCallback& progress) {
    const std::string archive;
    Extraction extraction(file, destinationFd, archive, destinationPath, uncompressedLength, progress, 0);
    return extraction.regularFile(name, fileLength, permissions) == FileEnd::next;
}

std::optional<uint32_t> UnTar::gzipTrailerSize(const std::string& archive) {
    // Only a regular file has a last trailer to look at; opening a pipe would
    // take data from its reader.
    struct stat st {};
    if (::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 18) return std::nullopt;
    platform::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    unsigned char magic[2], trailer[4];
    if (::pread(fd.get(), magic, 2, 0) != 2 || magic[0] != 0x1f || magic[1] != 0x8b) return std::nullopt;
    if (const std::optional<uint64_t> stated = gzindex::statedLength(fd.get()))
        return static_cast<uint32_t>(std::min<uint64_t>(*stated, UINT32_MAX));
    if (::pread(fd.get(), trailer, 4, st.st_size - 4) != 4) return std::nullopt;
    return uint32_t(trailer[0]) | uint32_t(trailer[1]) << 8 | uint32_t(trailer[2]) << 16 | uint32_t(trailer[3]) << 24;
}

UnTarOutcome UnTar::untar(const std::string& archive, const std::string& destination, int32_t uncompressedLength,
                          const ProgressCallback& progress) {
    platform::UniqueFd archiveFd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!archiveFd) {
        const std::string cause = platform::format("%@: %s", archive, std::strerror(errno));
        logAlways("error reading JRE %@", cause);
        return UnTarOutcome{UnTarOutcome::Kind::failed, cause};
    }
    return untar(std::move(archiveFd), archive, destination, uncompressedLength, progress, {});
}

namespace {

UnTarOutcome extractInto(GzipStream& stream, const std::string& archive, const std::string& destination,
                         int32_t uncompressedLength, const ProgressCallback& progress, const FileBegins& fileBegins) {
    platform::UniqueFd destinationFd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!destinationFd) {
        platform::FileManager().createDirectoryAtPath(destination, true);
        destinationFd.reset(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!destinationFd) {
        UnTarOutcome failed{UnTarOutcome::Kind::failed, platform::format("%@: %s", destination, std::strerror(errno))};
        logAlways("ERROR: extract creating directory");
        return failed;
    }
    // A caller told of each file as it begins takes every file before it to
    // be complete, which a queued one may not be yet.
    Extraction extraction(stream, destinationFd.get(), archive, destination, uncompressedLength, progress,
                          fileBegins ? 0 : writerCount(), &fileBegins);
    extraction.run();
    return extraction.outcome();
}

}  // namespace

UnTarOutcome UnTar::untar(platform::UniqueFd archiveFd, const std::string& archive, const std::string& destination,
                          int32_t uncompressedLength, const ProgressCallback& progress,
                          const GzipStream::InputObserver& observer, const FileBegins& fileBegins) {
    if (progress) progress(destination, 0.0);

    UnTarOutcome outcome;
    platform::UniqueFd streamFd(::fcntl(archiveFd.get(), F_DUPFD_CLOEXEC, 0));
    if (!streamFd) {
        outcome = UnTarOutcome{UnTarOutcome::Kind::failed, platform::format("%@: %s", archive, std::strerror(errno))};
        logAlways("error opening gzip file");
    } else {
        GzipStream stream(std::move(streamFd), observer);
        outcome = extractInto(stream, archive, destination, uncompressedLength, progress, fileBegins);
    }
    if (progress) progress(std::string(), 100.0);
    return outcome;
}

UnTarOutcome UnTar::untar(std::span<const uint8_t> archiveBytes, const std::string& archive,
                          const std::string& destination, int32_t uncompressedLength, const ProgressCallback& progress,
                          const FileBegins& fileBegins) {
    if (progress) progress(destination, 0.0);
    GzipStream stream(archiveBytes);
    UnTarOutcome outcome = extractInto(stream, archive, destination, uncompressedLength, progress, fileBegins);
    if (progress) progress(std::string(), 100.0);
    return outcome;
}
