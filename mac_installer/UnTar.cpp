#include "mac_installer/UnTar.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "mac_installer/global.h"
#include "platform/FileManager.h"
#include "platform/UniqueFd.h"
#include "platform/WriteAll.h"

static_assert(sizeof(z_off_t) == 8, "archive positions and sizes need 64-bit gzip offsets");

namespace {

constexpr int kHeaderSize = 500;  // bytes of a header block that are looked at
constexpr int kBlockSize = 512;
constexpr int kCopyBufferSize = 32768;
// zlib's own input buffer; the copy buffer being at least twice its size lets
// gzread inflate straight into the copy buffer instead of through its own.
constexpr unsigned kGzInputBufferSize = 16384;
// Long names, link targets and pax headers are held in memory until the entry
// they describe: bounded, as nothing of archive size is held.
constexpr int64_t kMaxExtendedHeader = 1 << 20;
// Longer names cannot name anything the system could open.
constexpr size_t kMaxNameLength = PATH_MAX - 1;

struct GzClose {
    void operator()(gzFile f) const { gzclose(f); }
};
using GzStream = std::unique_ptr<gzFile_s, GzClose>;

struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
};

std::string fieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// Octal number of a header field: leading spaces and zeros skipped, ended by
// NUL, by a space after the first digit, or by the field's end.
int64_t readNumber(const char* field, size_t width) {
    int64_t value = 0;
    bool leading = true;
    for (size_t i = 0; i < width; ++i) {
        const auto c = static_cast<signed char>(field[i]);
        if (c == 0) break;
        if (leading && (c == ' ' || c == '0')) continue;
        if (!leading && c == ' ') break;
        value = value * 8 + (c - 48);
        leading = false;
    }
    return value;
}

// POSIX ustar headers carry the leading part of a long name in the prefix
// field; the older GNU form uses that area for other fields.
std::string headerName(const char* header) {
    std::string name = fieldText(header, 100);
    const bool posix = std::memcmp(header + 257, "ustar\0", 6) == 0 && std::memcmp(header + 263, "00", 2) == 0;
    if (posix) {
        std::string prefix = fieldText(header + 345, 155);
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

// A directory reached from the destination: either the destination's own
// descriptor or one opened on the way.
struct Directory {
    platform::UniqueFd owned;
    int fd = -1;
};

// Opens the directory named by parts[0, count) below startFd, one component at a
// time with O_NOFOLLOW, so that no symbolic link (even one the archive made) is
// ever followed; with create, missing directories are made on the way.
Walk openDirectory(int startFd, const std::vector<std::string>& parts, size_t count, bool create, Directory& out,
                   int& error) {
    out.owned.reset();
    out.fd = startFd;
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    for (size_t i = 0; i < count; ++i) {
        const char* part = parts[i].c_str();
        int fd = ::openat(out.fd, part, flags);
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(out.fd, part, 0777) != 0 && errno != EEXIST) {
                error = errno;
                return Walk::failed;
            }
            fd = ::openat(out.fd, part, flags);
        }
        if (fd < 0) {
            error = errno;
            struct stat st {};
            if (::fstatat(out.fd, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return Walk::throughLink;
            return error == ENOENT ? Walk::missing : Walk::failed;
        }
        out.owned.reset(fd);
        out.fd = fd;
    }
    return Walk::ok;
}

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

double percentOf(gzFile file, int32_t uncompressedLength) {
    // Without a usable length there is no ratio to report until the final 100.
    if (uncompressedLength <= 0) return 0.0;
    return static_cast<double>(static_cast<float>(gztell(file)) / static_cast<float>(uncompressedLength) * 100.0f);
}

// True when the stream ended before the archive did: zlib reports a cut gzip
// stream through gzerror; a forward seek past the end shows as a position
// short of the one asked for, or, on plain (uncompressed) input, beyond the file.
bool endedEarly(gzFile file, z_off_t expectedPosition, int archiveFd) {
    int err = Z_OK;
    gzerror(file, &err);
    if (err == Z_BUF_ERROR) return true;
    const z_off_t position = gztell(file);
    if (position < expectedPosition) return true;
    struct stat st {};
    return gzdirect(file) && ::fstat(archiveFd, &st) == 0 && position > st.st_size;
}

bool skipPadding(gzFile file, int64_t size) {
    const int64_t rest = size % kBlockSize;
    return rest == 0 || UnTar::skip(file, kBlockSize - rest);
}

enum class Stop { no, yes };

// Reads the data of a long-name record ("L" name, "K" link target) or a pax
// header ("x") into ext, for the entry that follows.
Stop readExtended(gzFile file, char type, int64_t size, Extended& ext, bool& truncated) {
    if (size > kMaxExtendedHeader) {
        ext.problem = "too large";
        if (!UnTar::skip(file, size) || !skipPadding(file, size)) return Stop::yes;
        return Stop::no;
    }
    std::string data(static_cast<size_t>(size), '\0');
    const int n = size ? gzread(file, data.data(), static_cast<unsigned>(size)) : 0;
    if (n < 0 || n < size) {
        truncated = n >= 0;
        return Stop::yes;
    }
    if (!skipPadding(file, size)) return Stop::yes;
    if (type == 'x') {
        if (!parsePax(data, ext)) ext.problem = "damaged";
    } else {
        std::string value = upToNul(data);
        if (value.empty()) ext.problem = "empty";
        (type == 'L' ? ext.path : ext.linkPath) = std::move(value);
    }
    if ((ext.path && ext.path->size() > kMaxNameLength) || (ext.linkPath && ext.linkPath->size() > kMaxNameLength))
        ext.problem = "name too long";
    return Stop::no;
}

}  // namespace

bool UnTar::skip(gzFile file, int64_t fileLength) {
    if (fileLength < 0 || gzseek(file, static_cast<z_off_t>(fileLength), SEEK_CUR) == -1) {
        logAlways("ERROR: gzseek 3 failed");
        return false;
    }
    return true;
}

bool UnTar::extractFile(gzFile file, int destinationFd, const std::string& destinationPath, const std::string& name,
                        int64_t fileLength, unsigned permissions, int32_t uncompressedLength,
                        const ProgressCallback& progress) {
    const EntryName entry = splitName(name);
    const std::string path = joinedPath(destinationPath, entry.parts);
    if (entry.dotDot) return skip(file, fileLength);  // never above the destination
    for (const auto& part : entry.parts)
        if (part.starts_with("._")) return skip(file, fileLength);
    if (entry.parts.empty()) {
        logAlways("Could not create file %@ %d %s\n", path, EISDIR, std::strerror(EISDIR));
        return skip(file, fileLength);
    }

    Directory parent;
    int error = 0;
    const Walk walk = openDirectory(destinationFd, entry.parts, entry.parts.size() - 1, false, parent, error);
    if (walk == Walk::throughLink) {
        logAlways("ERROR: %@ passed over: it lies beyond a symbolic link", path);
        return skip(file, fileLength);
    }
    const char* leaf = entry.parts.back().c_str();
    const mode_t mode = static_cast<mode_t>((permissions & 07777) | 0600);
    platform::UniqueFd out;
    if (walk == Walk::ok) {
        // An existing file, or a link, is replaced and never written through.
        ::unlinkat(parent.fd, leaf, 0);
        out.reset(::openat(parent.fd, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!out) error = errno;
    }
    if (!out) {
        logAlways("Could not create file %@ %d %s\n", path, error, std::strerror(error));
        return skip(file, fileLength);
    }
    // The permission bits are the archive's, not narrowed by the umask.
    ::fchmod(out.get(), mode);

    char buffer[kCopyBufferSize];
    int64_t count = 0;
    double lastPercent = 0.0;
    bool streamError = false;
    while (count < fileLength) {
        const auto want = static_cast<unsigned>(std::min<int64_t>(fileLength - count, kCopyBufferSize));
        const int n = gzread(file, buffer, want);
        if (n <= 0) break;
        count += n;
        if (!platform::writeAll(out.get(), std::string_view(buffer, static_cast<size_t>(n)))) {
            streamError = true;
            break;
        }
        if (progress) {
            const double p = percentOf(file, uncompressedLength);
            if (p != lastPercent) {
                lastPercent = p;
                progress(std::nullopt, p);
            }
        }
    }
    if (::close(out.release()) != 0) streamError = true;
    if (streamError) {
        logAlways("ERROR: stream error");
        return false;
    }
    if (count < fileLength) {
        logAlways("ERROR: sizes don't match: %d, %d", count, fileLength);
        return false;
    }
    return true;
}

void UnTar::untar(const std::string& archive, const std::string& destination, int32_t uncompressedLength,
                  const ProgressCallback& progress) {
    platform::UniqueFd archiveFd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!archiveFd) {
        const int error = errno;
        logAlways("error reading JRE %@", platform::format("%@: %s", archive, std::strerror(error)));
        return;
    }
    if (progress) progress(destination, 0.0);

    platform::UniqueFd streamFd(::fcntl(archiveFd.get(), F_DUPFD_CLOEXEC, 0));
    GzStream stream(streamFd ? gzdopen(streamFd.get(), "rb") : nullptr);
    if (!stream) {
        logAlways("error opening gzip file");
    } else {
        streamFd.release();  // gzclose closes it
        gzFile file = stream.get();
        gzbuffer(file, kGzInputBufferSize);

        platform::UniqueFd destinationFd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!destinationFd) {
            platform::FileManager().createDirectoryAtPath(destination, true);
            destinationFd.reset(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }

        char header[kHeaderSize];
        bool regularFileMet = false;
        Extended ext;
        while (destinationFd) {
            if (gzeof(file)) {
                if (!regularFileMet || endedEarly(file, gztell(file), archiveFd.get()))
                    logAlways("ERROR: unexpected eof");
                break;
            }
            const z_off_t before = gztell(file);
            const int n = gzread(file, header, kHeaderSize);
            if (n < 0) {
                logAlways("ERROR: gzread failed");
                break;
            }
            if (n < kHeaderSize) {
                // A block cut in two, or a stream that stopped early, is never a clean end.
                if (!regularFileMet || n > 0 || endedEarly(file, before + n, archiveFd.get()))
                    logAlways("ERROR: unexpected eof");
                break;
            }
            if (std::memcmp(header + 257, "ustar", 5) != 0) {
                if (!regularFileMet) logAlways("ERROR: no magic number");
                break;
            }
            if (gzseek(file, kBlockSize - kHeaderSize, SEEK_CUR) == -1) {
                logAlways("ERROR: gzseek 1 failed");
                break;
            }
            const char type = header[156];
            const bool extended = type == 'L' || type == 'K' || type == 'x';
            // A pax size applies to the entry it describes, not to further extended headers.
            const int64_t headerSize = readNumber(header + 124, 12);
            const int64_t size = extended ? headerSize : ext.size.value_or(headerSize);
            if (size < 0) {
                // Never a skip backwards: that would reread the stream from its start.
                logAlways("ERROR: bad size field");
                break;
            }
            if (extended) {
                bool truncated = false;
                if (readExtended(file, type, size, ext, truncated) == Stop::yes) {
                    if (truncated) logAlways("ERROR: unexpected eof");
                    else logAlways("ERROR: gzread failed");
                    break;
                }
                continue;
            }

            // An entry passed over for its extended header is named by its own header.
            const std::string name = ext.path && !ext.problem ? *ext.path : headerName(header);
            const std::string linkTarget = ext.linkPath ? *ext.linkPath : fieldText(header + 157, 100);
            const char* problem = std::exchange(ext, Extended{}).problem;
            _DLog("extracting %@", name);
            const EntryName entry = splitName(name);
            const std::string path = joinedPath(destination, entry.parts);
            const bool passOver = problem != nullptr || entry.dotDot;  // passed over like an entry of another type
            if (problem) logAlways("ERROR: %@ passed over: unusable extended header (%s)", path, problem);

            if (passOver || (type != '0' && type != '2' && type != '5')) {
                if (size > 0 && gzseek(file, static_cast<z_off_t>(size), SEEK_CUR) == -1) {
                    logAlways("ERROR: gzseek 2 failed");
                    break;
                }
            } else if (type == '0') {
                if (progress) progress(std::nullopt, percentOf(file, uncompressedLength));
                const auto mode = static_cast<unsigned>(readNumber(header + 100, 8));
                regularFileMet = true;
                if (!extractFile(file, destinationFd.get(), destination, name, size, mode, uncompressedLength,
                                 progress)) {
                    logAlways("ERROR: extract file failed");
                    break;
                }
            } else if (type == '5') {
                Directory made;
                int error = 0;
                const Walk walk =
                    openDirectory(destinationFd.get(), entry.parts, entry.parts.size(), true, made, error);
                if (walk == Walk::throughLink) {
                    logAlways("ERROR: %@ passed over: it lies beyond a symbolic link", path);
                } else if (walk != Walk::ok) {
                    logAlways("ERROR: extract creating directory");
                    break;
                }
            } else if (entry.parts.empty()) {
                logAlways("ERROR: %@ passed over: a link cannot replace the destination directory", path);
            } else {
                Directory parent;
                int error = 0;
                const Walk walk =
                    openDirectory(destinationFd.get(), entry.parts, entry.parts.size() - 1, false, parent, error);
                const char* leaf = entry.parts.back().c_str();
                if (walk == Walk::throughLink) {
                    logAlways("ERROR: %@ passed over: it lies beyond a symbolic link", path);
                } else {
                    if (walk == Walk::ok) {
                        removeEntry(parent.fd, leaf);  // a directory goes with all it holds
                        error = ::symlinkat(linkTarget.c_str(), parent.fd, leaf) == 0 ? 0 : errno;
                    }
                    if (error != 0) logAlways("ERROR: could not create symlink at %@ (%@)", path, std::strerror(error));
                }
            }
            if (!skipPadding(file, size)) break;
        }
        if (!destinationFd) logAlways("ERROR: extract creating directory");
        stream.reset();
    }
    if (progress) progress(std::string(), 100.0);
}
