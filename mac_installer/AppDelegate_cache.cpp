// Runtimes kept in the user's cache: a bundled archive is unpacked once and
// found again by the file's identity, a downloaded one is kept with its
// archive and found by its digest or asked about with the server's
// validators. Whatever goes wrong with the cache, the run goes on as it would
// without it, after one error line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "mac_installer/AppDelegate.h"
#include "mac_installer/JavaRuntime.h"
#include "mac_installer/Launcher.h"
#include "mac_installer/global.h"
#include "platform/Bundle.h"
#include "platform/Exception.h"
#include "platform/FileManager.h"
#include "platform/RuntimeFiles.h"

namespace {

// What an entry is made from and how; an entry of another format is made again.
constexpr const char* kRuntimeFormat = "tar.gz runtime 1";
// The entry's copy of a downloaded archive.
constexpr const char* kArchiveCopy = "jre.tar.gz";

// The bundled archive as this file: the same device, inode, size and
// modification time (to the nanosecond) means the same bytes.
std::string identityOf(const struct stat& st) {
    return platform::format("%d:%d:%d:%d.%09d", int64_t(st.st_dev), int64_t(st.st_ino), int64_t(st.st_size),
                            int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec));
}

// Reads the part of the file the extraction did not need (what follows the
// tar's end), so that the digest covers the whole file.
bool digestRest(int fd, cache::BackgroundSha256& digest) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), digest.length());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        digest.add(buffer.data(), static_cast<size_t>(n));
    }
}

}  // namespace

const cache::Store* AppDelegate::runtimeStore() {
    if (runtimeStoreOpened_) return runtimeStore_ ? &*runtimeStore_ : nullptr;
    runtimeStoreOpened_ = true;
    const platform::PlistValue* setting = application().objectForInfoDictionaryKey("vtl.runtimeCache");
    if ((setting && !setting->truthValue()) || cache::disabledByEnvironment()) {
        _DLog("runtime cache turned off");
        return nullptr;
    }
    std::string error;
    runtimeStore_ = cache::Store::open("runtimes", "runtime", &error);
    if (!runtimeStore_) logAlways("the runtime cache is not used: %@", error);
    return runtimeStore_ ? &*runtimeStore_ : nullptr;
}

bool AppDelegate::cachedRuntimeUsable(const std::string& content, const cache::Marker& /*marker*/) {
    const std::string runtime = runtimeOfContent(content);
    if (!platform::isExecutableFile(javaruntime::javaExecutable(runtime))) return false;
    // The candidate check without bounds, as for any runtime found on the machine.
    Launcher launcher;
    javaruntime::Opened opened = javaruntime::open(runtime);
    launcher.javaBundle = std::move(opened.bundle);
    return launcher.javaBundle && launcher.checkJavaVersion(std::nullopt, std::nullopt, true, false, std::nullopt);
}

void AppDelegate::requireExecutable(const std::vector<std::string>& places) {
    std::string refusal;
    if (!cache::firstExecutablePlace(places, &refusal)) throw platform::Exception("RuntimeNoexecError", refusal);
}

bool AppDelegate::unpackIntoCache() {
    const cache::Store* store = runtimeStore();
    if (!store) return false;
    if (!store->noexec()) return true;
    // Passed over for the temporary directory, unless that cannot run it either.
    requireExecutable({store->path(), tempDir.value_or(platform::temporaryDirectory())});
    logAlways("%@; unpacking into %@", cache::noexecText(store->path()), tempDir.value_or(""));
    return false;
}

AppDelegate::Made AppDelegate::makeEntry(cache::Staging& staging, const std::string& archive,
                                         platform::UniqueFd archiveFd, const std::optional<std::string>& expectedDigest,
                                         const std::optional<std::string>& sourceCopy,
                                         platform::FileManager& fileManager) {
    const cache::Store& store = *runtimeStore();
    struct stat before {};
    if (::fstat(archiveFd.get(), &before) != 0 || !S_ISREG(before.st_mode)) {
        logAlways("the runtime cache is not used: %@ is not a readable file", archive);
        return {};
    }
    const std::optional<int32_t> needed = uncompressedSizeOf(archive);
    const std::optional<int64_t> free = store.freeSpace();
    if (needed && free && *free < *needed) {
        logAlways("the runtime cache is not used: the runtime needs %d bytes and %@ has %d free", int64_t(*needed),
                  store.path(), *free);
        return {};
    }
    platform::UniqueFd reading(::fcntl(archiveFd.get(), F_DUPFD_CLOEXEC, 0));
    if (!reading) {
        logAlways("the runtime cache is not used: %@: %s", archive, std::strerror(errno));
        return {};
    }
    cache::BackgroundSha256 digest;
    const Unpacked unpacked = unpackRuntime(
        std::move(reading), archive, staging.content(),
        [&digest](const uint8_t* data, size_t length) { digest.add(data, length); }, fileManager);
    if (unpacked.end) return {std::nullopt, unpacked.end};
    if (!unpacked.runtime) {
        logAlways("the runtime cache is not used: %@", unpacked.failure);
        return {};
    }
    struct stat after {};
    if (!digestRest(archiveFd.get(), digest) || ::fstat(archiveFd.get(), &after) != 0 ||
        identityOf(after) != identityOf(before) || digest.length() != before.st_size) {
        logAlways("the runtime cache is not used: %@ changed while it was read", archive);
        return {};
    }
    cache::Marker marker{kRuntimeFormat, before.st_size, digest.finish(), {}};
    if (expectedDigest && marker.sha256 != *expectedDigest) {
        logAlways("the runtime cache is not used: %@ has the digest %@, not %@", archive, marker.sha256,
                  *expectedDigest);
        return {};
    }
    std::string error;
    std::optional<cache::Entry> entry = staging.commit(marker, cachedRuntimeUsable, &error, sourceCopy);
    if (!entry) logAlways("the runtime cache is not used: %@", error);
    return {std::move(entry), std::nullopt};
}

RuntimeStep AppDelegate::cachedRuntimeOfArchive(const std::string& archive, platform::FileManager& fileManager) {
    const cache::Store& store = *runtimeStore();
    // A start that finds its entry does not open the archive at all.
    struct stat st {};
    // Anything but a file goes today's way, which says what is wrong.
    if (::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const std::string identity = identityOf(st);
    const std::string recordName = "archive " + platform::realPath(archive).value_or(archive);
    const cache::Expectation expect{kRuntimeFormat, st.st_size, std::nullopt};

    // The entry this very file was unpacked into before.
    auto recorded = [&]() -> std::optional<cache::Entry> {
        std::optional<std::map<std::string, std::string>> record = store.readRecord(recordName);
        if (!record || (*record)["file"] != identity) return std::nullopt;
        std::string damage;
        std::optional<cache::Entry> entry = store.find((*record)["sha256"], expect, cachedRuntimeUsable, &damage);
        if (!damage.empty()) logAlways("the cached runtime is made again: %@", damage);
        return entry;
    };
    std::optional<cache::Entry> entry = recorded();
    if (!entry) {
        // Another start may be unpacking this archive: its entry is waited for.
        std::optional<platform::FileLock> making = store.lockName(recordName);
        entry = recorded();
        if (!entry) {
            std::string error;
            std::optional<cache::Staging> staging = store.stage(&error);
            if (!staging) {
                logAlways("the runtime cache is not used: %@", error);
                return {};
            }
            // The record names the file as it was read: one opened after the
            // stat above may be another.
            platform::UniqueFd archiveFd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
            struct stat opened {};
            if (!archiveFd || ::fstat(archiveFd.get(), &opened) != 0) return {};
            const std::string readIdentity = identityOf(opened);
            Made made = makeEntry(*staging, archive, std::move(archiveFd), std::nullopt, std::nullopt, fileManager);
            if (!made.entry) return {std::nullopt, made.end};
            entry = std::move(made.entry);
            if (!store.writeRecord(recordName, {{"file", readIdentity}, {"sha256", entry->marker().sha256}}))
                logAlways("the runtime cache cannot record %@: %s", archive, std::strerror(errno));
        }
    }
    store.touch(*entry);
    runtimeEntry_ = std::move(entry);
    store.evict();
    const std::string runtime = runtimeOfContent(runtimeEntry_->content());
    _DLog("cached runtime %@", runtime);
    return {runtime, std::nullopt};
}

AppDelegate::DownloadPlan AppDelegate::planDownload(const std::string& location,
                                                    const std::optional<std::string>& digest,
                                                    platform::FileManager& /*fileManager*/) {
    DownloadPlan plan;
    plan.digest = digest;
    // Without the run's directory the download fails, as it would without the cache.
    if (!tempDir) return plan;
    plan.archive = platform::stringByAppendingPathComponent(*tempDir, "jre.tar.gz");
    if (!unpackIntoCache()) return plan;
    const cache::Store& store = *runtimeStore();
    const std::string name = digest ? "digest " + *digest : "url " + location;

    // With a digest, its entry serves without asking anyone; without one, the
    // entry of the last download from this location is asked about.
    auto lookup = [&]() -> bool {
        std::string damage;
        const cache::Expectation expect{kRuntimeFormat, std::nullopt, std::string(kArchiveCopy)};
        if (digest) {
            std::optional<cache::Entry> entry = store.find(*digest, expect, cachedRuntimeUsable, &damage);
            if (!damage.empty()) logAlways("the cached runtime is made again: %@", damage);
            if (!entry) return false;
            store.touch(*entry);
            plan.runtime = runtimeOfContent(entry->content());
            plan.archive = entry->file(kArchiveCopy);
            runtimeEntry_ = std::move(entry);
            return true;
        }
        std::optional<std::map<std::string, std::string>> record = store.readRecord(name);
        if (!record || (*record)["url"] != location) return false;
        const std::string etag = (*record)["etag"], lastModified = (*record)["lastModified"];
        if (etag.empty() && lastModified.empty()) return false;  // nothing to ask with
        plan.kept = store.find((*record)["sha256"], expect, cachedRuntimeUsable, &damage);
        if (!damage.empty()) logAlways("the cached runtime is made again: %@", damage);
        if (!plan.kept) return false;
        ifNoneMatch = etag.empty() ? std::nullopt : std::optional<std::string>(etag);
        ifModifiedSince = lastModified.empty() ? std::nullopt : std::optional<std::string>(lastModified);
        return false;
    };
    if (!lookup()) {
        // One start at a time downloads from here; the others find its entry.
        plan.making = store.lockName(name);
        // Asked about again under the lock: the entry may have gone meanwhile.
        plan.kept.reset();
        ifNoneMatch.reset();
        ifModifiedSince.reset();
        if (!lookup()) {
            std::string error;
            plan.staging = store.stage(&error);
            if (plan.staging) plan.archive = plan.staging->file(kArchiveCopy);
            else logAlways("the runtime cache is not used: %@", error);
            return plan;
        }
    }
    plan.making.reset();
    _DLog("cached runtime %@, no download", *plan.runtime);
    store.evict();
    return plan;
}

RuntimeStep AppDelegate::installDownload(DownloadPlan& plan, const std::string& location,
                                         platform::FileManager& fileManager) {
    if (plan.kept && (downloadValidators.notModified || downloadFellBack)) {
        _DLog("the kept runtime is current: %@", plan.kept->content());
        const cache::Store& store = *runtimeStore();
        plan.archive = plan.kept->file(kArchiveCopy);
        store.touch(*plan.kept);
        runtimeEntry_ = std::move(plan.kept);
        plan.staging.reset();
        store.evict();
        return {runtimeOfContent(runtimeEntry_->content()), std::nullopt};
    }
    if (plan.staging) {
        platform::UniqueFd archiveFd(::open(plan.archive.c_str(), O_RDONLY | O_CLOEXEC));
        Made made;
        if (archiveFd)
            made = makeEntry(*plan.staging, plan.archive, std::move(archiveFd), plan.digest, std::string(kArchiveCopy),
                             fileManager);
        if (made.end) return {std::nullopt, made.end};
        if (std::optional<cache::Entry>& entry = made.entry) {
            const cache::Store& store = *runtimeStore();
            // Without a digest the next start asks the server whether this is still current.
            if (!plan.digest &&
                !store.writeRecord("url " + location, {{"url", location},
                                                       {"sha256", entry->marker().sha256},
                                                       {"etag", downloadValidators.etag},
                                                       {"lastModified", downloadValidators.lastModified}}))
                logAlways("the runtime cache cannot record %@", location);
            plan.archive = entry->file(kArchiveCopy);
            runtimeEntry_ = std::move(entry);
            plan.making.reset();
            store.evict();
            return {runtimeOfContent(runtimeEntry_->content()), std::nullopt};
        }
        // Today's way, with the archive beside the runtime in the temporary directory.
        if (tempDir) {
            const std::string moved = platform::stringByAppendingPathComponent(*tempDir, "jre.tar.gz");
            if (::rename(plan.archive.c_str(), moved.c_str()) == 0) {
                plan.archive = moved;
                plan.staging.reset();
            }
        }
    }
    return handleTar(plan.archive, fileManager, false);
}
