#include "mac_installer/RuntimeCache.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "mac_installer/TextUtil.h"
#include "platform/FileManager.h"
#include "platform/UniqueFd.h"
#include "platform/WriteAll.h"

namespace cache {

namespace {

constexpr const char* kMarkerName = "marker";
// This line opens each marker and is compared when one is read, so changing it makes existing
// entries count as damaged, and find removes them.
constexpr const char* kMarkerHeader = "vantorell cache entry 1";
// Names that begin with a dot can never pass isDigest, which keeps the working directories apart
// from entries when evict goes through the store.
constexpr const char* kStagingPrefix = ".staging-";
constexpr const char* kTrashPrefix = ".trash-";
constexpr const char* kRecords = ".records";
constexpr const char* kLocks = ".locks";
// Exactly 65536 bytes are still accepted; one byte more makes readSmallFile give nullopt instead
// of a cut text.
constexpr size_t kMaxSmallFile = 64 * 1024;

std::string systemError(const std::string& what, int error) { return what + ": " + std::strerror(error); }

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Reads a small file relative to dirFd (or a path with AT_FDCWD), never
// through a link; nullopt when missing, unreadable or too long.
std::optional<std::string> readSmallFile(int dirFd, const std::string& name) {
    platform::UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > kMaxSmallFile) return std::nullopt;
    }
}

// Cuts each line at its first "=", so "a=b=c" gives the key "a" and the value "b=c". One line
// without "=" or with an empty key rejects the whole text. For a repeated key the first value
// stays, as emplace does not overwrite. An empty text gives an empty map, not nullopt.
std::optional<std::map<std::string, std::string>> parseLines(std::string_view text) {
    std::map<std::string, std::string> values;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // written whole, so it ends with a line end
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) return std::nullopt;
        values.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    return values;
}

// A line end inside a key or value would be read back by parseLines as the start of another line.
bool plainValue(std::string_view s) {
    return s.find('\n') == std::string_view::npos && s.find('\0') == std::string_view::npos;
}

// Writes text as dir/name through a new file renamed into place.
bool writeWhole(const std::string& dir, const std::string& name, const std::string& text) {
    // The temporary file lies in the target directory itself, so the rename stays within one file
    // system and replaces the old file in one step.
    std::string temporary = platform::stringByAppendingPathComponent(dir, ".new-XXXXXX");
    platform::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return false;
    // The result of close counts too, since some file systems report a failed write only there.
    // release() gives the descriptor up first, so the destructor does not close it a second time.
    const bool written = platform::writeAll(fd.get(), text) && ::close(fd.release()) == 0;
    if (!written || ::rename(temporary.c_str(), platform::stringByAppendingPathComponent(dir, name).c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// A directory this user owns, that is no link and that others cannot write.
std::optional<std::string> unusableDirectory(const std::string& path, uid_t owner) {
    // The result is a reason for refusal, so nullopt means the directory can be used. lstat looks
    // at the path itself; with stat a link would be judged by its target and the link test could
    // never hold.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return systemError(path, errno);
    if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return path + " is not a directory";
    if (st.st_uid != owner) return path + " belongs to another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return path + " may be written by other users";
    if (::access(path.c_str(), R_OK | W_OK | X_OK) != 0) return systemError(path, errno);
    return std::nullopt;
}

// Makes path 0700 when it is missing, with its missing parents.
bool makeDirectories(const std::string& path) {
    struct stat st {};
    // The recursion climbs until something exists and makes the missing levels on the way back.
    // Anything at the path ends it, even a file, so Store::open still has to run unusableDirectory
    // on the result.
    if (::lstat(path.c_str(), &st) == 0) return true;
    const std::string parent = platform::stringByDeletingLastPathComponent(path);
    if (!parent.empty() && parent != path && !makeDirectories(parent)) return false;
    // EEXIST counts as success because another process may make the same directory between the
    // lstat above and this call.
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Inode numbers are unique only within one file system, so the device has to match as well.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when the directory open as fd is the one at path now.
bool stillAt(int fd, const std::string& path) {
    // Opening and locking are separate steps, and between them another process can rename or
    // remove the directory; the lock would then cover something no longer at this name. The open
    // descriptor keeps the inode from being reused, so equal numbers do mean the same directory.
    struct stat held {
    }, now{};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &now) == 0 && sameFile(held, now);
}

// The process id separates processes, the counter separates calls within one process, and the
// clock makes a repeat unlikely when a process id is used again.
std::string uniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    char text[64];
    std::snprintf(text, sizeof text, "%d-%u-%lx", static_cast<int>(::getpid()), counter.fetch_add(1),
                  static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count()));
    return text;
}

}  // namespace

std::optional<std::string> cacheRoot() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    std::string base;
    // An XDG_CACHE_HOME that is set but empty fails this test as well and falls back to HOME.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return std::nullopt;
        base = platform::stringByAppendingPathComponent(home, ".cache");
    }
    return platform::stringByAppendingPathComponent(base, "vantorell");
}

// Letter case does not matter, so "OFF" works too. Unset, empty or any other value leaves the
// cache on.
bool disabledByEnvironment() {
    const char* v = std::getenv("VANTORELL_RUNTIME_CACHE");
    if (!v) return false;
    const std::string s = asciiLowercase(v);
    return s == "off" || s == "0" || s == "no" || s == "false";
}

// --- Sha256

struct Sha256::State {
    sha256_ctx ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { sha256_init(&state_->ctx); }
// Defaulted here and not in the header because unique_ptr needs the complete State to delete it.
Sha256::~Sha256() = default;

// Add everything before calling hex(): its result is stored, so later bytes would still count in
// length() but no longer change the digest.
void Sha256::add(const void* data, size_t length) {
    sha256_update(&state_->ctx, length, static_cast<const uint8_t*>(data));
    length_ += static_cast<int64_t>(length);
}

std::string Sha256::hex() {
    // Nettle resets the context when it gives out the digest, so a second computation would yield
    // the digest of no input. The stored text prevents that.
    if (!hex_.empty()) return hex_;
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&state_->ctx, sizeof digest, digest);
    static const char digits[] = "0123456789abcdef";
    for (uint8_t b : digest) {
        // The high half of the byte comes first: 0xa7 becomes "a7".
        hex_ += digits[b >> 4];
        hex_ += digits[b & 15];
    }
    return hex_;
}

std::string Sha256::of(std::string_view text) {
    Sha256 d;
    d.add(text.data(), text.size());
    return d.hex();
}

// --- BackgroundSha256

struct BackgroundSha256::Ring {
    // A few of the reader's blocks; left untouched until used, so that a small
    // archive costs no more memory than it fills.
    static constexpr size_t kCapacity = 512u * 1024;
    // Touched only by the worker until it has been joined; finish reads it after that, which is
    // why it needs no lock.
    Sha256 digest;
    std::unique_ptr<char[]> bytes{new char[kCapacity]};
    std::mutex mutex;
    // One condition variable serves both sides. The two waiting flags, guarded by the mutex like
    // the counters, let each side skip the notification when the other is not asleep.
    std::condition_variable changed;
    size_t start = 0, filled = 0;  // waiting: [start, start + filled) around the ring
    bool done = false, consumerWaiting = false, producerWaiting = false;
    std::thread thread;
    std::string hex;

    // The mutex is held only to choose a span and to give it back. Hashing runs without it, since
    // the reader does not write to these bytes until filled has been lowered.
    void run() {
        for (;;) {
            size_t at, k;
            {
                std::unique_lock lock(mutex);
                consumerWaiting = true;
                changed.wait(lock, [&] { return filled > 0 || done; });
                consumerWaiting = false;
                // Reached with nothing waiting only once done is set, so bytes still in the ring
                // at finish are hashed before the thread ends.
                if (filled == 0) return;
                at = start;
                // Takes only the piece up to the end of the buffer. With a capacity of 524288, a
                // start of 500000 and 100000 bytes waiting, k is 24288; the next round begins at 0
                // with 75712 left.
                k = std::min(filled, kCapacity - start);
            }
            digest.add(bytes.get() + at, k);
            std::lock_guard lock(mutex);
            start = (start + k) % kCapacity;
            filled -= k;
            if (producerWaiting) changed.notify_all();
        }
    }
};

BackgroundSha256::BackgroundSha256() : ring_(std::make_unique<Ring>()) {
    // The thread gets the address of the Ring on the heap, which stays valid until the destructor
    // has joined the thread through finish.
    ring_->thread = std::thread([r = ring_.get()] { r->run(); });
}

// Destroying a std::thread that is still joinable ends the program, so the thread is joined here
// even when nobody asked for the digest.
BackgroundSha256::~BackgroundSha256() { finish(); }

// Meant for one calling thread, as neither length_ nor the free span chosen below is reserved
// against a second writer. Call it before finish(): afterwards nothing empties the ring, and a
// full one would make this wait for good.
void BackgroundSha256::add(const void* data, size_t n) {
    Ring& r = *ring_;
    const char* from = static_cast<const char*>(data);
    length_ += static_cast<int64_t>(n);
    while (n > 0) {
        size_t at, room;
        {
            std::unique_lock lock(r.mutex);
            if (r.filled == Ring::kCapacity) {
                r.producerWaiting = true;
                r.changed.wait(lock, [&] { return r.filled < Ring::kCapacity; });
                r.producerWaiting = false;
            }
            at = (r.start + r.filled) % Ring::kCapacity;
            // Limited both by the free space in total and by the distance to the end of the
            // buffer. With start 100000 and 300000 bytes waiting, at is 400000 and room is
            // min(224288, 124288) = 124288; what is left over goes to the front in the next round.
            room = std::min(Ring::kCapacity - r.filled, Ring::kCapacity - at);
        }
        // The free part belongs to this thread until it is published.
        const size_t k = std::min(n, room);
        std::memcpy(r.bytes.get() + at, from, k);
        from += k;
        n -= k;
        std::lock_guard lock(r.mutex);
        r.filled += k;
        // A wake-up costs more than hashing a piece: only when it sleeps.
        if (r.consumerWaiting) r.changed.notify_all();
    }
}

std::string BackgroundSha256::finish() {
    Ring& r = *ring_;
    // A thread that is no longer joinable means an earlier call has finished, so its stored digest
    // is returned.
    if (!r.thread.joinable()) return r.hex;
    {
        std::lock_guard lock(r.mutex);
        // Set under the mutex, so the worker cannot miss it between testing its condition and
        // going to sleep.
        r.done = true;
    }
    r.changed.notify_all();
    r.thread.join();
    // The join orders all of the worker's hashing before this line, so the digest covers every
    // byte that was added.
    r.hex = r.digest.hex();
    return r.hex;
}

// Digests become directory names, and this test also keeps "/" and "." out of them, so that a name
// taken from a marker cannot lead out of the store.
bool isDigest(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// --- Marker

std::string Marker::text() const {
    std::string t = std::string(kMarkerHeader) + "\n";
    t += "format=" + format + "\n";
    t += "size=" + std::to_string(size) + "\n";
    t += "sha256=" + sha256 + "\n";
    // The three fixed fields win over entries of the same name in values, so each appears only
    // once in the marker.
    for (const auto& [key, value] : values)
        if (key != "format" && key != "size" && key != "sha256") t += key + "=" + value + "\n";
    return t;
}

std::optional<Marker> Marker::parse(std::string_view text) {
    // The line end belongs to the comparison; without it a header ending in "entry 10" would also
    // pass as "entry 1".
    const std::string header = std::string(kMarkerHeader) + "\n";
    if (!startsWith(text, header)) return std::nullopt;
    std::optional<std::map<std::string, std::string>> values = parseLines(text.substr(header.size()));
    if (!values) return std::nullopt;
    Marker m;
    // Taking a key also erases it, so whatever remains in the map at the end is exactly what goes
    // into Marker::values.
    auto take = [&](const char* key) -> std::optional<std::string> {
        auto it = values->find(key);
        if (it == values->end()) return std::nullopt;
        std::string v = it->second;
        values->erase(it);
        return v;
    };
    std::optional<std::string> format = take("format"), size = take("size"), digest = take("sha256");
    // At most 18 digits means at most 999999999999999999, which fits in int64_t, so strtoll below
    // cannot overflow. Allowing only digits also rejects a sign: a marker written with the default
    // size of -1 does not parse back.
    if (!format || !size || !digest || !isDigest(*digest) || size->empty() ||
        size->find_first_not_of("0123456789") != std::string::npos || size->size() > 18)
        return std::nullopt;
    m.format = *format;
    m.size = std::strtoll(size->c_str(), nullptr, 10);
    m.sha256 = *digest;
    m.values = std::move(*values);
    return m;
}

// --- Entry and Staging

std::string Entry::file(const std::string& name) const { return platform::stringByAppendingPathComponent(path_, name); }

bool Entry::keepLockedAcrossExec() const {
    const int flags = ::fcntl(lock_.fd(), F_GETFD);
    return flags >= 0 && ::fcntl(lock_.fd(), F_SETFD, flags & ~FD_CLOEXEC) == 0;
}

// Copies what it needs from the store, so it can outlive the Store object. content_ is built from
// path_ and contentName_, which must therefore stay declared before it in the class.
Staging::Staging(const Store& store, std::string path, platform::FileLock lock)
    : storePath_(store.path()),
      contentName_(store.contentName()),
      owner_(store.owner_),
      path_(std::move(path)),
      content_(platform::stringByAppendingPathComponent(path_, contentName_)),
      lock_(std::move(lock)) {}

Staging::Staging(Staging&& o) noexcept
    : storePath_(std::move(o.storePath_)),
      contentName_(std::move(o.contentName_)),
      owner_(o.owner_),
      path_(std::move(o.path_)),
      content_(std::move(o.content_)),
      lock_(std::move(o.lock_)),
      committed_(o.committed_) {
    // Moving from an optional leaves it engaged, so it is emptied explicitly; the destructor and
    // commit take an empty lock to mean there is no directory.
    o.lock_.reset();
    o.committed_ = true;  // the moved-from one removes nothing
}

Staging& Staging::operator=(Staging&& o) noexcept {
    if (this == &o) return *this;
    // The directory held so far is removed first, while its own lock is still in place; the
    // assignments below replace both the path and the lock.
    if (!committed_ && lock_) platform::FileManager().removeItemAtPath(path_);
    storePath_ = std::move(o.storePath_);
    contentName_ = std::move(o.contentName_);
    owner_ = o.owner_;
    path_ = std::move(o.path_);
    content_ = std::move(o.content_);
    lock_ = std::move(o.lock_);
    committed_ = o.committed_;
    o.lock_.reset();
    o.committed_ = true;
    return *this;
}

Staging::~Staging() {
    // After a commit or a move the directory is no longer this object's to remove. Otherwise the
    // lock outlasts the removal, as members are destroyed only after this body.
    if (committed_ || !lock_) return;
    // Held exclusively: no one else uses it.
    platform::FileManager().removeItemAtPath(path_);
}

std::string Staging::file(const std::string& name) const {
    return platform::stringByAppendingPathComponent(path_, name);
}

std::optional<Entry> Staging::commit(const Marker& marker, const ContentCheck& check, std::string* error,
                                     const std::optional<std::string>& sourceCopy) {
    auto failed = [&](std::string why) -> std::optional<Entry> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    // Holds after a successful rename and after a move, so a staging can be committed only once.
    if (committed_ || !lock_) return failed("the staging directory is gone");
    if (!isDigest(marker.sha256)) return failed("not a digest: " + marker.sha256);
    // The marker comes last: only what is complete gets one.
    if (!writeWhole(path_, kMarkerName, marker.text())) return failed(systemError(file(kMarkerName), errno));
    const Store store(storePath_, contentName_, owner_);
    const std::string target = store.entryPath(marker.sha256);
    // An entry made by another process is judged by this marker's own format and size, so it is
    // accepted only if it could stand in for the copy made here.
    const Expectation expect{marker.format, marker.size, sourceCopy};
    // The first round may meet a damaged entry, which find removes; the second then renames into
    // the freed name. The limit keeps processes that compete for the same digest from looping
    // without end.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A rename onto a directory that is not empty fails, and a complete entry holds at least
        // its marker, so this cannot overwrite one.
        if (::rename(path_.c_str(), target.c_str()) == 0) {
            // Set before the steps that can still fail: path_ no longer names this directory, so
            // the destructor must leave it alone from here on.
            committed_ = true;
            // From making it to using it: no one else held it meanwhile, as
            // only a process that holds nothing may remove it.
            platform::FileLock lock = std::move(*lock_);
            lock_.reset();
            // flock does not promise to change modes in one step, so another process may get the
            // lock in between. The path is compared once more, and an entry that was moved aside
            // in that gap is reported, not returned.
            if (!lock.change(platform::FileLock::Mode::shared, true) || !stillAt(lock.fd(), target))
                return failed("the new entry " + target + " went away");
            Entry entry(target, platform::stringByAppendingPathComponent(target, contentName_), marker,
                        std::move(lock));
            store.touch(entry);
            return entry;
        }
        // These two codes both mean that the target holds something already; other failures would
        // not change with another try.
        if (errno != EEXIST && errno != ENOTEMPTY) return failed(systemError("cannot rename " + path_, errno));
        // Another process made it first: its entry serves, unless damaged,
        // which find removes (when it can) before this tries again.
        std::string damage;
        // When the other entry is returned, committed_ stays false, and the destructor later
        // discards the copy made here.
        if (std::optional<Entry> other = store.find(marker.sha256, expect, check, &damage)) return other;
    }
    return failed(target + " exists and cannot be replaced");
}

// --- Store

std::optional<Store> Store::open(const std::string& root, const std::string& kind, const std::string& contentName,
                                 std::string* error) {
    // New files and directories belong to the effective user, so ownership is compared with that
    // id and not with the real one.
    const uid_t owner = ::geteuid();
    const std::string path = platform::stringByAppendingPathComponent(root, kind);
    // The root is checked before the store below it. Directories just made go through the same
    // check as existing ones, and the mode of an existing one is not altered: if others can write
    // to it, it is refused.
    for (const std::string& dir : {root, path}) {
        struct stat st {};
        if (::lstat(dir.c_str(), &st) != 0 && !makeDirectories(dir)) {
            if (error) *error = systemError("cannot make " + dir, errno);
            return std::nullopt;
        }
        if (std::optional<std::string> why = unusableDirectory(dir, owner)) {
            if (error) *error = *why;
            return std::nullopt;
        }
    }
    // Made once here, so that lockName and writeRecord can count on these directories being there.
    for (const char* inner : {kRecords, kLocks}) {
        const std::string dir = platform::stringByAppendingPathComponent(path, inner);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error) *error = systemError("cannot make " + dir, errno);
            return std::nullopt;
        }
        if (std::optional<std::string> why = unusableDirectory(dir, owner)) {
            if (error) *error = *why;
            return std::nullopt;
        }
    }
    return Store(path, contentName, owner);
}

std::optional<Store> Store::open(const std::string& kind, const std::string& contentName, std::string* error) {
    std::optional<std::string> root = cacheRoot();
    if (!root) {
        if (error) *error = "neither XDG_CACHE_HOME nor HOME names a directory";
        return std::nullopt;
    }
    return open(*root, kind, contentName, error);
}

std::string Store::entryPath(const std::string& digest) const {
    return platform::stringByAppendingPathComponent(path_, digest);
}

std::optional<Entry> Store::find(const std::string& digest, const Expectation& expect, const ContentCheck& check,
                                 std::string* damage) const {
    if (!isDigest(digest)) return std::nullopt;
    const std::string path = entryPath(digest);
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        struct stat st {};
        // Something that is not a directory holds the name: it goes, so that
        // the entry can be made.
        if (errno != ENOENT && ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            if (damage) *damage = path + " is not a directory";
            ::unlink(path.c_str());
        }
        return std::nullopt;
    }
    std::optional<platform::FileLock> lock =
        platform::FileLock::lock(std::move(fd), platform::FileLock::Mode::shared, true);
    if (!lock || !stillAt(lock->fd(), path)) return std::nullopt;  // removed while this waited

    std::string why;
    std::optional<Marker> marker;
    if (std::optional<std::string> text = readSmallFile(lock->fd(), kMarkerName)) marker = Marker::parse(*text);
    const std::string content = platform::stringByAppendingPathComponent(path, contentName_);
    struct stat st {};
    if (!marker) why = "its marker is missing or does not parse";
    else if (marker->sha256 != digest) why = "its marker names another digest";
    else if (marker->format != expect.format) why = "its marker names the format " + marker->format;
    else if (expect.size && marker->size != *expect.size)
        why = "its marker gives the size " + std::to_string(marker->size) + ", not " + std::to_string(*expect.size);
    else if (::lstat(content.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) why = "its content is missing";
    else if (expect.sourceCopy && (::fstatat(lock->fd(), expect.sourceCopy->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                                   !S_ISREG(st.st_mode) || st.st_size != marker->size))
        why = "its copy " + *expect.sourceCopy + " is missing or not of the marker's size";
    else if (check && !check(content, *marker)) why = "its content fails the check";
    if (why.empty()) return Entry(path, content, std::move(*marker), std::move(*lock));

    if (damage) *damage = path + ": " + why;
    lock.reset();
    removeUnheld(path);
    return std::nullopt;
}

std::optional<Staging> Store::stage(std::string* error) const {
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Lies inside the store so that the rename in commit stays on one file system. mkdtemp
        // replaces the X characters in this string and makes the directory with mode 0700.
        std::string path = platform::stringByAppendingPathComponent(path_, std::string(kStagingPrefix) + "XXXXXX");
        if (!::mkdtemp(path.data())) {
            if (error) *error = systemError("cannot make a directory in " + path_, errno);
            return std::nullopt;
        }
        std::optional<platform::FileLock> lock = platform::FileLock::lock(
            platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)),
            platform::FileLock::Mode::exclusive, false);
        // A start cleaning up may have taken the new directory for an
        // abandoned one before it was locked: then another is made.
        if (!lock || !stillAt(lock->fd(), path)) continue;
        // From here on the object owns the directory, so returning after a failed mkdir also
        // removes it.
        Staging staging(*this, path, std::move(*lock));
        if (::mkdir(staging.content().c_str(), 0700) != 0) {
            if (error) *error = systemError("cannot make " + staging.content(), errno);
            return std::nullopt;
        }
        return staging;
    }
    if (error) *error = "cannot make a staging directory in " + path_;
    return std::nullopt;
}

// Hashing turns any text, even one with slashes or of great length, into a file name of 64
// characters.
std::optional<platform::FileLock> Store::lockName(const std::string& name) const {
    const std::string path =
        platform::stringByAppendingPathComponent(path_, std::string(kLocks) + "/" + Sha256::of(name));
    return platform::FileLock::lockPath(path, platform::FileLock::Mode::exclusive, true, true);
}

namespace {

std::optional<std::map<std::string, std::string>> recordIn(const std::string& storePath, const std::string& name) {
    const std::string path =
        platform::stringByAppendingPathComponent(storePath, std::string(kRecords) + "/" + Sha256::of(name));
    std::optional<std::string> text = readSmallFile(AT_FDCWD, path);
    if (!text) return std::nullopt;
    return parseLines(*text);
}

}  // namespace

std::optional<std::map<std::string, std::string>> Store::readRecord(const std::string& name) const {
    return recordIn(path_, name);
}

std::optional<std::map<std::string, std::string>> Store::peekRecord(const std::string& kind, const std::string& name) {
    const std::optional<std::string> root = cacheRoot();
    if (!root) return std::nullopt;
    return recordIn(platform::stringByAppendingPathComponent(*root, kind), name);
}

bool Store::writeRecord(const std::string& name, const std::map<std::string, std::string>& values) const {
    std::string text;
    for (const auto& [key, value] : values) {
        // Refuses what parseLines could not give back unchanged, before anything is written. A "="
        // in a value is fine, as lines are cut at the first one; in a key it would move the cut.
        if (key.empty() || key.find('=') != std::string::npos || !plainValue(key) || !plainValue(value)) return false;
        text += key + "=" + value + "\n";
    }
    return writeWhole(platform::stringByAppendingPathComponent(path_, kRecords), Sha256::of(name), text);
}

// Sets the directory's times to now through the lock's descriptor; evict reads the modification
// time as the time of last use.
void Store::touch(const Entry& entry) const { ::futimens(entry.lock_.fd(), nullptr); }

bool Store::removeUnheld(const std::string& path) const {
    // Does not wait: any other holder, shared or exclusive, makes this give up and leave the
    // directory where it is.
    std::optional<platform::FileLock> lock = platform::FileLock::lock(
        platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)),
        platform::FileLock::Mode::exclusive, false);
    if (!lock || !stillAt(lock->fd(), path)) return false;
    // Out of sight first, so that no one finds it half removed; removed
    // still holding it, so that no other start removes it at the same time.
    std::string aside = path;
    // A name with the trash prefix is left from a removal that was cut short, so it is already
    // aside and only needs deleting.
    if (!startsWith(platform::lastPathComponent(path), kTrashPrefix)) {
        aside = platform::stringByAppendingPathComponent(path_, std::string(kTrashPrefix) + uniqueSuffix());
        // The lock belongs to the open directory and not to its name, so it still holds after the
        // rename. If the process dies before the deletion ends, a later evict finds the remains by
        // their prefix.
        if (::rename(path.c_str(), aside.c_str()) != 0) return false;
    }
    return platform::FileManager().removeItemAtPath(aside);
}

void Store::evict(const EvictionPolicy& policy) const {
    const platform::FileManager files;
    // A store that cannot be listed counts as empty, so no entry is removed.
    const std::vector<std::string> names = files.contentsOfDirectoryAtPath(path_).value_or(std::vector<std::string>());
    struct Candidate {
        std::string path;
        struct timespec used;
    };
    std::vector<Candidate> entries;
    for (const std::string& name : names) {
        const std::string path = platform::stringByAppendingPathComponent(path_, name);
        if (startsWith(name, kStagingPrefix) || startsWith(name, kTrashPrefix)) {
            // A staging directory still being filled is locked exclusively by its maker, so this
            // leaves it alone.
            removeUnheld(path);
            continue;
        }
        struct stat st {};
        // Only directories named by a digest are candidates, so the records, the locks and
        // unrelated names are never evicted.
        if (isDigest(name) && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            entries.push_back({path, st.st_mtim});
    }
    // Most recently used first, because the loop below counts kept entries in this order.
    std::sort(entries.begin(), entries.end(), [](const Candidate& a, const Candidate& b) {
        return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec > b.used.tv_sec : a.used.tv_nsec > b.used.tv_nsec;
    });
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto oldest = std::chrono::duration_cast<std::chrono::seconds>(now) - policy.unusedFor;
    size_t kept = 0;
    for (const Candidate& c : entries) {
        const bool recent = c.used.tv_sec >= oldest.count();
        // An entry in use stays, and counts among those kept.
        if (recent && kept < policy.keep) ++kept;
        else if (!removeUnheld(c.path)) ++kept;
    }
    // Records of entries that are gone; lock files nobody held for long.
    const std::string records = platform::stringByAppendingPathComponent(path_, kRecords);
    // Runs after the entries have been handled, so records of those just evicted go in the same
    // pass.
    for (const std::string& name : files.contentsOfDirectoryAtPath(records).value_or(std::vector<std::string>())) {
        const std::string path = platform::stringByAppendingPathComponent(records, name);
        std::optional<std::string> text = readSmallFile(AT_FDCWD, path);
        std::optional<std::map<std::string, std::string>> values = text ? parseLines(*text) : std::nullopt;
        // A record that cannot be read or parsed is removed as well. One without a "sha256" key
        // stays, since nothing tells which entry it belongs to.
        bool orphan = !values;
        if (values) {
            const auto digest = values->find("sha256");
            struct stat st {};
            orphan = digest != values->end() && ::lstat(entryPath(digest->second).c_str(), &st) != 0;
        }
        if (orphan) ::unlink(path.c_str());
    }
    const std::string locks = platform::stringByAppendingPathComponent(path_, kLocks);
    for (const std::string& name : files.contentsOfDirectoryAtPath(locks).value_or(std::vector<std::string>())) {
        const std::string path = platform::stringByAppendingPathComponent(locks, name);
        struct stat st {};
        // Recently changed lock files are skipped without trying their lock, by the same age limit
        // as for entries.
        if (::lstat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec >= oldest.count()) continue;
        if (std::optional<platform::FileLock> held =
                platform::FileLock::lockPath(path, platform::FileLock::Mode::exclusive, false, false))
            ::unlink(path.c_str());
    }
}

std::optional<int64_t> Store::freeSpace() const {
    struct statvfs fs {};
    if (::statvfs(path_.c_str(), &fs) != 0) return std::nullopt;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000. The upper limit keeps the conversion to a signed number from turning
    // negative.
    return static_cast<int64_t>(std::min<unsigned long long>(static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize,
                                                             static_cast<unsigned long long>(INT64_MAX)));
}

// When the mount state cannot be told, the store counts as able to run programs.
bool Store::noexec() const { return platform::mountedNoexec(path_).value_or(false); }

std::string noexecText(const std::string& dir, const std::string& what) {
    return what + " cannot run from " + dir + ": its file system is mounted noexec";
}

std::optional<std::string> firstExecutablePlace(const std::vector<std::string>& candidates, std::string* refusal,
                                                const std::string& what) {
    std::string reasons;
    // The order of the candidates is the order of preference. A directory whose mount state is
    // unknown is accepted, *refusal is written only when none is accepted, and an empty list
    // leaves it as an empty text.
    for (const std::string& dir : candidates) {
        if (!platform::mountedNoexec(dir).value_or(false)) return dir;
        if (!reasons.empty()) reasons += "; ";
        reasons += noexecText(dir, what);
    }
    if (refusal) *refusal = reasons;
    return std::nullopt;
}

}  // namespace cache
