#include "platform/RuntimeFiles.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <cstring>

#include "platform/UniqueFd.h"

namespace platform {

namespace {

// 1048576 bytes; a file of exactly this size is still read. The message in readReleaseFileAt names
// the limit too and must change with it.
constexpr off_t kMaxReleaseSize = 1 << 20;

// The carriage return is in the set so that lines ending in CR LF give clean values.
std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// When problem is set, the other two fields say nothing, so test it first.
struct Identity {
    std::optional<std::string> problem;  // not an ELF file, and why
    unsigned char elfClass = 0;
    uint16_t machine = 0;
};

Identity identityOf(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return {std::string(std::strerror(errno))};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {std::string(std::strerror(errno))};
    if (S_ISDIR(st.st_mode)) return {std::string("a directory")};
    if (!S_ISREG(st.st_mode)) return {std::string("not a regular file")};
    unsigned char header[sizeof(Elf64_Ehdr)] = {};
    ssize_t n = ::pread(fd.get(), header, sizeof header, 0);
    if (n < 0) return {std::string(std::strerror(errno))};
    if (n == 0) return {std::string("empty")};
    if (n < SELFMAG || std::memcmp(header, ELFMAG, SELFMAG) != 0) return {std::string("no ELF magic")};
    Identity id;
    id.elfClass = n > EI_CLASS ? header[EI_CLASS] : 0;
    size_t need = id.elfClass == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    if (id.elfClass != ELFCLASS32 && id.elfClass != ELFCLASS64) return {std::string("unknown ELF class")};
    if (static_cast<size_t>(n) < need) return {std::string("truncated ELF header")};
    // e_machine lies at the same offset in both classes, in the file's byte order.
    const unsigned char* m = header + offsetof(Elf64_Ehdr, e_machine);
    if (header[EI_DATA] == ELFDATA2LSB) id.machine = uint16_t(m[0] | m[1] << 8);
    else if (header[EI_DATA] == ELFDATA2MSB) id.machine = uint16_t(m[0] << 8 | m[1]);
    else return {std::string("unknown ELF byte order")};
    return id;
}

// What this launcher was built for, known when it was compiled on the
// machines it is built for; read from its own file on any other.
#if defined(__x86_64__)
constexpr uint16_t kBuiltFor = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kBuiltFor = EM_AARCH64;
#else
constexpr uint16_t kBuiltFor = EM_NONE;
#endif

Identity ownIdentity() {
    if (kBuiltFor == EM_NONE) return identityOf("/proc/self/exe");
    Identity own;
    own.elfClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    own.machine = kBuiltFor;
    return own;
}

std::string machineName(uint16_t machine) {
    switch (machine) {
    case EM_X86_64: return "x86_64";
    case EM_386: return "i386";
    case EM_AARCH64: return "aarch64";
    case EM_ARM: return "arm";
    case EM_RISCV: return "riscv";
    case EM_PPC64: return "ppc64";
    case EM_PPC: return "ppc";
    case EM_S390: return "s390";
    case EM_MIPS: return "mips";
    default: return "machine " + std::to_string(machine);
    }
}

std::string describe(const Identity& id, bool withClass) {
    std::string name = machineName(id.machine);
    if (!withClass) return name;
    return std::string(id.elfClass == ELFCLASS64 ? "64-bit " : "32-bit ") + name;
}

}  // namespace

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The regular-file test comes first because a directory that may be searched passes X_OK as well.
bool isExecutableFile(const std::string& path) { return isRegularFile(path) && ::access(path.c_str(), X_OK) == 0; }

bool isRealDirectory(const std::string& path) {
    struct stat st {};
    // lstat looks at the entry itself, so a link to a directory gives false.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRealRegularFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> realPath(const std::string& path) {
    // Given a null buffer, realpath allocates the result, which is freed after the copy.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

namespace {

ReleaseFile readReleaseFileAt(int dirFd, const std::string& path) {
    ReleaseFile release;
    // Records the reason and drops the values parsed so far, so an unreadable file never shows
    // half its content.
    auto unreadable = [&](std::string problem) {
        release.status = ReleaseFile::Status::unreadable;
        release.problem = std::move(problem);
        release.values.clear();
        return release;
    };
    UniqueFd fd(::openat(dirFd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return unreadable(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return unreadable(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return unreadable("not a regular file");
    if (st.st_size > kMaxReleaseSize) return unreadable("larger than 1 MiB");
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t have = 0;
    // A read may return fewer bytes than asked for. If the file has shrunk since fstat, the loop
    // ends early and the text is cut to what arrived; bytes added since then are not read.
    while (have < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unreadable(std::strerror(errno));
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    text.resize(have);
    if (text.find('\0') != std::string::npos) return unreadable("binary content");

    size_t start = 0, lineNumber = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline ends at the end of the text; start then passes the size
        // and the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trimmed(line.substr(0, eq));
        std::string value = trimmed(line.substr(eq + 1));
        if (key.empty() || key[0] == '#') continue;
        // Only the part between the first two quotes counts: "17.0.1" followed by other text gives
        // 17.0.1. An unquoted value is kept whole.
        if (!value.empty() && value[0] == '"') {
            size_t close = value.find('"', 1);
            if (close == std::string::npos)
                return unreadable("unterminated quote on line " + std::to_string(lineNumber));
            value = value.substr(1, close - 1);
        }
        // A key that appears again replaces the earlier value.
        release.values[key] = value;
    }
    return release;
}

}  // namespace

std::optional<std::string> realPathOfEntry(const std::string& dir, const std::string& realDir,
                                           const std::string& name) {
    const std::string path = dir + "/" + name;
    struct stat st {};
    // These names are not plain entries of dir, so joining them to realDir would not give a
    // resolved path.
    if (name == "." || name == ".." || name.find('/') != std::string::npos) return realPath(path);
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return realPath(path);
    // The root is handled apart, since joining would give //usr instead of /usr.
    return realDir == "/" ? "/" + name : realDir + "/" + name;
}

ReleaseFile readReleaseFile(const std::string& path) { return readReleaseFileAt(AT_FDCWD, path); }

DirectoryView::DirectoryView(const std::string& path) {
    // O_PATH: only the lookup's rights are needed, as for stat, and nothing is opened for reading.
    if (path.empty()) return;
    fd_.reset(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd_) {
        exists_ = directory_ = true;
        return;
    }
    // Something that is no directory, or a path through something that is none.
    struct stat st {};
    // errno still comes from the failed open and must be read before stat can change it. A path
    // naming a file sets exists_; a path leading through a file fails stat and leaves it false.
    exists_ = errno == ENOTDIR && ::stat(path.c_str(), &st) == 0;
}

FileStatus DirectoryView::status(const std::string& relative) const {
    struct stat st {};
    // Flag 0 follows links, so a dangling link counts as not existing.
    if (!directory_ || ::fstatat(fd_.get(), relative.c_str(), &st, 0) != 0) return {};
    return {true, S_ISREG(st.st_mode)};
}

bool DirectoryView::mayExecute(const std::string& relative) const {
    // A searchable directory passes too; status tells whether the entry is a regular file.
    return directory_ && ::faccessat(fd_.get(), relative.c_str(), X_OK, 0) == 0;
}

std::optional<std::vector<std::string>> DirectoryView::contents(const std::string& relative) const {
    if (!directory_) return std::nullopt;
    // The held descriptor was opened with O_PATH and cannot be read from, so listing needs a new
    // one. The path "." lists the directory itself.
    int fd = ::openat(fd_.get(), relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    // On success the stream owns fd and closedir closes it; only after a failure is it closed by
    // hand.
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::string> names;
    // Names come in the order the file system gives them, unsorted.
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

ReleaseFile DirectoryView::readReleaseFile(const std::string& relative) const {
    if (!directory_) {
        ReleaseFile none;
        none.status = ReleaseFile::Status::unreadable;
        none.problem = std::strerror(ENOTDIR);
        return none;
    }
    return readReleaseFileAt(fd_.get(), relative);
}

// More than the magic is needed: the header must be complete, with a known class and byte order.
bool isElfFile(const std::string& path) { return !identityOf(path).problem; }

std::optional<std::string> architectureMismatch(const std::string& path) {
    static const Identity self = ownIdentity();
    Identity library = identityOf(path);
    if (library.problem) return path + " is not an ELF library (" + *library.problem + ")";
    if (self.problem) return std::nullopt;  // nothing to compare with
    bool classDiffers = library.elfClass != self.elfClass;
    if (!classDiffers && library.machine == self.machine) return std::nullopt;
    return "built for " + describe(library, classDiffers) + ", this launcher is " + describe(self, classDiffers);
}

}  // namespace platform
