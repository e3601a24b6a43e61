#include "bundle_tool/RuntimeArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "bundle_tool/Tool.h"
#include "mac_installer/GzipIndex.h"
#include "mac_installer/JavaRuntime.h"
#include "platform/PlistValue.h"
#include "platform/ProcessInfo.h"
#include "platform/ScreenText.h"
#include "platform/UniqueFd.h"

namespace bundle {

namespace {

// 1048576 bytes, used for copying files into an archive and for reading one back.
constexpr size_t kBufferSize = 1 << 20;

// archive_write_free closes an archive that is still open, and closing can call the write callback
// once more. Whatever that callback uses must therefore outlive the Writer.
struct ArchiveWriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct ArchiveReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
struct DirDeleter {
    void operator()(DIR* d) const { closedir(d); }
};
struct DigestDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

using Writer = std::unique_ptr<archive, ArchiveWriteDeleter>;
using Entry = std::unique_ptr<archive_entry, EntryDeleter>;

class Packer {
  public:
    Packer(archive* a, std::vector<char>& buffer) : a_(a), buffer_(buffer) {}

    // The trailing slash marks a directory by tar custom; 07777 keeps the permission, set-id and
    // sticky bits and drops the file type.
    bool directory(const std::string& name, mode_t mode, time_t mtime) {
        Entry e(archive_entry_new());
        archive_entry_set_pathname(e.get(), (name + "/").c_str());
        archive_entry_set_filetype(e.get(), AE_IFDIR);
        archive_entry_set_perm(e.get(), mode & 07777);
        archive_entry_set_mtime(e.get(), mtime, 0);
        return header(e.get(), name);
    }

    // For an entry made in memory, with no file behind it: it gets mode 0644 and the current time.
    bool bytes(const std::string& name, const std::string& data) {
        Entry e(archive_entry_new());
        archive_entry_set_pathname(e.get(), name.c_str());
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_perm(e.get(), 0644);
        archive_entry_set_size(e.get(), static_cast<la_int64_t>(data.size()));
        archive_entry_set_mtime(e.get(), ::time(nullptr), 0);
        if (!header(e.get(), name)) return false;
        if (archive_write_data(a_, data.data(), data.size()) != static_cast<la_ssize_t>(data.size()))
            return fail(name, archive_error_string(a_));
        return true;
    }

    // Writes the header with the size from `st` and then exactly that many bytes, because a tar
    // entry's length is fixed before its data. If the file has grown since, the surplus is not
    // read; if it has shrunk, packing fails.
    bool file(const std::string& source, const std::string& name, const struct stat& st) {
        platform::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return fail(source, "cannot be read");
        Entry e(archive_entry_new());
        archive_entry_set_pathname(e.get(), name.c_str());
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_perm(e.get(), st.st_mode & 07777);
        archive_entry_set_size(e.get(), st.st_size);
        archive_entry_set_mtime(e.get(), st.st_mtime, 0);
        if (!header(e.get(), name)) return false;
        off_t left = st.st_size;
        while (left > 0) {
            // Asked once per buffer, so that an interruption also takes effect in the middle of a
            // large file.
            if (interruptingSignal() != 0) return fail(source, "interrupted");
            ssize_t n = ::read(fd.get(), buffer_.data(), std::min<off_t>(left, static_cast<off_t>(buffer_.size())));
            if (n <= 0) return fail(source, "could not be read to its end");
            if (archive_write_data(a_, buffer_.data(), static_cast<size_t>(n)) != n)
                return fail(source, archive_error_string(a_));
            left -= n;
        }
        return true;
    }

    // Adds the tree below `source` as `name`, links followed: what a link
    // leading out of the runtime points to is packed (Debian's JDK links conf
    // and cacerts into /etc), with a warning naming it; a link to a directory
    // that holds it would repeat the tree without end and is refused.
    bool tree(const std::string& source, const std::string& name) {
        std::error_code ec;
        const std::filesystem::path real = std::filesystem::canonical(source, ec);
        if (ec) return fail(source, "cannot be read");
        // followable compares link targets with this path, so it has to be canonical as well; a
        // runtime reached through a link would otherwise seem to lie outside itself.
        root_ = real;
        return walk(source, name, real);
    }

    const std::string& error() const { return error_; }

    // The entry (a path as packed, below the tree's name) written before its
    // neighbours, and each directory on the way to it before theirs.
    void putFirst(std::string path) { first_ = std::move(path); }
    // An entry (a path as packed) that is not packed.
    void leaveOut(std::string path) { leftOut_.push_back(std::move(path)); }

  private:
    // Compares whole path components, not text: "/a" holds "/a/b" and itself (the relative path is
    // "."), but not "/ab", whose relative path is "../ab".
    static bool holds(const std::filesystem::path& outer, const std::filesystem::path& inner) {
        const std::filesystem::path rel = inner.lexically_relative(outer);
        return !rel.empty() && *rel.begin() != "..";
    }

    // Whether the entry `from` may be followed; for a link, `real` becomes
    // where it leads.
    bool followable(const std::string& from, std::filesystem::path& real) {
        // lstat looks at the link itself where stat would follow it. An entry that is no link, or
        // has vanished, passes with `real` unchanged.
        struct stat link {};
        if (::lstat(from.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
        std::error_code ec;
        real = std::filesystem::canonical(from, ec);
        if (ec) return true;  // a link to nothing: left out below
        // Refuses a link to a directory being walked or to one above it. In /jdk/lib, a link to
        // /jdk equals an ancestor, and a link to / holds one. A link to a sibling directory
        // passes, and its content is packed a second time.
        for (const std::filesystem::path& a : ancestors_)
            if (real == a || holds(real, a))
                return fail(from, ("is a link to " + real.string() +
                                   ", which holds it: a loop that would be packed "
                                   "without end")
                                      .c_str());
        // This just warns; the target is packed either way. Links that stay below the root are
        // followed without a word.
        if (real != root_ && !holds(root_, real))
            std::fprintf(stderr,
                         "vtl-bundle: warning: %s: a link out of the runtime, to %s; packed as what it points to\n",
                         platform::terminalText(from).c_str(), platform::terminalText(real.string()).c_str());
        return true;
    }

    bool walk(const std::string& source, const std::string& name, const std::filesystem::path& real) {
        if (interruptingSignal() != 0) return fail(source, "interrupted");
        if (ancestors_.size() > 256) return fail(source, "is nested too deeply");
        struct stat st {};
        if (::stat(source.c_str(), &st) != 0) return fail(source, "cannot be read");
        if (!directory(name, st.st_mode, st.st_mtime)) return false;
        std::unique_ptr<DIR, DirDeleter> dir(::opendir(source.c_str()));
        if (!dir) return fail(source, "cannot be listed");
        std::vector<std::string> names;
        while (dirent* d = ::readdir(dir.get())) {
            std::string n = d->d_name;
            if (n != "." && n != "..") names.push_back(std::move(n));
        }
        dir.reset();
        std::sort(names.begin(), names.end());
        if (!first_.empty())
            std::stable_partition(names.begin(), names.end(), [&](const std::string& n) {
                const std::string to = name + "/" + n;
                return first_ == to || first_.starts_with(to + "/");
            });
        ancestors_.push_back(real);
        for (const std::string& n : names) {
            const std::string from = source + "/" + n, to = name + "/" + n;
            if (std::find(leftOut_.begin(), leftOut_.end(), to) != leftOut_.end()) continue;
            struct stat child {};
            std::filesystem::path childReal = real / n;
            if (!followable(from, childReal)) return false;
            if (::stat(from.c_str(), &child) != 0) {
                std::fprintf(stderr, "vtl-bundle: warning: %s: a link to nothing, left out\n",
                             platform::terminalText(from).c_str());
                continue;
            }
            if (S_ISDIR(child.st_mode)) {
                if (!walk(from, to, childReal)) return false;
            } else if (S_ISREG(child.st_mode)) {
                if (!file(from, to, child)) return false;
            } else {
                std::fprintf(stderr, "vtl-bundle: warning: %s: not a file or directory, left out\n",
                             platform::terminalText(from).c_str());
            }
        }
        ancestors_.pop_back();
        return true;
    }

    // ARCHIVE_WARN lies below ARCHIVE_OK, so a mere warning also fails the pack instead of leaving
    // an entry stored other than asked.
    bool header(archive_entry* e, const std::string& name) {
        int r = archive_write_header(a_, e);
        if (r < ARCHIVE_OK) return fail(name, archive_error_string(a_));
        return true;
    }
    // Keeps the first message, which is nearest to the cause, and returns false so that callers
    // can write `return fail(...)`. libarchive may have no text to give, hence the test for null.
    bool fail(const std::string& path, const char* why) {
        if (error_.empty()) error_ = path + ": " + (why ? why : "cannot be archived");
        return false;
    }

    archive* a_;
    std::vector<char>& buffer_;
    std::string error_;
    std::string first_;
    std::vector<std::string> leftOut_;
    std::filesystem::path root_;                    // the runtime's real path
    std::vector<std::filesystem::path> ancestors_;  // real paths of the directories being walked
};

// Feeds libarchive from a file and hashes every byte on the way.
struct HashingReader {
    // Must be open, and the digest initialised, before libarchive makes its first read.
    platform::UniqueFd fd;
    std::vector<char> buffer = std::vector<char>(kBufferSize);
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest{EVP_MD_CTX_new()};
    bool readError = false;

    // The callback libarchive pulls compressed bytes through. The buffer is lent until the next
    // call; 0 signals the end of the file and -1 an error.
    static la_ssize_t read(archive*, void* self, const void** data) {
        auto* r = static_cast<HashingReader*>(self);
        ssize_t n = ::read(r->fd.get(), r->buffer.data(), r->buffer.size());
        if (n < 0) {
            r->readError = true;
            return -1;
        }
        EVP_DigestUpdate(r->digest.get(), r->buffer.data(), static_cast<size_t>(n));
        *data = r->buffer.data();
        return n;
    }
    // Hashes what libarchive did not need (padding after the end of the tar).
    void drain() {
        // Has to run before hex(), or the digest would cover just the part of the file that
        // libarchive asked for.
        ssize_t n;
        while ((n = ::read(fd.get(), buffer.data(), buffer.size())) > 0)
            EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<size_t>(n));
    }
    // Finalises the digest, so it is good for one call. Each byte becomes two lowercase digits,
    // 0x0a giving "0a", and the 32 bytes of SHA-256 make 64 characters.
    std::string hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(digest.get(), md, &len);
        std::string out;
        char two[3];
        for (unsigned i = 0; i < len; ++i) {
            std::snprintf(two, sizeof two, "%02x", md[i]);
            out += two;
        }
        return out;
    }
};

// An archive's entries seen as the tree they unpack to; the parents of an
// entry exist whether or not the archive lists them.
class ArchiveTree : public javaruntime::TreeView {
  public:
    // "Contents/Home/bin/java" also records "Contents", "Contents/Home" and "Contents/Home/bin".
    // The entry's own type overwrites an assumed one, while emplace leaves a parent that is
    // already known as it was. The empty name, the archive's root, is not stored.
    void add(const std::string& name, mode_t type) {
        if (name.empty()) return;
        entries_[name] = type;
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            if (slash > 0) entries_.emplace(name.substr(0, slash), AE_IFDIR);
    }
    // The empty path stands for the root, which exists but is no file. Links are not resolved: one
    // exists under its own name without counting as a regular file.
    platform::FileStatus status(const std::string& relative) const override {
        if (relative.empty()) return {true, false};
        auto it = entries_.find(relative);
        if (it == entries_.end()) return {};
        return {true, it->second == AE_IFREG};
    }
    // Names without a slash. Thanks to the parents that add() supplies, an archive listing nothing
    // but "jdk/bin/java" still yields "jdk".
    std::vector<std::string> topEntries() const override {
        std::vector<std::string> top;
        for (const auto& [name, type] : entries_)
            if (name.find('/') == std::string::npos) top.push_back(name);
        return top;
    }
    // A link has its own entry type, so one that leads to a directory gives false.
    bool isRealDirectory(const std::string& entry) const override {
        auto it = entries_.find(entry);
        return it != entries_.end() && it->second == AE_IFDIR;
    }

  private:
    std::map<std::string, mode_t> entries_;
};

// The tar stream as libarchive writes it, cut into slices that are deflated
// on every CPU as the members of an indexed archive and written in order.
// At most two slices per thread wait at once, which bounds the memory.
class MemberWriter {
  public:
    MemberWriter(platform::UniqueFd fd, int level, size_t sliceSize = gzindex::kSliceSize)
        : fd_(std::move(fd)), level_(level), sliceSize_(sliceSize) {
        const unsigned cpus = platform::usableProcessorCount();
        try {
            for (unsigned i = 0; cpus > 1 && i < cpus; ++i) threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // as many as could be had; none: deflated on this thread
        }
        maxPending_ = std::max<size_t>(2, threads_.size() * 2);
        slice_.reserve(sliceSize_);
    }
    ~MemberWriter() { stop(); }

    static la_ssize_t write(archive*, void* self, const void* data, size_t length) {
        auto* w = static_cast<MemberWriter*>(self);
        const auto* bytes = static_cast<const char*>(data);
        for (size_t left = length; left > 0;) {
            const size_t n = std::min(left, w->sliceSize_ - w->slice_.size());
            w->slice_.append(bytes, n);
            bytes += n;
            left -= n;
            if (w->slice_.size() == w->sliceSize_ && !w->submit()) return -1;
        }
        return static_cast<la_ssize_t>(length);
    }

    // The last slice, and every member still pending, written.
    bool finish() {
        // To be called after archive_write_close, which still sends the end of the tar stream
        // here. The last slice may be shorter than the others.
        if (!slice_.empty() && !submit()) return false;
        while (!pending_.empty())
            if (!writeFront()) return false;
        return true;
    }

    // Bytes of the tar stream before compression. The last slice is added by finish(), so the
    // total holds from then on.
    uint64_t length() const { return length_; }
    int error() const { return error_; }

  private:
    // One slice on its way to becoming a member. While a worker has it, the other threads touch
    // nothing but `done`, and that under the mutex.
    struct Job {
        std::string slice, member;
        uint64_t offset = 0;
        bool done = false;
    };

    bool submit() {
        auto job = std::make_unique<Job>();
        job->slice.swap(slice_);
        slice_.reserve(sliceSize_);
        job->offset = length_;
        length_ += job->slice.size();
        Job& j = *job;
        pending_.push_back(std::move(job));
        if (threads_.empty()) {
            deflate(j);
        } else {
            {
                std::lock_guard lock(mutex_);
                queue_.push_back(&j);
            }
            wake_.notify_one();
        }
        while (pending_.size() > maxPending_)
            if (!writeFront()) return false;
        return true;
    }

    // Called without the mutex held, which is what lets the slices be compressed side by side. The
    // swap frees the slice's memory at once, where clear() would keep the capacity.
    void deflate(Job& j) {
        j.member = gzindex::compressMember(j.slice, j.offset, level_);
        std::string().swap(j.slice);
    }

    // Writes the oldest member even when later ones were ready first, which keeps the file in
    // stream order. error_ is never reset, so after one failure no further member is written.
    bool writeFront() {
        Job& j = *pending_.front();
        if (!threads_.empty()) {
            std::unique_lock lock(mutex_);
            done_.wait(lock, [&] { return j.done; });
        }
        // An empty member is taken as a failed compression and has no errno of its own, so one is
        // supplied.
        if (j.member.empty()) error_ = EINVAL;
        for (size_t at = 0; error_ == 0 && at < j.member.size();) {
            const ssize_t n = ::write(fd_.get(), j.member.data() + at, j.member.size() - at);
            // write may be cut short or interrupted by a signal; the loop goes on from `at` until
            // the member is out.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error_ = errno;
            else at += static_cast<size_t>(n);
        }
        pending_.pop_front();
        return error_ == 0;
    }

    // The lock is given up just for the compression. Setting `done` under it again makes the
    // finished member visible to writeFront, and notifies without a gap in which the wake-up could
    // be missed.
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Stopping wins over queued work: when packing is abandoned, the remaining slices are
            // dropped. After a successful finish() the queue is empty anyway.
            if (stopping_) return;
            Job* j = queue_.front();
            queue_.pop_front();
            lock.unlock();
            deflate(*j);
            lock.lock();
            j->done = true;
            done_.notify_all();
        }
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

    platform::UniqueFd fd_;
    int level_;
    size_t sliceSize_;
    std::string slice_;
    uint64_t length_ = 0;
    int error_ = 0;
    size_t maxPending_ = 2;
    std::deque<std::unique_ptr<Job>> pending_;  // in the file's order
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Job*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// "./Contents/Home/" and "Contents/Home" both become "Contents/Home", so that the lookups in
// ArchiveTree match. "./" becomes empty, which add() ignores.
std::string entryName(const char* raw) {
    std::string name = raw ? raw : "";
    while (name.rfind("./", 0) == 0) name.erase(0, 2);
    while (!name.empty() && name.back() == '/') name.pop_back();
    return name;
}

}  // namespace

// Reads the `release` file in the runtime's home: JAVA_VERSION="21.0.2" gives 21.0.2. Without such
// a file or line, or with an empty value, there is no version.
std::optional<std::string> runtimeVersion(const std::string& home) {
    std::ifstream in(home + "/release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("JAVA_VERSION=", 0) != 0) continue;
        // 13 is the length of "JAVA_VERSION=". Quotes are removed as a pair, so a lone quote
        // character stays.
        std::string v = line.substr(13);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        if (!v.empty()) return v;
    }
    return std::nullopt;
}

// Produces the layout Contents/Info.plist and Contents/Home, whatever the home directory is called
// on disk.
PackResult packRuntime(const std::string& home, const std::string& archivePath, int compressionLevel) {
    PackResult result;
    struct stat st {};
    // Tested before the output is opened, since O_TRUNC would empty an existing archive even for a
    // wrong home.
    if (::stat((home + "/bin/java").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        result.error = home + ": not a Java runtime (no bin/java)";
        return result;
    }
    platform::UniqueFd out(::open(archivePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) {
        result.error = archivePath + ": " + std::strerror(errno);
        return result;
    }
    // Declared before the Writer and thus destroyed after it, because freeing an unclosed archive
    // may still call MemberWriter::write.
    MemberWriter members(std::move(out), compressionLevel);
    Writer a(archive_write_new());
    archive_write_set_format_ustar(a.get());
    if (archive_write_open(a.get(), &members, nullptr, &MemberWriter::write, nullptr) != ARCHIVE_OK) {
        result.error = archivePath + ": " + archive_error_string(a.get());
        return result;
    }
    std::vector<char> buffer(kBufferSize);
    Packer packer(a.get(), buffer);

    platform::PlistValue::Dictionary javaVM;
    // An unknown version leaves the key out and does not fail the pack.
    if (auto version = runtimeVersion(home)) javaVM["JVMVersion"] = platform::PlistValue::string(*version);
    platform::PlistValue::Dictionary info{
        {"CFBundleIdentifier", platform::PlistValue::string("net.java.runtime")},
        {"JavaVM", platform::PlistValue::dictionary(std::move(javaVM))},
    };
    bool ok = packer.directory("Contents", 0755, ::time(nullptr)) &&
              packer.bytes("Contents/Info.plist", platform::PlistValue::dictionary(std::move(info)).toXml()) &&
              packer.tree(home, "Contents/Home");
    if (!ok) {
        // When the output cannot be written, the packer sees just a failed entry and would blame
        // the source file, so the writer's errno goes first.
        result.error = members.error() ? archivePath + ": " + std::strerror(members.error()) : packer.error();
        return result;
    }
    // The order matters: closing sends the tar's end marker into the writer, and finish() then
    // writes the last slice and what is pending.
    if (archive_write_close(a.get()) != ARCHIVE_OK || !members.finish()) {
        result.error =
            archivePath + ": " + (members.error() ? std::strerror(members.error()) : archive_error_string(a.get()));
        return result;
    }
    // The tar stream's length, padding included, as the launcher's reader counts it.
    result.uncompressedSize = members.length();
    result.ok = true;
    return result;
}

namespace {

// Whether a file's first bytes are those of a compressed format: gzip, zip
// and jar, xz, zstd, bzip2.
bool compressedFile(const std::string& path) {
    static constexpr std::string_view kMagics[] = {"\x1f\x8b", "PK\x03\x04",
                                                   "\xfd"
                                                   "7zXZ",
                                                   "\x28\xb5\x2f\xfd", "BZh"};
    char start[6] = {};
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const ssize_t got = fd ? ::pread(fd.get(), start, sizeof start, 0) : -1;
    if (got <= 0) return false;
    const std::string_view head(start, static_cast<size_t>(got));
    return std::any_of(std::begin(kMagics), std::end(kMagics),
                       [&](std::string_view magic) { return head.starts_with(magic); });
}

// What a tree, links followed, would make: the bytes of its tar stream (its
// files' data and a header block for each entry; an estimate, since long
// names take more), and whether most of its files' bytes are compressed already.
struct TreeSummary {
    uint64_t tarSize = 1024;
    bool mostlyCompressed = false;
};

TreeSummary summaryOf(const std::string& directory) {
    namespace fs = std::filesystem;
    TreeSummary summary;
    uint64_t all = 0, compressed = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(directory, fs::directory_options::follow_directory_symlink, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sizeError;
        const uintmax_t n = it->is_regular_file(sizeError) ? it->file_size(sizeError) : 0;
        summary.tarSize += 512;
        if (sizeError || n == 0) continue;
        summary.tarSize += (n + 511) / 512 * 512;
        all += n;
        if (compressedFile(it->path().string())) compressed += n;
    }
    summary.mostlyCompressed = all > 0 && compressed * 2 >= all;
    return summary;
}

}  // namespace

PackResult packDirectory(const std::string& directory, const std::string& name, const std::string& archivePath,
                         const std::vector<std::string>& leftOut, int compressionLevel) {
    PackResult result;
    // A payload the starter can hold in memory is an indexed archive of small
    // members, which it inflates on every CPU. Their blocks are stored, not
    // deflated: a first start waits for all of the inflating, which on
    // deflated blocks takes several times its digest, while the file grows by
    // at most these few MiB (a launcher and its libraries deflate to about
    // 40 %). A larger one (a runtime inside, already compressed) stays one
    // plain member, which the starter streams with little memory.
    constexpr uint64_t kIndexedUpTo = 8 << 20;
    constexpr size_t kPayloadSlice = 512 * 1024;
    constexpr int kStoredBlocks = 0;
    std::optional<MemberWriter> members;
    Writer a(archive_write_new());
    archive_write_set_format_ustar(a.get());
    const TreeSummary tree = summaryOf(directory);
    if (tree.tarSize <= kIndexedUpTo) {
        platform::UniqueFd out(::open(archivePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!out) {
            result.error = archivePath + ": " + std::strerror(errno);
            return result;
        }
        members.emplace(std::move(out), kStoredBlocks, kPayloadSlice);
        if (archive_write_open(a.get(), &*members, nullptr, &MemberWriter::write, nullptr) != ARCHIVE_OK) {
            result.error = archivePath + ": " + archive_error_string(a.get());
            return result;
        }
    } else {
        // Mostly compressed already (a runtime's archive inside): stored
        // blocks, which the starter unpacks twice as fast as blocks deflated
        // again, for about 1 % more file (the JDK's bundle: 145 MB against
        // 143 MB, unpacked in 50 ms against 105 ms).
        archive_write_add_filter_gzip(a.get());
        const int chosen = tree.mostlyCompressed ? 0 : compressionLevel;
        const std::string level = "gzip:compression-level=" + std::to_string(chosen);
        archive_write_set_options(a.get(), level.c_str());
        if (archive_write_open_filename(a.get(), archivePath.c_str()) != ARCHIVE_OK) {
            result.error = archivePath + ": " + archive_error_string(a.get());
            return result;
        }
    }
    auto writeError = [&]() -> std::string {
        return archivePath + ": " +
               (members && members->error() ? std::strerror(members->error()) : archive_error_string(a.get()));
    };
    std::vector<char> buffer(kBufferSize);
    Packer packer(a.get(), buffer);
    // The launcher and its modules first: the starter can show its window
    // (its module is among them) while the rest, the runtime's archive above
    // all, unpacks.
    packer.putFirst(name + "/Contents/MacOS");
    for (const std::string& path : leftOut) packer.leaveOut(name + "/" + path);
    if (!packer.tree(directory, name)) {
        result.error = members && members->error() ? writeError() : packer.error();
        return result;
    }
    if (archive_write_close(a.get()) != ARCHIVE_OK || (members && !members->finish())) {
        result.error = writeError();
        return result;
    }
    result.uncompressedSize = members ? members->length() : static_cast<uint64_t>(archive_filter_bytes(a.get(), 0));
    result.ok = true;
    return result;
}

// Reads the archive once from start to end, and from that pass takes the digest, the proof that
// each entry can be read, and the list of names. The first problem ends the inspection.
ArchiveReport inspectRuntimeArchive(const std::string& path) {
    ArchiveReport report;
    auto fail = [&](ArchiveProblem p, std::string message) {
        report.problem = p;
        report.message = std::move(message);
        return report;
    };
    HashingReader reader;
    // Without blocking: a FIFO in its place must not hold the reader up.
    reader.fd = platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!reader.fd) return fail(ArchiveProblem::Unreadable, "cannot be read");
    struct stat opened {};
    if (::fstat(reader.fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
        return fail(ArchiveProblem::Unreadable, "not a regular file");
    ::fcntl(reader.fd.get(), F_SETFL, ::fcntl(reader.fd.get(), F_GETFL) & ~O_NONBLOCK);
    EVP_DigestInit_ex(reader.digest.get(), EVP_sha256(), nullptr);

    // pread leaves the file position at 0, so the two magic bytes still reach the digest when
    // libarchive reads the file.
    unsigned char magic[2] = {0, 0};
    if (::pread(reader.fd.get(), magic, 2, 0) != 2 || magic[0] != 0x1f || magic[1] != 0x8b)
        return fail(ArchiveProblem::NotGzip, "not gzip-compressed");

    std::unique_ptr<archive, ArchiveReadDeleter> a(archive_read_new());
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    // Before the first entry a stream that ends early is damaged; anything else is no tar.
    auto unreadable = [&](size_t entriesRead) {
        const char* raw = archive_error_string(a.get());
        const std::string why = raw ? raw : "unknown";
        // Searching for "runcated" matches the word with a capital or a small t.
        if (entriesRead == 0 && why.find("runcated") == std::string::npos)
            return fail(ArchiveProblem::NotTar, "not a tar archive inside the gzip layer (" + why + ")");
        return fail(ArchiveProblem::Damaged, "damaged or truncated (" + why + ")");
    };
    if (archive_read_open(a.get(), &reader, nullptr, &HashingReader::read, nullptr) != ARCHIVE_OK) return unreadable(0);
    ArchiveTree listing;
    size_t entries = 0;
    archive_entry* e = nullptr;
    for (;;) {
        int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) break;
        // Warnings are let through; codes below ARCHIVE_WARN mean the entry could not be read.
        if (r < ARCHIVE_WARN) return unreadable(entries);
        ++entries;
        const std::string name = entryName(archive_entry_pathname(e));
        listing.add(name, archive_entry_filetype(e));
        // Skipping still decompresses the content, so damage inside a file comes to light here and
        // not just damage in the headers.
        if (archive_read_data_skip(a.get()) < ARCHIVE_WARN) return unreadable(entries);
    }
    reader.drain();
    // The whole tar stream, padding after the end marker included, as the
    // gzip trailer counts it (modulo 2^32, which a 32-bit size cannot exceed).
    // An indexed archive's members each have their own trailer; its headers
    // state the whole length.
    unsigned char trailer[4] = {0, 0, 0, 0};
    struct stat st {};
    // The fallback's four bytes are little-endian: 00 00 10 00 reads as 0x100000, or 1048576. Both
    // readings come after drain(), so they cannot disturb the digest.
    if (const std::optional<uint64_t> stated = gzindex::statedLength(reader.fd.get()))
        report.uncompressedSize = *stated;
    else if (::fstat(reader.fd.get(), &st) == 0 && st.st_size >= 4 &&
             ::pread(reader.fd.get(), trailer, 4, st.st_size - 4) == 4)
        report.uncompressedSize =
            uint64_t(trailer[0]) | uint64_t(trailer[1]) << 8 | uint64_t(trailer[2]) << 16 | uint64_t(trailer[3]) << 24;
    if (reader.readError) return fail(ArchiveProblem::Unreadable, "could not be read to its end");
    report.sha256 = reader.hex();
    // Where the launcher will look for Java once it has unpacked the archive.
    const std::string java = javaruntime::javaExecutableIn(listing, javaruntime::unpackedRuntimeRoot(listing));
    // Digest and size are already filled in, so a report of NoRuntime still carries them.
    if (!listing.status(java).exists)
        return fail(ArchiveProblem::NoRuntime,
                    "holds no runtime (no Contents/Home/bin/java, Contents/Home/jre/bin/java, or one top folder "
                    "that is a runtime home with bin/java)");
    return report;
}

}  // namespace bundle
