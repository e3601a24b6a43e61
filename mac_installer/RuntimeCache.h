// The user's cache of unpacked archives, below
// ${XDG_CACHE_HOME:-$HOME/.cache}/vantorell/. Each kind of content has a store
// of its own there ("runtimes", and the like): a directory of entries named by
// the SHA-256 digest of what they were made from.
//
// An entry is complete only with its marker, which is written last and records
// the format, size and digest it was made from; an entry that is not complete,
// or whose content no longer passes the caller's check, is removed and made
// again. Entries are made in staging directories inside the store and renamed
// into place, so no one ever sees half of one. Every process holds a lock
// (flock, released when the process dies) on what it uses: a staging directory
// exclusively while making it, an entry shared while running from it.
// Eviction and the removal of abandoned staging pass over whatever is locked.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileLock.h"

namespace cache {

// ${XDG_CACHE_HOME:-$HOME/.cache}/vantorell (a relative XDG_CACHE_HOME is
// ignored, as the base directory rules say); nullopt without a home.
std::optional<std::string> cacheRoot();

// True when VANTORELL_RUNTIME_CACHE is "off" (or "0", "no", "false").
bool disabledByEnvironment();

// A SHA-256 digest computed piece by piece; hex() gives 64 lower-case digits.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(const void* data, size_t length);
    int64_t length() const { return length_; }
    std::string hex();  // ends the digest; later calls return the same
    static std::string of(std::string_view text);

  private:
    struct State;
    std::unique_ptr<State> state_;
    int64_t length_ = 0;
    std::string hex_;
};

// SHA-256 on a thread of its own, fed the bytes as they are read: the digest
// of a large archive costs its reader a copy, not the hash. The bytes wait in
// a ring of fixed size, so a slow hash holds the reader back instead of
// filling memory.
class BackgroundSha256 {
  public:
    BackgroundSha256();
    ~BackgroundSha256();  // waits for the thread
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;
    void add(const void* data, size_t length);
    int64_t length() const { return length_; }  // the bytes added
    std::string finish();                       // waits for every byte; later calls return the same

  private:
    struct Ring;
    std::unique_ptr<Ring> ring_;
    int64_t length_ = 0;
};

bool isDigest(std::string_view text);  // 64 lower-case hex digits

// The marker of a complete entry, as "key=value" lines. `values` carries
// whatever else the kind of entry records.
struct Marker {
    std::string format;  // what the entry was made from and how, e.g. "tar.gz runtime 1"
    int64_t size = -1;   // the source's size in bytes
    std::string sha256;  // the source's digest: the entry's name
    std::map<std::string, std::string> values;

    std::string text() const;
    // nullopt when the text does not parse or lacks format, size or digest.
    static std::optional<Marker> parse(std::string_view text);
};

// What the caller knows of the entry it looks for; an entry that says
// otherwise is damaged. A digest collision with a different size is refused
// the same way.
struct Expectation {
    std::string format;
    std::optional<int64_t> size;  // unknown on a download route with only a digest
    // A file beside the content that must hold the marker's size in bytes
    // (a copy of the source kept in the entry).
    std::optional<std::string> sourceCopy;
};

// Whether an entry's content is still usable (called with the content's path
// and the entry's marker, read already).
using ContentCheck = std::function<bool(const std::string& content, const Marker& marker)>;

// A complete entry, held with a shared lock for as long as this object lives:
// no eviction removes it meanwhile.
class Entry {
  public:
    const std::string& path() const { return path_; }        // <store>/<digest>
    const std::string& content() const { return content_; }  // <path>/<the store's content name>
    const Marker& marker() const { return marker_; }
    // A file beside the content: <path>/<name>.
    std::string file(const std::string& name) const;
    // The lock goes on being held by the program this process starts in its
    // own place (exec): the entry is kept while that program runs.
    bool keepLockedAcrossExec() const;

  private:
    friend class Store;
    friend class Staging;
    Entry(std::string path, std::string content, Marker marker, platform::FileLock lock)
        : path_(std::move(path)), content_(std::move(content)), marker_(std::move(marker)), lock_(std::move(lock)) {}
    std::string path_, content_;
    Marker marker_;
    platform::FileLock lock_;
};

class Store;

// A directory being made, inside the store, locked exclusively by this
// process. Removed when dropped before it is committed (a killed process
// leaves it for a later start to remove).
class Staging {
  public:
    Staging(Staging&&) noexcept;
    Staging& operator=(Staging&&) noexcept;  // removes the staging it had
    ~Staging();
    const std::string& path() const { return path_; }
    const std::string& content() const { return content_; }  // made empty with the staging directory
    std::string file(const std::string& name) const;

    // Writes the marker (last) and renames the directory to the marker's
    // digest. When a complete entry of that digest is there already (another
    // process was quicker), this copy is discarded and that entry returned.
    // nullopt with *error when neither works; the staging stays the caller's.
    // `sourceCopy` as in Expectation, for judging the other entry.
    std::optional<Entry> commit(const Marker& marker, const ContentCheck& check, std::string* error,
                                const std::optional<std::string>& sourceCopy = std::nullopt);

  private:
    friend class Store;
    Staging(const Store& store, std::string path, platform::FileLock lock);
    std::string storePath_, contentName_;
    uid_t owner_;
    std::string path_, content_;
    std::optional<platform::FileLock> lock_;
    bool committed_ = false;
};

struct EvictionPolicy {
    std::chrono::seconds unusedFor = std::chrono::hours(24 * 30);
    size_t keep = 4;  // the most recently used entries kept regardless of age
};

class Store {
  public:
    // <root>/<kind>, with the root, both made 0700 when missing. Refused (nullopt,
    // the reason in *error) when either is not a directory of this user's,
    // is a symbolic link, is open to others, or cannot be written.
    // `contentName` is the directory inside each entry that holds its content.
    static std::optional<Store> open(const std::string& root, const std::string& kind, const std::string& contentName,
                                     std::string* error);
    // The same at cacheRoot().
    static std::optional<Store> open(const std::string& kind, const std::string& contentName, std::string* error);

    const std::string& path() const { return path_; }
    const std::string& contentName() const { return contentName_; }
    std::string entryPath(const std::string& digest) const;

    // The complete entry of this digest, locked shared, or nullopt. An entry
    // that is incomplete, does not match `expect`, or fails `check` is
    // removed (unless another process holds it) and nullopt returned;
    // `damage` then says why.
    std::optional<Entry> find(const std::string& digest, const Expectation& expect, const ContentCheck& check,
                              std::string* damage = nullptr) const;
    // A new staging directory, or nullopt with *error.
    std::optional<Staging> stage(std::string* error) const;

    // An exclusive lock of the name (any text), for one process at a time to
    // make what the name stands for while the others wait. Waits.
    std::optional<platform::FileLock> lockName(const std::string& name) const;

    // Small records kept beside the entries (an index from a file or URL to
    // a digest, say): key=value lines under a name. Written whole (a new file
    // renamed over the old), so a reader sees the old or the new record.
    std::optional<std::map<std::string, std::string>> readRecord(const std::string& name) const;
    // The record of that name in the user's store of this kind, read without
    // opening (or making) the store: nullopt when there is none to read.
    static std::optional<std::map<std::string, std::string>> peekRecord(const std::string& kind,
                                                                        const std::string& name);
    bool writeRecord(const std::string& name, const std::map<std::string, std::string>& values) const;

    // Marks an entry used now (the order eviction goes by).
    void touch(const Entry& entry) const;
    // Removes staging directories no live process holds, entries unused for
    // longer than the policy allows or beyond its most recent ones (passing
    // over entries in use), and records whose entry is gone.
    void evict(const EvictionPolicy& policy = {}) const;

    // The free space of the store's file system, in bytes.
    std::optional<int64_t> freeSpace() const;
    // True when the store's file system is mounted noexec.
    bool noexec() const;

  private:
    Store(std::string path, std::string contentName, uid_t owner)
        : path_(std::move(path)), contentName_(std::move(contentName)), owner_(owner) {}
    friend class Staging;
    // Renames the entry or staging directory at path aside and removes it,
    // when no other process holds it. False when it is held or cannot go.
    bool removeUnheld(const std::string& path) const;
    std::string path_, contentName_;
    uid_t owner_;
};

// "<what> cannot run from <dir>: its file system is mounted noexec".
std::string noexecText(const std::string& dir, const std::string& what = "the runtime");

// Where a runtime or bundle may be unpacked to run: the first of the
// candidates whose file system lets programs run, or nullopt with the
// reason in *refusal: "the runtime cannot run from <dir>: its file system is
// mounted noexec" for each directory tried, joined by "; ".
std::optional<std::string> firstExecutablePlace(const std::vector<std::string>& candidates, std::string* refusal,
                                                const std::string& what = "the runtime");

}  // namespace cache
