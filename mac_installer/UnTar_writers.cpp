/*
 * Creates and writes extracted files, either inline in submit or on worker threads that take jobs
 * from a shared queue. Both routes go through writeFile, which checks the directories, replaces
 * what is at the leaf and turns a failure into a FileProblem that record stores. One mutex guards
 * the queue, the pending names, the byte count and the problems; wake_ tells workers of jobs,
 * done_ tells waiting callers that a file is finished. submit touches submitted_ and threads_
 * outside that mutex, so it must be called from one thread only.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string_view>
#include <system_error>

#include "mac_installer/UnTarWriters.h"
#include "mac_installer/global.h"
#include "platform/WriteAll.h"

namespace untar {

bool Level::inPlaceUnder(int parent) const {
    struct stat st {};
    // Without following links, a link put at the name yields its own inode, which differs from the
    // one recorded at opening.
    return ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device && st.st_ino == inode;
}

bool Place::stillInPlace() const {
    int parent = rootFd;
    for (const Level& level : *levels) {
        if (!level.inPlaceUnder(parent)) return false;
        // The next name is looked up in the held descriptor, not through a path string, so each
        // check covers exactly one component. With no levels the loop passes at once.
        parent = level.fd->get();
    }
    return true;
}

size_t NameKeyHash::operator()(const NameKey& k) const {
    size_t h = std::hash<std::string_view>()(k.name);
    h ^= std::hash<uint64_t>()(static_cast<uint64_t>(k.inode)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<uint64_t>()(static_cast<uint64_t>(k.device)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

platform::UniqueFd createFileAt(int parent, const char* leaf, mode_t mode, const mode_t* umask, int& error) {
    // O_EXCL makes the open fail on anything already at the leaf, links included, so existing
    // content is never opened.
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    platform::UniqueFd out(::openat(parent, leaf, flags, mode));
    // One retry only. unlinkat without flags does not remove a directory, so one at the leaf
    // leaves the call failing, and errno then holds the unlink's error.
    if (!out && errno == EEXIST && ::unlinkat(parent, leaf, 0) == 0) out.reset(::openat(parent, leaf, flags, mode));
    if (!out) {
        error = errno;
        return out;
    }
    // The permission bits are the archive's, not narrowed by the umask.
    if (!umask || (mode & *umask) != 0) ::fchmod(out.get(), mode);
    return out;
}

std::optional<FileProblem> writeFile(const FileJob& job, const mode_t* umask, bool checkPlace) {
    FileProblem problem{job.entry, FileProblem::Kind::refused, job.path, 0};
    if (checkPlace && !job.place.stillInPlace()) {
        logAlwaysAs("extractFile", "ERROR: %@ passed over: it lies beyond a symbolic link", job.path);
        return problem;
    }
    int error = 0;
    platform::UniqueFd out = createFileAt(job.place.parentFd(), job.leaf.c_str(), job.mode, umask, error);
    if (!out) {
        logAlwaysAs("extractFile", "Could not create file %@ %d %s\n", job.path, error, std::strerror(error));
        problem.kind = FileProblem::Kind::notCreated;
        problem.error = error;
        return problem;
    }
    int writeError = 0;
    // Cleared so that a stale value is not taken for the cause; a failed write that leaves it at
    // zero is reported as EIO.
    errno = 0;
    if (!platform::writeAll(out.get(), std::string_view(job.data.get(), job.size))) writeError = errno ? errno : EIO;
    // close can be the first to report a write error, so its result counts, but an earlier error
    // is kept. release() prevents a second close by the destructor.
    if (::close(out.release()) != 0 && writeError == 0) writeError = errno;
    if (writeError == 0) return std::nullopt;
    logAlwaysAs("extractFile", "ERROR: stream error");
    problem.kind = FileProblem::Kind::notWritten;
    problem.error = writeError;
    return problem;
}

namespace {

std::atomic<size_t> filesBeforeWriters{FileWriters::kFilesBeforeWriters};

}  // namespace

void FileWriters::setFilesBeforeWriters(size_t files) { filesBeforeWriters = files; }

FileWriters::FileWriters(unsigned threads, std::optional<mode_t> umask) : capacity_(threads), umask_(umask) {}

FileWriters::~FileWriters() {
    drain();
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so that a worker between testing its condition and going to sleep
        // cannot miss the wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void FileWriters::submit(FileJob job) {
    // A writer more with each file after the first few, up to the count, so
    // that a small archive starts few or none; none to be had: written here
    // instead.
    if (submitted_++ >= filesBeforeWriters.load() && threads_.size() < capacity_ && !noThreads_) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            noThreads_ = true;
        }
    }
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] {
        // An empty queue budget admits a job of any size; otherwise one costing more than kBudget
        // would wait forever.
        return !pending_.contains(job.key) && (queuedBytes_ == 0 || queuedBytes_ + cost(job) <= kBudget);
    });
    if (threads_.empty()) {
        const bool skipped = stoppedAt_ && job.entry > *stoppedAt_;
        lock.unlock();
        const mode_t* mask = umask_ ? &*umask_ : nullptr;
        std::optional<FileProblem> problem;
        if (!skipped) problem = writeFile(job, mask, true);
        lock.lock();
        record(std::move(problem));
        return;
    }
    pending_.insert(job.key);
    queuedBytes_ += cost(job);
    queue_.push_back(std::move(job));
    lock.unlock();
    wake_.notify_one();
}

void FileWriters::waitFor(const NameKey& key) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return !pending_.contains(key); });
}

void FileWriters::drain() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return pending_.empty(); });
}

std::vector<FileProblem> FileWriters::takeProblems() {
    std::lock_guard lock(mutex_);
    anyProblem_.store(false, std::memory_order_relaxed);
    return std::exchange(problems_, {});
}

std::optional<uint64_t> FileWriters::stoppedAt() const {
    std::lock_guard lock(mutex_);
    return stoppedAt_;
}

bool FileWriters::takePlaceChanged() {
    std::lock_guard lock(mutex_);
    return std::exchange(placeChanged_, false);
}

void FileWriters::record(std::optional<FileProblem> problem) {
    if (!problem) return;
    if (problem->kind == FileProblem::Kind::refused) placeChanged_ = true;
    // Writers finish out of order, so the lowest entry wins: failures at 9 and then 7 leave 7, and
    // a queued entry 8 is skipped while 6 is still written.
    if (problem->kind == FileProblem::Kind::notWritten)
        stoppedAt_ = std::min(stoppedAt_.value_or(problem->entry), problem->entry);
    problems_.push_back(std::move(*problem));
    anyProblem_.store(true, std::memory_order_release);
}

void FileWriters::work() {
    const mode_t* mask = umask_ ? &*umask_ : nullptr;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // Reached with an empty queue only when stopping, so queued jobs are finished before a
        // worker exits.
        if (queue_.empty()) return;
        FileJob job = std::move(queue_.front());
        queue_.pop_front();
        const bool skipped = stoppedAt_ && job.entry > *stoppedAt_;
        lock.unlock();
        std::optional<FileProblem> problem;
        if (!skipped) problem = writeFile(job, mask, true);
        // The data and the directories go before the lock is taken again.
        job.data.reset();
        job.place.levels.reset();
        lock.lock();
        record(std::move(problem));
        // The name stays pending during the write, and the problem is recorded first under the
        // same lock, so whoever waited for this name or in drain already finds it.
        pending_.erase(job.key);
        queuedBytes_ -= cost(job);
        done_.notify_all();
    }
}

}  // namespace untar
