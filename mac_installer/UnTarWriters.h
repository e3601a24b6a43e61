// The extraction's small regular files written on threads of their own.
//
// Creating, writing and closing a small file costs far more than inflating
// it, and those system calls run side by side on different files; the tar
// reader stays one thread that reads, walks and decides in archive order,
// and hands each small file (its data read whole) to a writer. What the
// serial order decides is kept:
// - a file is written only after every earlier queued file of the same name
//   (the same directory and leaf), and the reader touches no name that a
//   queued file still has to write;
// - the directories of a file's path are checked again by the writer just
//   before it creates the file, so that a directory swapped for a link in
//   the meantime is never written through;
// - each file carries its entry's number, so that the first problem in
//   archive order is the one reported, and a failed write stops the files
//   after it.
// Memory is bounded: at most kBudget bytes of file data wait at once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/UniqueFd.h"

namespace untar {

// A directory held open: its name in the level above (or the destination)
// and the identity it had when it was opened.
struct Level {
    std::string name;
    std::shared_ptr<const platform::UniqueFd> fd;
    dev_t device = 0;
    ino_t inode = 0;
    // Whether it is still the directory at its name in parent (not swapped
    // for a link, not moved away).
    bool inPlaceUnder(int parent) const;
};
using Levels = std::vector<Level>;

// Where a file goes: the open directories from the destination down, the
// last being its parent. Shared between the reader and the files queued in it.
struct Place {
    int rootFd = -1;
    std::shared_ptr<const Levels> levels;

    int parentFd() const { return levels->empty() ? rootFd : levels->back().fd->get(); }
    // Whether every level is still the directory it was at its name.
    bool stillInPlace() const;
};

// A name in a directory, the directory by its identity.
struct NameKey {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    bool operator==(const NameKey&) const = default;
};
struct NameKeyHash {
    size_t operator()(const NameKey& k) const;
};

// Opens a new file at leaf in parent for writing with mode: an existing file
// or link there is replaced, never written through. The mode is set again
// when the umask would narrow it (umask unknown: always).
platform::UniqueFd createFileAt(int parent, const char* leaf, mode_t mode, const mode_t* umask, int& error);

struct FileJob {
    uint64_t entry = 0;  // the entry's number in the archive
    Place place;
    NameKey key;
    std::string leaf;
    std::string path;  // for messages
    mode_t mode = 0;
    std::unique_ptr<char[]> data;
    size_t size = 0;
};

// What became of a file that was not written.
struct FileProblem {
    enum class Kind { notCreated, notWritten, refused };
    uint64_t entry = 0;
    Kind kind = Kind::notCreated;
    std::string path;
    int error = 0;
};

// Writes job's file (checking its place first when checkPlace), logging any
// problem as the extraction always has; nullopt when it was written.
std::optional<FileProblem> writeFile(const FileJob& job, const mode_t* umask, bool checkPlace);

class FileWriters {
  public:
    // Files larger than this are written by the reader as it reads them.
    static constexpr size_t kMaxQueued = 256 * 1024;
    // More in waiting gains nothing (the writers are the slower end) and
    // costs resident memory: 4 MiB took the small files' peak from 8.9 to 11.9 MiB.
    static constexpr size_t kBudget = 1024 * 1024;

    // Up to threads writers, started as files come once the first few were
    // written here (a small archive starts none: its threads would cost more
    // than they save); umask as createFileAt takes it.
    FileWriters(unsigned threads, std::optional<mode_t> umask);
    // How many files are written here before the first writer starts;
    // tests set 0, so that every file of their small archives is queued.
    static constexpr size_t kFilesBeforeWriters = 32;
    static void setFilesBeforeWriters(size_t files);
    // Writes what is queued, then stops the writers.
    ~FileWriters();
    FileWriters(const FileWriters&) = delete;
    FileWriters& operator=(const FileWriters&) = delete;

    // Queues a file; first waits for room, and for any queued file of its name.
    void submit(FileJob job);
    // Waits until no queued file has this name.
    void waitFor(const NameKey& key);
    // Waits until every queued file is written.
    void drain();

    // Whether a problem was met since the last takeProblems, without waiting.
    bool anyProblem() const { return anyProblem_.load(std::memory_order_acquire); }
    // The problems met since the last call, in no particular order.
    std::vector<FileProblem> takeProblems();
    // The first entry whose write failed: no file after it is written.
    std::optional<uint64_t> stoppedAt() const;
    // True (once) when a writer found a directory of its path no longer in place.
    bool takePlaceChanged();

  private:
    void work();
    // Keeps a writer's problem; the lock is held.
    void record(std::optional<FileProblem> problem);
    static size_t cost(const FileJob& job) { return job.size + 512; }

    const unsigned capacity_;
    const std::optional<mode_t> umask_;
    mutable std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<FileJob> queue_;
    std::unordered_set<NameKey, NameKeyHash> pending_;
    size_t queuedBytes_ = 0;
    std::vector<FileProblem> problems_;
    std::optional<uint64_t> stoppedAt_;
    bool placeChanged_ = false, stopping_ = false, noThreads_ = false;
    size_t submitted_ = 0;
    std::atomic<bool> anyProblem_{false};
    std::vector<std::thread> threads_;
};

}  // namespace untar
